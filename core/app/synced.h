// Settings kept alike on the user's devices: a per-device store of keys
// (synced.json), each with the time and device of its last change. Merging
// another device's entries keeps the newest change of each key and hands the
// keys it took to the features that own them (appliers, by key prefix).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame/synced_appliers.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct syncVal {
  std::string v;  // the value as compact JSON; "null" for a deleted setting
  int64_t t = 0;  // Unix milliseconds of the change
  std::string d;  // self id of the device that made it
  bool operator==(const syncVal&) const = default;
};
Json syncValJson(const syncVal& s);
Result<syncVal> syncValFromJson(const Json& j);

// Whether a key may leave the device: "page/", "app/" and "storage/" always,
// "cred/" only with credentials allowed, nothing else.
bool syncKeyAllowed(std::string_view key, bool credentials);

// Incoming entries dated more than this ahead of the local clock are refused:
// a device with a wrong clock must not win its keys for good.
inline constexpr int64_t kSyncFutureSlackMS = 24 * 3600 * 1000;
// What the store may hold of other devices' values and the interface's own
// keys; the features' own settings are always recorded.
inline constexpr size_t kSyncStoreCap = size_t(4) << 20;

class syncStore {
 public:
  // path: the file (empty: nothing is saved); self: this device's self id;
  // appliers: the table merges hand their keys to (a table of its own when null).
  syncStore(std::string path, std::string self, std::function<int64_t()> nowMS = {},
            std::function<void()> wake = {}, applierTable* appliers = nullptr);

  enum class Noted { Changed, Same, Full, Unencodable };
  // Records a local change (value null for a deletion).
  Noted note(const std::string& key, const Json& value);
  std::map<std::string, syncVal> entries(bool credentials);
  // Takes the newer entries, saves once, runs the appliers outside the lock; returns the keys taken.
  std::vector<std::string> merge(const std::map<std::string, syncVal>& in, bool credentials);
  void registerApplier(std::string prefix, syncApplier apply);

  // The interface's keys ("page/" stripped) changed on other devices after since,
  // and the newest time of the whole store.
  struct Page {
    std::map<std::string, syncVal> entries;
    int64_t latest = 0;
  };
  Page pageSince(int64_t since);
  const std::string& self() const { return self_; }
  int64_t now() const { return nowMS_(); }

 private:
  void loadLocked();
  void saveLocked();
  static size_t sizeOf(const std::string& key, const syncVal& v);

  std::mutex mu;  // guards everything below and the file
  bool loaded = false;
  std::map<std::string, syncVal> m;
  size_t total = 0;  // bytes of all entries, for the cap

  applierTable ownAppliers;
  applierTable* appliers_;

  std::string path_, self_;
  std::function<int64_t()> nowMS_;
  std::function<void()> wake_;
};

// A queue of one slot: senders never wait, a pending wake-up is enough.
class wakeSlot {
 public:
  void signal();
  // Waits up to limit for a wake-up and takes it.
  bool take(std::chrono::milliseconds limit);
  bool pending() const;

 private:
  mutable std::mutex mu;
  std::condition_variable cv;
  bool set = false;
};

// This device's id for synchronised settings: 16 hex characters from the
// device id and the settings folder; computed once.
std::string selfID();
// The device loop's wake-up.
wakeSlot& deviceWake();
// Stand-in until the device book exists: synchronisation is off, as in a fresh book.
bool deviceSyncOn();

// The process-wide store over dataDir()/synced.json. Its merges run the
// appliers of core/frame's table (registerApplier); syncNote records into it
// once installSyncedSettings has connected it.
syncStore& syncedStore();
std::map<std::string, syncVal> syncEntries(bool credentials);
std::vector<std::string> syncMerge(const std::map<std::string, syncVal>& in, bool credentials);
// Records the settings that exist only locally, for a device that just turned synchronisation on.
void syncSeedLocal();
// Connects syncNote and the app settings to the store and registers this file's applier.
void installSyncedSettings();

// The /api/sync reply for a request.
struct syncReply {
  int status = 200;
  Json body;
};
inline constexpr size_t kSyncBodyLimit = size_t(1) << 20;
syncReply syncRoute(syncStore& st, const std::string& method, const std::string& since, const std::string& body,
                    bool bodyTooLarge);

}  // namespace brindlex

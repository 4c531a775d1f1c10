// The metadata log: every change made to a photo, one JSON line per entry in
// a per-device file (log-DEVICE.jsonl) of the metadata folder of each folder
// the change touched. Each device appends only to its own file; readers merge
// all devices' files (and the older action log) by hybrid clock value.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/library/fingerprints.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

using filePair = std::pair<std::string, std::string>;  // [from, to]; "" for a side that does not exist

struct logEntry {
  std::string id;    // hex clock value, "-", device
  std::string time;  // UTC, milliseconds, "Z"
  std::string zone;  // "+02:00"
  uint64_t hlc = 0;
  std::string device;
  std::string user;
  std::string action;
  std::string folder;
  std::string stem;
  std::string to;
  int64_t rating = 0;
  std::string mode;
  std::string note;
  std::vector<filePair> files;  // relative to the folder whose log holds the entry
  std::map<std::string, fileFacts> hashes;
  std::optional<undoOp> undo;
  std::string undone;
  std::vector<logEntry> history;  // what a moved photo brought along, oldest first
};

Json logEntryJson(const logEntry& e);
// Nothing when j is not an object of that shape.
std::optional<logEntry> logEntryFromJson(const Json& j);

// What a caller records; files hold absolute paths.
struct actionLog {
  std::string time;  // ignored by logAction; the older action log's own time
  std::string action;
  std::string folder;
  std::string stem;
  std::string to;
  int64_t rating = 0;
  std::string user;
  std::string mode;
  std::vector<filePair> files;
  std::string note;
};

// Reads an action's own members, neither its time nor its files; r.ok()
// then tells whether each had its type.
void readActionFields(JsonReader& r, actionLog* a);

// "log-" + device + ".jsonl".
std::string logFileName(const std::string& device);

// A fresh entry: id, time, zone, hlc and device filled, the rest empty.
logEntry newEntry(const std::string& action, const std::string& device);
// Makes the metadata folder and appends the entry to the device's log there.
Status appendEntry(const std::string& folder, const logEntry& e, const std::string& device);
// The entries of one log file in file order; every value read is observed by logClock.
std::vector<logEntry> readLogFile(const std::string& path);
// The older action log as entries.
std::vector<logEntry> readLegacyLog(const std::string& path);
// The merged log of a folder by clock value (stable). With ownOnly just the
// device's own file, without the older log.
std::vector<logEntry> readLogs(const std::string& folder, bool ownOnly, const std::string& device);
// The entries of log in which some pair names name (exactly), copied without history and undo.
std::vector<logEntry> entriesNaming(const std::vector<logEntry>& log, const std::string& name);

// A folder's merged log held over several changes, with the entries that
// name each file, so that asking for one file's takes no pass over the log.
class heldLog {
 public:
  explicit heldLog(std::vector<logEntry> log);
  // An entry written after those held (it has the newest clock value).
  void add(logEntry e);
  // entriesNaming of the held log.
  std::vector<logEntry> naming(const std::string& name) const;

 private:
  std::vector<logEntry> entries_;
  std::unordered_map<std::string, std::vector<size_t>> byName_;  // in log order
};
using heldLogs = std::map<std::string, heldLog>;  // by folder

#ifdef BRINDLEX_TEST_HOOKS
// How many merged reads (readLogs of all devices) were made so far.
size_t mergedLogReadsForTest();
#endif

// "2024-05-01T07:30:00.250Z" and "+02:00" of a Unix time in milliseconds.
std::string logTimeUTC(int64_t unixMillis);
std::string zoneOffset(int64_t unixMillis);

}  // namespace brindlex

/*
 * Keeps one setting, verifyAll, in memory and in transfer.json in the data folder. loadTransfer
 * reads the file on first use, while setTransfer changes memory first, then the file, and
 * publishes on request. Values arriving under the sync key take the same setter. Where both locks
 * are needed, mu is taken inside writeMu.
 */
#include "core/cull/transfer.h"

#include <mutex>

#include "core/frame/synced_appliers.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

struct transferState {
  std::mutex mu;  // guards the value and the read flag; a leaf lock
  bool read = false;
  transferConf conf;
  // Held across a whole write of the file, so writes land in the order they
  // began and each writes the value current at its start.
  std::mutex writeMu;
};

transferState& state() {
  // Never freed, so the mutexes stay usable while other statics are destroyed at exit.
  static transferState& s = *new transferState;
  return s;
}

std::string encode(const transferConf& c) { return jsonEncode(transferConfJson(c), {1, false, true}); }

}  // namespace

Json transferConfJson(const transferConf& c) {
  Json j = Json::object();
  // A false flag is left out, which makes the object empty.
  if (c.verifyAll) j["verifyAll"] = true;
  return j;
}

Result<transferConf> transferConfFromJson(std::string_view text) {
  auto j = jsonDecode(text);
  if (!j.ok()) return j.error();
  if (!j->is_object()) return Error("json: cannot unmarshal a value into Go value of type transferConf");
  transferConf c;
  JsonReader rd(*j);
  rd.boolean("verifyAll", &c.verifyAll);
  BD_TRY(rd.status());
  return c;
}

std::string transferPath() {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "transfer.json");
}

bool loadTransfer() {
  transferState& s = state();
  std::lock_guard lk(s.mu);
  if (!s.read) {
    // Set before the attempt, so a missing or malformed file is not tried again and conf keeps its
    // defaults.
    s.read = true;
    if (std::string p = transferPath(); !p.empty()) {
      if (auto data = readFile(p); data.ok()) {
        if (auto c = transferConfFromJson(*data); c.ok()) s.conf = *c;
      }
    }
  }
  return s.conf.verifyAll;
}

Status setTransfer(bool verifyAll, bool publish) {
  transferState& s = state();
  {
    std::lock_guard lk(s.mu);
    s.conf.verifyAll = verifyAll;
    // Keeps a later loadTransfer from replacing the new value with the file's older one.
    s.read = true;
  }
  Status written;
  {
    std::lock_guard wl(s.writeMu);
    transferConf now;
    {
      std::lock_guard lk(s.mu);
      // Read afresh, not taken from the argument: another call may have changed it while this one
      // waited for writeMu.
      now = s.conf;
    }
    std::string p = transferPath();
    if (p.empty()) {
      written = Error("no settings folder is known on this system");
    } else {
      (void)makeDirs(dataDir(), 0700);
      written = writeAtomic(p, encode(now), 0600);
    }
  }
  // Published even if the write failed, as memory already holds the value; the caller still gets
  // the error.
  if (publish) syncNote(std::string(kTransferSyncKey), transferConfJson(transferConf{verifyAll}));
  return written;
}

void applyTransferSetting(const std::string& key, const std::string& raw) {
  if (key != kTransferSyncKey) return;
  auto c = transferConfFromJson(raw);
  if (!c.ok()) return;
  // Not published again, so a received value is not sent back out.
  if (auto s = setTransfer(c->verifyAll, false); !s.ok()) logf("transfer settings: {}", s.error().message());
}

void installTransferApplier() { registerApplier(std::string(kTransferSyncKey), applyTransferSetting); }

void resetTransferForTest() {
  transferState& s = state();
  std::lock_guard lk(s.mu);
  s.read = false;
  s.conf = {};
}

}  // namespace brindlex

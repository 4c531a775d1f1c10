// The transfer setting: whether copies to local destinations are read back
// whole. Kept in transfer.json in the settings folder, shared with the
// user's other devices as "app/transfer", read once per process.
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

inline constexpr std::string_view kTransferSyncKey = "app/transfer";
inline constexpr size_t kTransferBodyLimit = 65536;

struct transferConf {
  bool verifyAll = false;
};
// "verifyAll" is left out when false, so the setting off is {}.
Json transferConfJson(const transferConf& c);
// As the request decoder reads it: unknown keys ignored, a wrong type refused.
Result<transferConf> transferConfFromJson(std::string_view text);

std::string transferPath();
// The current value; the first call reads the file (missing, unreadable or
// malformed: off, and not read again).
bool loadTransfer();
// Sets the value, writes the file and, with publish, records the change for
// the other devices (also when the write failed). Returns the write's error.
Status setTransfer(bool verifyAll, bool publish);

// Registers the applier of other devices' changes; once at start.
void installTransferApplier();
// The applier itself: stores a decodable value without publishing it.
void applyTransferSetting(const std::string& key, const std::string& raw);

// For tests: forgets the value, so the next use reads the file again.
void resetTransferForTest();

}  // namespace brindlex

// The user's credits (copyright, photographer, contact) and the identifiers
// that every re-encoded export carries. The credits live in credits.json in
// the settings folder, are shared with the user's other devices as
// "app/credits", and are read once per process.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

inline constexpr std::string_view kCreditsSyncKey = "app/credits";
inline constexpr size_t kCreditsBodyLimit = 65536;
// Each text the route stores is cut to this many bytes (on a whole character).
inline constexpr size_t kCreditsTextLimit = 200;

struct creditsConf {
  std::string Copyright;  // may hold a year placeholder
  std::string Photographer;
  std::string Email;
  std::string URL;
  bool NoLocation = false;
};
bool operator==(const creditsConf& a, const creditsConf& b);

// Members in their fixed order, each left out when empty or false.
Json creditsJson(const creditsConf& c);
// As the request decoder reads it: keys matched without regard to case,
// unknown keys ignored, null read as empty credits, a wrong type refused.
Result<creditsConf> creditsFromJson(std::string_view text);

// The run's credit options (-copyright, -photographer, -email, -url, -nogps),
// handed in once at start; they never reach the file.
struct creditOptions {
  std::string copyright, photographer, email, url;
  bool nogps = false;
};
void setCreditOptions(const creditOptions& o);

std::string creditsPath();
// The saved credits; the first call reads the file (missing, unreadable or
// malformed: empty, and not read again).
creditsConf loadCredits();
// Stores the credits, writes the file and records the change for the other
// devices (also when the write failed). Returns the write's error.
Status saveCredits(const creditsConf& c);
// The credits in force for pictures written at t: the run's options over the
// saved values, the year placeholders filled in with t's local year, and
// "Copyright YEAR [photographer]" when no copyright is given.
creditsConf effectiveCredits(std::chrono::system_clock::time_point t);
// The route's cleaning of a posted value: each text trimmed, then cut to
// kCreditsTextLimit bytes without splitting a character.
creditsConf cleanCredits(creditsConf c);

// The applier of other devices' values: a decodable one (null clears) is
// stored and written without being recorded again.
void applyCreditsSetting(const std::string& key, const std::string& raw);
// Registers that applier; once at start.
void installCreditsApplier();

// 16 lower-case hex digits naming one camera picture whatever its file name.
std::string imageIDOf(std::string_view serial, uint32_t shutterCount, std::string_view captureTime,
                      std::string_view subSec, std::string_view name);
// 32 lower-case hex digits naming one kind ("raw", "cameraJPG", "cropJPG",
// "rawJPG") of picture made from an image.
std::string versionIDOf(std::string_view imageID, std::string_view kind);
// An EXIF date-time text ("2024:02:28 23:59:30") moved by offsetMs; a text
// of another form or an impossible date comes back unchanged.
std::string shiftDTO(std::string_view dto, int64_t offsetMs);

// For tests: forgets the saved value and the options, so the next use reads
// the file again.
void resetCreditsForTest();

}  // namespace brindlex

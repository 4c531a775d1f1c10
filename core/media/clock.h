// Corrections of camera clocks: per camera a list of sync points (from this
// camera time on, add this offset), kept in clock.json of the settings
// folder and shared with the user's other devices as "app/clock/" + key.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct Meta;

// One sync point. Times are capture times (Meta T): the camera's wall clock
// read as UTC, in milliseconds.
struct camClock {
  int64_t CamT = 0;      // from this camera time on; 0: from the beginning
  int64_t OffsetMS = 0;  // added to the camera's times
  std::string Set = "0001-01-01T00:00:00Z";  // when recorded, RFC 3339 (local zone, fractions)
  std::string From;      // "STEM = STEM" or "set by hand"
  bool operator==(const camClock&) const = default;
};
// Keys camT, offsetMs, set, from.
Json camClockJson(const camClock& c);
Json camClocksJson(const std::vector<camClock>& list);
// A list as another device or clock.json holds it, sorted by CamT with one
// point per CamT (the last of equal ones); an error when it does not decode.
Result<std::vector<camClock>> camClocksFromJson(const Json& j);

// The camera key of a short camera name: trimmed, lower-cased.
std::string clockKey(std::string_view cam);
// The offset in ms for a capture time of the camera; 0 without points.
int64_t clockOffset(std::string_view cam, int64_t t);
// T + clockOffset(Cam, T): the capture time on the corrected clock; 0
// without a capture time.
int64_t correctedTime(const Meta& m);
// TS of the corrected time, with as many digits after the seconds as TS has.
std::string correctedTS(const Meta& m);
// Inserts or replaces the point at camT. The change stays in memory when
// saving fails; the error is the save's.
Status addClock(std::string_view cam, int64_t camT, int64_t offsetMS, std::chrono::system_clock::time_point set,
                const std::string& from);
// Removes point n (1-based) or, with n 0 or at most one point, the camera.
Status removeClock(std::string_view cam, int64_t n);
// Bumped by every change of the table, so that what shows corrected times
// knows when to work them out again.
uint64_t clockGeneration();

// The camera a typed name means among cams (short names as photos carry
// them): the one whose key is that of the typed name's short name
// ("ILCE-7M4" is ILCE7M4), else of the short name of the typed name without
// its first words, the make ("Sony ILCE-7M4", "Canon EOS R5"); empty when
// none is.
std::string cameraNamed(std::string_view typed, const std::vector<std::string>& cams);

// A point set by hand: offset as a duration ("+1h30m", "-45s", "1.5h"),
// from empty (camera time 0) or the camera's reading "YYYY-MM-DD[ hh:mm]"
// taken as UTC. The typed camera is matched by cameraNamed among cams, the
// cameras of the open photos, and refused when it is none of them; without
// cams (no folders open) its short name is kept. Errors are the sentences
// the user sees.
Status setClockByHand(std::string_view cam, std::string_view offset, std::string_view from,
                      std::chrono::system_clock::time_point now, const std::vector<std::string>* cams = nullptr);
inline constexpr const char* kClockSetUsage = "clock set CAMERA +1h30m [from YYYY-MM-DD [HH:MM]] (camera time)";

// "+1h30m0s", "-2m31s", "0s": rounded to seconds, halves away from zero.
std::string fmtOffset(int64_t ms);
// "YYYY-MM-DD hh:mm" of a capture time.
std::string clockSince(int64_t camT);
// A capture time as Meta TS writes it, "YYYY-MM-DD hh:mm:ss", with as many
// digits of milliseconds after a point as fraction asks for (0 to 3).
std::string captureText(int64_t t, int fraction);

// One line of the list reply.
struct clockRow {
  std::string cam;
  int n = 0;
  camClock c;
};
// Every point of every camera, by camera key (byte order), then n.
std::vector<clockRow> clockRows();
// Keys cam, n, offset, since (second and later points), camT, offsetMs, set, from.
Json clockRowJson(const clockRow& r);

inline constexpr std::string_view kClockSyncPrefix = "app/clock/";
// What another device's value of "app/clock/KEY" does here: null removes the
// camera, a list replaces its points; nothing is recorded back.
void applyClockSetting(const std::string& key, const std::string& raw);
// Registers applyClockSetting for "app/clock/"; at program start, before any merge.
void installClockApplier();

// Drops the table, so that the next use loads clock.json again.
void resetClocksForTest();

}  // namespace brindlex

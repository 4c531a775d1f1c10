/*
 * Keeps the user's credits in one process-wide cache, works out the values to put into exported
 * pictures, and derives picture identifiers and shifted capture times. Saving and receiving a
 * synchronised value both replace the cache first and then write the file from it; only saving
 * also reports the change through syncNote. effectiveCredits lays the run's options over a copy of
 * the cache, so they never reach the file. Where both locks are needed, writeMu is taken before
 * mu, and mu is released before the disk write. The identifier and date functions use none of this
 * state.
 */
#include "core/export/credits.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/frame/synced_appliers.h"
#include "core/media/unicase.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

struct creditsState {
  std::mutex mu;  // guards the cache, its loaded flag and the options; a leaf lock
  bool loaded = false;
  creditsConf conf;
  creditOptions opts;
  // Held across a whole write of the file, so that writes land in the order
  // they began and each writes the value current at its start: a route save
  // and another device's value arriving together cannot leave the older one.
  std::mutex writeMu;
};

// Allocated once and never freed, so the mutexes and the cache remain usable by code that still
// runs during static destruction.
creditsState& state() {
  static creditsState& s = *new creditsState;
  return s;
}

std::string encode(const creditsConf& c) { return jsonEncode(creditsJson(c), {1, false, true}); }

// Writes the cache as it is when the write begins.
Status writeCurrent() {
  creditsState& s = state();
  std::lock_guard wl(s.writeMu);
  std::string data;
  {
    // Only the encoding happens under mu; the slower disk write runs without it, so readers of the
    // cache do not wait for the disk.
    std::lock_guard lk(s.mu);
    data = encode(s.conf);
  }
  std::string p = creditsPath();
  if (p.empty()) return Error("no settings folder is known on this system");
  (void)makeDirs(dataDir(), 0700);
  return writeAtomic(p, data, 0600);
}

// The search resumes behind the inserted text, so a replacement that contains the pattern cannot
// loop. The pattern must not be empty, since an empty one matches at every position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
}

// Trimming comes first, so that leading blanks do not use up the byte limit.
std::string trimCut(std::string_view s) { return std::string(cutWholeChars(trimSpace(s), kCreditsTextLimit)); }

}  // namespace

bool operator==(const creditsConf& a, const creditsConf& b) {
  return a.Copyright == b.Copyright && a.Photographer == b.Photographer && a.Email == b.Email && a.URL == b.URL &&
         a.NoLocation == b.NoLocation;
}

// Both the file and the synchronised value take this form. The keys must stay in step with those
// creditsFromJson reads, or saved credits would not load again.
Json creditsJson(const creditsConf& c) {
  Json j = Json::object();
  if (!c.Copyright.empty()) j["copyright"] = c.Copyright;
  if (!c.Photographer.empty()) j["photographer"] = c.Photographer;
  if (!c.Email.empty()) j["email"] = c.Email;
  if (!c.URL.empty()) j["url"] = c.URL;
  if (c.NoLocation) j["noLocation"] = true;
  return j;
}

Result<creditsConf> creditsFromJson(std::string_view text) {
  auto j = jsonDecode(text);
  if (!j.ok()) return j.error();
  creditsConf c;
  // Has to come before the object test, which would otherwise refuse null, the value that clears
  // the credits on other devices.
  if (j->is_null()) return c;
  if (!j->is_object()) return Error("json: cannot unmarshal a value into Go value of type creditsConf");
  JsonReader rd(*j);
  rd.str("copyright", &c.Copyright)
      .str("photographer", &c.Photographer)
      .str("email", &c.Email)
      .str("url", &c.URL)
      .boolean("noLocation", &c.NoLocation);
  BD_TRY(rd.status());
  return c;
}

// Replaces the whole set: an option left empty in o also clears one given earlier.
void setCreditOptions(const creditOptions& o) {
  creditsState& s = state();
  std::lock_guard lk(s.mu);
  s.opts = o;
}

std::string creditsPath() {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "credits.json");
}

creditsConf loadCredits() {
  creditsState& s = state();
  // Held during the file read too, so a second thread waits for the result and cannot see loaded
  // set while conf is still empty.
  std::lock_guard lk(s.mu);
  if (!s.loaded) {
    s.loaded = true;
    if (std::string p = creditsPath(); !p.empty()) {
      if (auto data = readFile(p); data.ok()) {
        if (auto c = creditsFromJson(*data); c.ok()) s.conf = *c;
      }
    }
  }
  return s.conf;
}

Status saveCredits(const creditsConf& c) {
  creditsState& s = state();
  {
    // Released before writeCurrent, which locks the same non-recursive mutex again.
    std::lock_guard lk(s.mu);
    s.conf = c;
    // Without this, a save made before the first load would be overwritten in the cache by the
    // next loadCredits.
    s.loaded = true;
  }
  Status written = writeCurrent();
  syncNote(std::string(kCreditsSyncKey), creditsJson(c));
  return written;
}

creditsConf effectiveCredits(std::chrono::system_clock::time_point t) {
  creditsConf c = loadCredits();
  creditOptions o;
  {
    creditsState& s = state();
    std::lock_guard lk(s.mu);
    o = s.opts;
  }
  // An empty option means "not given" and keeps the saved value. nogps can only switch the
  // location off; it cannot undo a saved NoLocation.
  if (!o.copyright.empty()) c.Copyright = o.copyright;
  if (!o.photographer.empty()) c.Photographer = o.photographer;
  if (!o.email.empty()) c.Email = o.email;
  if (!o.url.empty()) c.URL = o.url;
  if (o.nogps) c.NoLocation = true;

  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string year = std::to_string(int64_t(tm.tm_year) + 1900);
  if (c.Copyright.empty()) {
    c.Copyright = "Copyright " + year;
    if (!c.Photographer.empty()) c.Copyright += " " + c.Photographer;
  }
  for (std::string_view ph : {"$CurrentYear", "${CurrentYear}", "{year}", "$YEAR"}) replaceAll(c.Copyright, ph, year);
  return c;
}

creditsConf cleanCredits(creditsConf c) {
  c.Copyright = trimCut(c.Copyright);
  c.Photographer = trimCut(c.Photographer);
  c.Email = trimCut(c.Email);
  c.URL = trimCut(c.URL);
  return c;
}

void applyCreditsSetting(const std::string& key, const std::string& raw) {
  if (key != kCreditsSyncKey) return;
  auto c = creditsFromJson(raw);
  // A value that does not decode leaves both cache and file as they were.
  if (!c.ok()) return;
  creditsState& s = state();
  {
    std::lock_guard lk(s.mu);
    s.conf = *c;
    s.loaded = true;
  }
  // There is no caller to hand the error to, so it is logged; the new value stays in force in
  // memory.
  if (auto w = writeCurrent(); !w.ok()) logf("credits: {}", w.error().message());
}

void installCreditsApplier() { registerApplier(std::string(kCreditsSyncKey), applyCreditsSetting); }

std::string imageIDOf(std::string_view serial, uint32_t shutterCount, std::string_view captureTime,
                      std::string_view subSec, std::string_view name) {
  // The order and separators are part of the identifier, and changing them renames every picture.
  // The name goes in upper-cased, so img_1.jpg and IMG_1.JPG agree. The first 8 bytes of the hash
  // give the 16 digits.
  std::string text = fmt::format("bdx1|{}|{}.{}|{}|{}", trimSpace(serial), captureTime, subSec, shutterCount,
                                 upperUnicode(name));
  Sha256Digest d = sha256(text);
  return hexEncode(d.data(), 8);
}

std::string versionIDOf(std::string_view imageID, std::string_view kind) {
  std::string text = "bdx1v|" + std::string(imageID) + "|" + std::string(kind);
  Sha256Digest d = sha256(text);
  return hexEncode(d.data(), 16);
}

namespace {

// Exactly n digits at s[at...]; -1 otherwise.
int digits(std::string_view s, size_t at, size_t n) {
  // Does no bounds check: the caller must make sure that at + n lies within s, as shiftDTO does by
  // its length test.
  int v = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// m must be 1 to 12, as it indexes the table. By the century rule 2000 is a leap year and 1900 is
// not.
unsigned daysIn(int64_t y, unsigned m) {
  static const unsigned len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : len[m - 1];
}

}  // namespace

std::string shiftDTO(std::string_view dto, int64_t offsetMs) {
  if (offsetMs == 0 || dto.empty()) return std::string(dto);
  std::string_view t = trimSpace(dto);
  // "YYYY:MM:DD hh:mm:ss", read as a time without zone.
  if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::string(dto);
  int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
  int h = digits(t, 11, 2), mi = digits(t, 14, 2), sec = digits(t, 17, 2);
  // The order matters: the month range is tested before daysIn uses it, and d < 1 catches the -1
  // from digits before the cast to unsigned would make it huge.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59 ||
      unsigned(d) > daysIn(y, unsigned(mo)))
    return std::string(dto);
  int64_t ms = (daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + sec) * 1000;
  int64_t moved = 0;
  // An offset too large for 64 bits returns the text unchanged instead of wrapping to a wrong
  // date.
  if (__builtin_add_overflow(ms, offsetMs, &moved)) return std::string(dto);
  // Whole seconds only: a remainder below a second is dropped (civilFromMillis floors).
  civilTime c = civilFromMillis(moved);
  // The sign is written apart because {:04d} counts it in the width: year -5 would come out as
  // "-005", not "-0005".
  std::string year = c.y < 0 ? fmt::format("-{:04d}", -c.y) : fmt::format("{:04d}", c.y);
  return fmt::format("{}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", year, c.mo, c.d, c.h, c.mi, c.s);
}

void resetCreditsForTest() {
  creditsState& s = state();
  std::lock_guard lk(s.mu);
  s.loaded = false;
  // Cleared as well as the flag, because loadCredits leaves conf untouched when the file cannot be
  // read.
  s.conf = {};
  s.opts = {};
}

}  // namespace brindlex

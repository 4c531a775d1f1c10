/*
 * Decides whether a capability is on and turns that decision into refusals for request paths. An
 * id is looked up in three layers: the set forced off for this run, then the user's stored choice,
 * then the table's default. A path is mapped to an id through the prefix table, and the refusal
 * text and JSON are built from that id. The forced-off set and the choices source have a mutex
 * each, and where both are held runOffMu is taken first. The background flag is a separate atomic
 * copy that follows its switch only when refreshed.
 */
#include "core/app/switches.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

// The flags at the end of each row are restart, on and later, in that order. Only "ai" and
// "immutable" are off by default.
constexpr std::array<capSwitch, 13> switchTable{{
    {"cloud", "Cloud storage",
     "JuiceFS volumes, S3, SSH places (SFTP) and other accounts; nothing leaves this computer when off", false, true,
     false},
    {"mounts", "Mounted folders", "the views as a folder or drive (FUSE, FUSE-T, WinFsp) and WebDAV", true, true, false},
    {"network", "Network & sharing",
     "Tailscale, listening beyond this computer, groups and chat, the SSH console, sharing", true, true, false},
    {"faces", "Face recognition", "face detection, the face index, people and names", false, true, false},
    {"ocr", "Text recognition (OCR)", "reading text in photos and PDFs, and searching it", false, true, false},
    {"ai", "AI services",
     "anything that sends a photo or its text to an outside service (translation with DeepL, Google or Anthropic; "
     "captions later)",
     false, false, false},
    {"location", "Location", "maps and place names from GPS, which ask a map service", false, true, false},
    {"private", "Private", "the p key and Private folders; off hides that Private exists", false, true, false},
    // Built here: the Public pile and gallery pages.
    {"publishing", "Publishing", "Public links, galleries and other ways of putting photos where others can see them",
     false, true, false},
    {"updates", "Update checks", "asking whether a newer Brindlex exists, and its notices (never sends photos or names)",
     true, true, false},
    {"background", "Background work", "indexing, thumbnails and faces while you aren't using Brindlex", false, true,
     false},
    {"immutable", "Never change originals",
     "Immutable mode for every library: decisions copy, originals stay where they are", false, false, false},
    {"system", "System access", "global shortcuts, screen capture and other features that need system permissions",
     true, true, false},
}};

// No prefix here covers another at a "/" or "?" boundary, so the order of these rows does not
// affect the result. Adding a nested prefix would make it matter.
constexpr std::array<switchPrefix, 12> prefixTable{{
    {"/api/cloud", "cloud"},
    {"/api/copies", "cloud"},
    {"/api/ssh", "cloud"},
    {"/api/private", "private"},
    {"/dav", "mounts"},
    {"/api/tailnet", "network"},
    {"/api/bus", "network"},
    {"/api/faces", "faces"},
    {"/api/text", "ocr"},
    {"/api/geo", "location"},
    {"/api/g11n/local", "ai"},
    {"/api/capture", "system"},
}};

std::mutex runOffMu;
std::unordered_set<std::string> runOff;  // guarded by runOffMu

std::mutex choicesMu;
std::shared_ptr<const SwitchChoices> choices;  // guarded by choicesMu

std::atomic<bool> background{true};

std::optional<bool> userChoice(const std::string& id) {
  std::shared_ptr<const SwitchChoices> c;
  {
    // Only the pointer is copied under the lock. The source runs after the lock is released, and
    // the copy keeps it alive if another thread installs a new one meanwhile.
    std::lock_guard l(choicesMu);
    c = choices;
  }
  // The second test catches a source set to nullptr: the pointer is then non-null but holds an
  // empty function, and calling that would throw.
  if (!c || !*c) return std::nullopt;
  return (*c)(id);
}

// The length of the Unicode white space at the start (or end) of s, as
// Go's unicode.IsSpace counts it, so that a pasted -off value still matches.
size_t spaceAt(std::string_view s, bool atEnd) {
  static constexpr std::string_view wide[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
      "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
      "\xe3\x80\x80"};
  if (s.empty()) return 0;
  char c = atEnd ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : wide)
    if (atEnd ? s.ends_with(w) : s.starts_with(w)) return w.size();
  return 0;
}

// Each pass drops one whole character, so a multi-byte blank is never cut in half. Text made only
// of blanks ends up empty, where spaceAt returns 0 and stops both loops. The result is a view into
// the caller's text.
std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
  return s;
}

// capOn for one row while the caller holds runOffMu; the default comes from the row.
bool capOnLocked(const capSwitch& row) {
  // capOn would lock runOffMu a second time, which a std::mutex does not allow, so switchStates
  // needs this variant.
  std::string id(row.id);
  if (runOff.count(id)) return false;
  if (auto chosen = userChoice(id)) return *chosen;
  return row.on;
}

}  // namespace

std::span<const capSwitch> capSwitches() { return switchTable; }

// Ids are compared exactly, so "Faces" finds nothing. The pointer refers to the static table and
// stays valid for the whole run.
const capSwitch* findSwitch(std::string_view id) {
  for (const capSwitch& s : switchTable)
    if (s.id == id) return &s;
  return nullptr;
}

void SetRunOff(std::string_view text) {
  std::lock_guard l(runOffMu);
  while (true) {
    size_t comma = text.find(',');
    // Without a comma, substr takes the rest of the text. " FACES ,, \tOcr" yields "faces", an
    // empty item that is skipped, and "ocr". Items are added to those of earlier calls.
    std::string item = asciiLower(trimUnicodeSpace(text.substr(0, comma)));
    if (!item.empty()) runOff.insert(std::move(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

void setSwitchChoicesSource(SwitchChoices source) {
  auto c = std::make_shared<const SwitchChoices>(std::move(source));
  std::lock_guard l(choicesMu);
  choices = std::move(c);
}

bool capOn(std::string_view id) {
  std::string key(id);
  {
    std::lock_guard l(runOffMu);
    // The set is checked before the table, so an id that has no row can be forced off as well.
    if (runOff.count(key)) return false;
  }
  // The source is asked about unknown ids too: a stored false turns one off, and only without a
  // choice does it read as on.
  if (auto chosen = userChoice(key)) return *chosen;
  if (const capSwitch* row = findSwitch(id)) return row->on;
  return true;
}

Json switchStates() {
  Json list = Json::array();
  // One lock spans the whole list, so a concurrent SetRunOff cannot make "on" and "forcedOff"
  // disagree within a row.
  std::lock_guard l(runOffMu);
  for (const capSwitch& s : switchTable) {
    Json row = Json::object();
    row["id"] = std::string(s.id);
    row["label"] = std::string(s.label);
    row["covers"] = std::string(s.covers);
    row["restart"] = s.restart;
    row["later"] = s.later;
    row["on"] = capOnLocked(s);
    row["forcedOff"] = runOff.count(std::string(s.id)) > 0;
    list.push_back(std::move(row));
  }
  return list;
}

std::span<const switchPrefix> switchPrefixes() { return prefixTable; }

std::string_view switchFor(std::string_view path) { return switchFor(path, prefixTable); }

std::string_view switchFor(std::string_view path, std::span<const switchPrefix> table) {
  for (const switchPrefix& p : table) {
    if (!path.starts_with(p.prefix)) continue;
    if (path.size() == p.prefix.size()) return p.id;
    // The path is longer than the prefix here, so the index is in range. "/davinci" starts with
    // "/dav" but continues with "i", so the search moves on to later rows.
    char next = path[p.prefix.size()];
    if (next == '/' || next == '?') return p.id;
  }
  return {};
}

std::optional<std::string> switchRefusing(std::string_view path) {
  std::string_view id = switchFor(path);
  // A path that belongs to no switch is let through before any lock is taken or choice is asked
  // for.
  if (id.empty() || capOn(id)) return std::nullopt;
  return std::string(id);
}

std::string switchOffMessage(std::string_view id) {
  const capSwitch* row = findSwitch(id);
  return std::string(row ? row->label : id) + " is off (Settings, top)";
}

Json switchOffReply(std::string_view id) {
  Json j = Json::object();
  j["error"] = switchOffMessage(id);
  j["off"] = std::string(id);
  return j;
}

bool backgroundOn() { return background.load(); }
void setBackgroundOn(bool on) { background.store(on); }
void refreshBackgroundOn() { background.store(capOn("background")); }

#ifdef BRINDLEX_TEST_HOOKS
void resetSwitchesForTest() {
  {
    std::lock_guard l(runOffMu);
    runOff.clear();
  }
  // An empty function makes userChoice answer as if nobody had chosen.
  setSwitchChoicesSource(nullptr);
  background.store(true);
}
#endif

}  // namespace brindlex

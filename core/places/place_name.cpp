/*
 * Turns a point and a level into a folder name by asking the loaded gazetteer, from the most exact
 * source for that level to coarser ones. placeName first looks for a nearby town, because most
 * levels need it as an answer, a prefix or the way to a country code. Names then pass through
 * folderSafe, either directly or by way of withTown, before they are returned.
 */
#include "core/places/place_name.h"

#include "core/media/unicase.h"
#include "core/places/gazetteer.h"

namespace brindlex {

namespace {

// The length of the white-space character at s[i] (Unicode's White_Space, as
// names from OpenStreetMap carry no-break and other spaces), or 0.
size_t blankAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reading past the end gives 0, which matches none of the bytes below, so a character cut off at
  // the end of the string counts as no blank.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000-200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string countryOf(const gazetteer& g, const std::string& cc) {
  auto it = g.countryNames.find(cc);
  // A country that is unlisted or has an empty name is shown by its code, such as "ZZ".
  return it == g.countryNames.end() || it->second.empty() ? cc : it->second;
}

}  // namespace

std::string folderSafe(std::string_view name) {
  std::string out;
  bool pendingGap = false;
  for (size_t i = 0; i < name.size(); i++) {
    if (size_t n = blankAt(name, i)) {
      // A gap is noted here and written when the next visible character arrives. Leading blanks
      // are dropped because out is still empty, and trailing ones because nothing follows them.
      pendingGap = !out.empty();
      // The loop adds the last 1 itself, so a three-byte blank moves i by 2 here.
      i += n - 1;
      continue;
    }
    char c = name[i];
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '-';
        break;
      default:
        break;
    }
    // Hyphens from gaps and from replaced characters are not merged: "a : b" becomes "a---b".
    if (pendingGap) out += '-';
    pendingGap = false;
    out += c;
  }
  return out;
}

std::string withTown(const gPlace& town, bool townKnown, std::string_view name) {
  // The raw names are compared, before any character is replaced, and the result keeps the letter
  // case of name and not of the town.
  if (!townKnown || equalFold(town.Name, name)) return folderSafe(name);
  return folderSafe(town.Name) + "-" + folderSafe(name);
}

std::pair<std::string, bool> placeName(const std::string& level, double lat, double lon) {
  // Loading comes before the read lock. The lock then lasts until the result has been built, since
  // g refers to shared data.
  loadGazetteer();
  gazetteerReadLock lock;
  const gazetteer& g = theGazetteer();
  // A town of 5000 or more wins over a nearer village: 50,000 people at 25 km beat 4,000 at 20 km.
  // Smaller places count if no such town lies within 30 km.
  nearestPlace town = g.towns.nearest(5000, lat, lon, 30000);
  if (!town.found) town = g.towns.nearest(0, lat, lon, 30000);
  const gPlace& t = town.place;
  auto near = [&](const placeIndex& grid, double r) { return grid.nearest(0, lat, lon, r); };
  if (level == "city") {
    if (auto [s, ok] = g.shapes.containing("town", lat, lon); ok) return {folderSafe(s.Name), true};
    if (town.found) return {folderSafe(t.Name), true};
  } else if (level == "area") {
    if (auto [s, ok] = g.shapes.containing("area", lat, lon); ok) return {withTown(t, town.found, s.Name), true};
    if (auto a = near(g.areas, 3000); a.found) return {withTown(t, town.found, a.place.Name), true};
    if (town.found) return {folderSafe(t.Name), false};
  } else if (level == "state") {
    if (town.found && !t.CC.empty()) {
      // The key joins country and division codes, as in "IN.01", because division codes repeat
      // between countries.
      auto it = g.admin1Names.find(t.CC + "." + t.Admin1);
      if (it != g.admin1Names.end() && !it->second.empty()) return {folderSafe(it->second), true};
    }
    if (auto s = near(g.states, 400000); s.found) return {folderSafe(s.place.Name), true};
    if (town.found && !t.CC.empty()) return {folderSafe(countryOf(g, t.CC)), true};
  } else if (level == "country") {
    if (town.found && !t.CC.empty()) return {folderSafe(countryOf(g, t.CC)), true};
    if (auto c = near(g.countries, 1500000); c.found) return {folderSafe(c.place.Name), true};
  } else if (level == "business") {
    // A point within 60 m beats an enclosing outline, but one between 60 and 150 m is used only
    // when no outline contains the spot.
    if (auto p = near(g.pois, 60); p.found) return {withTown(t, town.found, p.place.Name), true};
    if (auto [s, ok] = g.shapes.containing("poi", lat, lon); ok) return {withTown(t, town.found, s.Name), true};
    if (auto p = near(g.pois, 150); p.found) return {withTown(t, town.found, p.place.Name), true};
    if (auto a = near(g.areas, 3000); a.found) return {withTown(t, town.found, a.place.Name), false};
    if (town.found) return {folderSafe(t.Name), false};
  }
  return {"", false};
}

}  // namespace brindlex

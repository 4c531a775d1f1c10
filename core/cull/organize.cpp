/*
 * Sorts photos into relative folder paths by date and place, as the command line asks, without
 * touching a photo's file. parseOrganize turns the arguments into an ordered list of levels, and
 * orgItemOf reduces a library item to a reference, a time and a position. makePlan then starts
 * with all photos in one group and lets each level split every group again, joining the names with
 * slashes. Date levels work on milliseconds since 1970 cut into whole days; the location level
 * clusters photos by distance and names each cluster. The resulting plan maps each photo's
 * reference to its path.
 */
#include "core/cull/organize.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <cmath>
#include <set>

#include "core/media/clock.h"
#include "core/places/geo_guess.h"
#include "core/places/place_name.h"
#include "internal/base/paths.h"

namespace brindlex {

namespace {

class gazetteerNamer final : public placeNamer {
 public:
  std::pair<std::string, bool> placeName(const std::string& level, double lat, double lon) const override {
    // The qualified name reaches the free function; unqualified, the call would find this member
    // and recurse without end.
    return brindlex::placeName(level, lat, lon);
  }
};
// An empty list makes homePlace fall back on its guess from the photos.
class noPlaces final : public namedPlacesConf {
 public:
  std::vector<namedPlace> namedPlaces() const override { return {}; }
};

const std::vector<std::string>& placeLevels() {
  static const std::vector<std::string> l{"country", "state", "city", "area", "business"};
  return l;
}

// How far a photo may lie from a cluster's centre and still join it. A level not named above,
// business included, gets 150 metres.
double radiusKm(const std::string& level) {
  if (level == "country") return 400;
  if (level == "state") return 120;
  if (level == "city") return 12;
  if (level == "area") return 1.5;
  return 0.15;
}

// Used for photos near home, where the asked level would put nearly everything in one folder. The
// finest level stays as it is.
std::string finer(const std::string& level) {
  if (level == "country") return "state";
  if (level == "state") return "city";
  if (level == "city") return "area";
  return "business";
}

// Decimals of a degree in box names, roughly matching the cluster's size: 0.1 degree of latitude
// is about 11 km, against a city's 12 km radius.
int boxDecimals(const std::string& level) {
  if (level == "city") return 1;
  if (level == "area") return 2;
  if (level == "business") return 3;
  return 0;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, so each byte goes in as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A whole number as strconv.Atoi reads one: an optional sign and digits.
std::optional<int64_t> wholeNumber(const std::string& s) {
  // from_chars accepts no plus sign, so the sign is stepped over here and applied at the end.
  // Empty text and a lone sign have no digits left and are refused.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // The digits must reach the end of the text and fit 64 bits: 300x and an overflowing number both
  // give nothing.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return s[0] == '-' ? -v : v;
}

struct civil {
  int y, m, d;
};
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
civil civilOf(int64_t days) {
  // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it and day 306 of that year, hence month 1,
  // day 1, and with the January step the year 1970.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // March to July have 153 days together, and the pattern repeats, so this division finds the
  // month without a table.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {int(y + (m <= 2)), int(m), int(d)};
}
// The inverse of civilOf, with the same years from March: 1970, 1, 1 gives 0.
int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
// Rounds down before 1970 too: -1 ms is day -1, where plain division would give day 0.
int64_t dayOf(int64_t ms) { return ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000); }

// Padding to four digits makes the text order of the names their date order, which the sorted maps
// rely on.
std::string yearName(int64_t ms) { return fmt::format("{:04d}", civilOf(dayOf(ms)).y); }
std::string monthName(int64_t ms) {
  civil c = civilOf(dayOf(ms));
  return fmt::format("{:04d}{:02d}", c.y, c.m);
}
std::string dayName(int64_t ms) {
  civil c = civilOf(dayOf(ms));
  return fmt::format("{:04d}{:02d}{:02d}", c.y, c.m, c.d);
}

using folders = std::map<std::string, std::vector<orgItem>>;

// Months of a year, or days of a month, walked with runs of quiet neighbours.
// units: (name, photos) in ascending order; split: what a unit over n becomes.
void walkRuns(const std::vector<std::pair<std::string, std::vector<orgItem>>>& units, int64_t n, size_t tailDigits,
              const std::function<void(const std::pair<std::string, std::vector<orgItem>>&)>& split, folders& out) {
  // Neighbours share a folder while their sum stays within n. With n 300 and months of 100, 150
  // and 120 photos, 202401 and 202402 become 202401-02 with 250, and 202403 stands alone. The run
  // holds pointers into units, which must stay unchanged meanwhile.
  std::vector<const std::pair<std::string, std::vector<orgItem>>*> run;
  int64_t total = 0;
  auto close = [&] {
    if (run.empty()) return;
    std::string name = run.front()->first;
    // The last digits are enough for the end of the range, since all units of one walk share the
    // year, or the year and month.
    if (run.size() > 1) name += "-" + run.back()->first.substr(run.back()->first.size() - tailDigits);
    auto& dst = out[name];
    for (auto* u : run) dst.insert(dst.end(), u->second.begin(), u->second.end());
    run.clear();
    total = 0;
  };
  for (const auto& u : units) {
    int64_t c = int64_t(u.second.size());
    if (c > n) {
      // Ends the run before the large unit, so a range never spans a unit that has folders of its
      // own.
      close();
      split(u);
      continue;
    }
    if (!run.empty() && total + c > n) close();
    run.push_back(&u);
    total += c;
  }
  close();
}

std::vector<std::pair<std::string, std::vector<orgItem>>> groupBy(const std::vector<orgItem>& photos,
                                                                  std::string (*key)(int64_t)) {
  // The map yields its keys in ascending order, as walkRuns needs, and photos keep their given
  // order within a key.
  std::map<std::string, std::vector<orgItem>> m;
  for (const orgItem& p : photos) m[key(p.t)].push_back(p);
  return {m.begin(), m.end()};
}

}  // namespace

const placeNamer& gazetteerNames() {
  // A function's static lives until the program ends, so the reference may be kept.
  static const gazetteerNamer n;
  return n;
}
const namedPlacesConf& noNamedPlaces() {
  static const noPlaces p;
  return p;
}

std::string isoWeekName(int64_t ms) {
  int64_t days = dayOf(ms);
  // The remainder is negative for days before 1970; adding 7 brings it back into range.
  int64_t wd = ((days % 7) + 7 + 3) % 7;  // Monday 0; 1970-01-01 was a Thursday
  // An ISO week belongs to the year of its Thursday. Friday 2021-01-01 has its Thursday on
  // 2020-12-31, day 365 counted from 0, which gives 2020w53.
  int64_t thursday = days - wd + 3;
  civil c = civilOf(thursday);
  int64_t yday = thursday - daysFromCivil(c.y, 1, 1);
  return fmt::format("{:04d}w{:02d}", c.y, yday / 7 + 1);
}

Result<orgLevel> orgLevelOf(const std::string& name, const std::string& value) {
  if (name == "bydate") {
    auto n = wholeNumber(value);
    // The count is required: an empty value is no number, so --bydate alone is an error, whereas
    // --bylocation alone means city.
    if (!n || *n <= 0) return Error("--bydate N: most photos per folder (e.g. --bydate 300)", ErrKind::Invalid);
    return orgLevel{"date", *n, ""};
  }
  if (name == "byyear") return orgLevel{"year", 0, ""};
  if (name == "bymonth") return orgLevel{"month", 0, ""};
  if (name == "byweek") return orgLevel{"week", 0, ""};
  if (name == "byday") return orgLevel{"day", 0, ""};
  std::string v = value.empty() ? "city" : lower(value);
  const auto& l = placeLevels();
  if (name != "bylocation" || std::find(l.begin(), l.end(), v) == l.end())
    return Error("--bylocation country|state|city|area|business", ErrKind::Invalid);
  return orgLevel{"location", 0, v};
}

Result<parsedOrganize> parseOrganize(const std::vector<std::string>& args) {
  static const RE2 re(R"(--(bydate|byyear|bymonth|byweek|byday|bylocation)(?:\(([^)]*)\))?)");
  parsedOrganize out;
  std::vector<orgLevel> levels;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // One argument may carry several levels, such as --bydate(300)--bylocation(city); they are
    // taken from left to right.
    if (a.rfind("#--", 0) == 0 || a.find(")--") != std::string::npos) {
      re2::StringPiece in(a);
      std::string name, value;
      while (RE2::FindAndConsume(&in, re, &name, &value)) {
        auto l = orgLevelOf(name, value);
        if (!l.ok()) return l.error();
        levels.push_back(*l);
        value.clear();
      }
      continue;
    }
    re2::StringPiece m[3];
    if (!re.Match(a, 0, a.size(), RE2::UNANCHORED, m, 3)) {
      out.rest.push_back(a);
      continue;
    }
    size_t start = size_t(m[0].data() - a.data()), end = start + m[0].size();
    // The search is unanchored, so the match must be the whole argument or start it and be
    // followed by an equals sign. --bydate=300 passes; --bydates goes to rest.
    bool exact = start == 0 && end == a.size(), withEq = start == 0 && end < a.size() && a[end] == '=';
    if (!exact && !withEq) {
      out.rest.push_back(a);
      continue;
    }
    std::string name(m[1].data(), m[1].size()), value;
    if (withEq) {
      value = a.substr(end + 1);
    } else if (m[2].data() && !m[2].empty()) {
      value = std::string(m[2].data(), m[2].size());
    } else if ((name == "bydate" || name == "bylocation") && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      const std::string& next = args[i + 1];
      const auto& l = placeLevels();
      // The next argument is taken only if it reads as a value. In --bylocation photos the level
      // is city, and photos is then handled as an argument of its own.
      if (wholeNumber(next) || (name == "bylocation" && std::find(l.begin(), l.end(), lower(next)) != l.end())) {
        value = next;
        ++i;
      }
    }
    auto l = orgLevelOf(name, value);
    if (!l.ok()) return l.error();
    levels.push_back(*l);
  }
  // Without any level the plan stays unset, and MovePhotos puts the files straight into the
  // destination.
  if (!levels.empty()) {
    out.plan.emplace();
    out.plan->Levels = std::move(levels);
  }
  return out;
}

orgItem orgItemOf(Library* lib, const Item& it) {
  orgItem o;
  o.ref = PhotoRef{it.Folder, it.Stem, it.Root};
  // A time of 0 means undated and must stay 0, so the camera's clock offset is added only to a
  // real time.
  if (it.meta.T != 0) o.t = it.meta.T + clockOffset(it.meta.Cam, it.meta.T);
  if (it.meta.Geo == "gps" || it.meta.Geo == "inferred") {
    o.lat = it.meta.Lat;
    o.lon = it.meta.Lon;
    o.hasLoc = true;
  } else if (lib) {
    // A position in the item's own metadata wins; otherwise the folder's guess file is asked by
    // stem. Without a library there is no folder to ask.
    std::string dir = lib->dir(it.Root, it.Folder);
    if (auto g = dir.empty() ? nullptr : geoOf(dir)) {
      if (auto f = g->find(it.Stem); f != g->end()) {
        o.lat = f->second.Lat;
        o.lon = f->second.Lon;
        o.hasLoc = true;
      }
    }
  }
  return o;
}

folders byDateN(const std::vector<orgItem>& photos, int64_t n) {
  folders out;
  // With n 300, a year of 200 photos is one folder, 2023. A year with 350 in January and 50 in
  // February is split: January goes on to days, where 320, 20 and 10 photos give 20240101 and
  // 20240102-03, and February stays 202402.
  for (const auto& year : groupBy(photos, yearName)) {
    if (int64_t(year.second.size()) <= n) {
      auto& dst = out[year.first];
      dst.insert(dst.end(), year.second.begin(), year.second.end());
      continue;
    }
    auto splitMonth = [&](const std::pair<std::string, std::vector<orgItem>>& month) {
      // A day over n stays one folder: it is never split further.
      walkRuns(groupBy(month.second, dayName), n, 2, [&](const auto& day) {
        auto& dst = out[day.first];
        dst.insert(dst.end(), day.second.begin(), day.second.end());
      }, out);
    };
    walkRuns(groupBy(year.second, monthName), n, 2, splitMonth, out);
  }
  return out;
}

std::string spanName(const std::string& pos, const std::string& neg, int d, double low, double high) {
  std::string lt = fmt::format("{:.{}f}", std::fabs(low), d), ht = fmt::format("{:.{}f}", std::fabs(high), d);
  const std::string& ll = low >= 0 ? pos : neg;
  const std::string& hl = high >= 0 ? pos : neg;
  // Compared after rounding, so a span too small to show becomes one value, such as 48.8N.
  if (lt == ht && ll == hl) return lt + ll;
  // Across the equator or the zero meridian each end keeps its own letter: 0.2W-0.3E.
  if (ll != hl) return lt + ll + "-" + ht + hl;
  if (std::fabs(low) <= std::fabs(high)) return lt + "-" + ht + ll;
  // South and west values are negative, so the ends are swapped to put the smaller number first:
  // -34.0 to -33.8 reads 33.8-34.0S.
  return ht + "-" + lt + ll;
}

std::string boxName(const std::vector<orgItem>& photos, const std::string& level) {
  // The box starts from the first photo, so there must be one.
  if (photos.empty()) return "";
  double la0 = photos[0].lat, la1 = la0, lo0 = photos[0].lon, lo1 = lo0;
  for (const orgItem& p : photos) {
    la0 = std::min(la0, p.lat);
    la1 = std::max(la1, p.lat);
    lo0 = std::min(lo0, p.lon);
    lo1 = std::max(lo1, p.lon);
  }
  int d = boxDecimals(level);
  // For a city, latitudes 48.84 to 48.87 and longitudes 2.31 to 2.36 give 48.8-48.9N_2.3-2.4E.
  return spanName("N", "S", d, la0, la1) + "_" + spanName("E", "W", d, lo0, lo1);
}

std::optional<std::pair<double, double>> organize::homePlace(const std::vector<orgItem>& located) const {
  // A configured place called home, in any letter case, settles it; the guess below needs at least
  // 20 located photos.
  for (const namedPlace& p : conf->namedPlaces())
    if (lower(p.name) == "home") return std::make_pair(p.lat, p.lon);
  if (located.size() < 20) return std::nullopt;
  struct cell {
    int64_t la, lo;
    int64_t n = 0;
    double lat = 0, lon = 0;
  };
  std::vector<cell> cells;  // in the order made: the first made wins a tie, run after run
  std::map<std::pair<int64_t, int64_t>, size_t> at;
  for (const orgItem& p : located) {
    // Cells are a quarter of a degree wide. floor keeps 0.1 and -0.1 in separate cells, where
    // truncation would merge them around zero.
    auto key = std::make_pair(int64_t(std::floor(p.lat * 4)), int64_t(std::floor(p.lon * 4)));
    auto f = at.find(key);
    if (f == at.end()) {
      f = at.emplace(key, cells.size()).first;
      cells.push_back({key.first, key.second});
    }
    cell& c = cells[f->second];
    c.n++;
    // A running mean: after 10, a second value of 20 gives 10 + 10 / 2 = 15.
    c.lat += (p.lat - c.lat) / double(c.n);
    c.lon += (p.lon - c.lon) / double(c.n);
  }
  const cell* best = &cells[0];
  for (const cell& c : cells)
    if (c.n > best->n) best = &c;
  // Home must hold at least half of the located photos, so 10 of 20 suffice; with photos spread
  // wider, none is assumed.
  if (2 * best->n >= int64_t(located.size())) return std::make_pair(best->lat, best->lon);
  return std::nullopt;
}

folders organize::placeGroups(const std::vector<orgItem>& photos, const std::string& level) const {
  folders out;
  std::vector<orgItem> located;
  for (const orgItem& p : photos) {
    if (p.hasLoc)
      located.push_back(p);
    else
      out["unplaced"].push_back(p);
  }
  if (located.empty()) return out;
  auto home = homePlace(located);
  struct cluster {
    double lat, lon;
    std::vector<orgItem> items;
    bool local;
  };
  std::vector<cluster> clusters;
  for (const orgItem& p : located) {
    // Near home means within 50 km; haversine is compared in metres, hence the factor 1000 on the
    // radius. A city request there groups by area, within 1.5 km.
    bool local = home && haversine(p.lat, p.lon, home->first, home->second) <= 50000;
    double radius = radiusKm(local ? finer(level) : level) * 1000;
    cluster* nearest = nullptr;
    double best = 0;
    for (cluster& c : clusters) {
      // Local and distant clusters use different radii and naming levels, so they never mix.
      if (c.local != local) continue;
      double d = haversine(p.lat, p.lon, c.lat, c.lon);
      if (d <= radius && (!nearest || d < best)) {
        nearest = &c;
        best = d;
      }
    }
    if (!nearest) {
      clusters.push_back({p.lat, p.lon, {}, local});
      // Points into the vector and would dangle after a later push_back, so it is looked up anew
      // for each photo.
      nearest = &clusters.back();
    }
    nearest->items.push_back(p);
    double n = double(nearest->items.size());
    // The centre follows the mean of its photos, so the grouping can depend on their order.
    nearest->lat += (p.lat - nearest->lat) / n;
    nearest->lon += (p.lon - nearest->lon) / n;
  }
  std::set<std::string> used;
  // Reserves the name, so a place that is really called unplaced becomes unplaced-2.
  if (out.count("unplaced")) used.insert("unplaced");
  for (cluster& c : clusters) {
    std::string lv = c.local ? finer(level) : level;
    auto [name, found] = names->placeName(lv, c.lat, c.lon);
    // Place names come from downloaded data and become folders of the
    // destination: one that is no plain folder name counts as not found.
    if (!safeElement(name)) {
      name.clear();
      found = false;
    }
    if (!found) {
      std::string box = boxName(c.items, lv);
      // A name given without a full match is kept, and the box tells such clusters apart.
      name = name.empty() ? box : name + "-" + box;
    }
    // Added after the safeElement check, because the slash is meant to make a subfolder.
    if (c.local) name = "Local/" + name;
    if (used.count(name)) {
      name += "-2";
      // Only the number after the last dash changes: Paris, Paris-2, Paris-3.
      for (int k = 3; used.count(name); ++k) name = name.substr(0, name.rfind('-') + 1) + std::to_string(k);
    }
    used.insert(name);
    auto& dst = out[name];
    dst.insert(dst.end(), c.items.begin(), c.items.end());
  }
  return out;
}

folders organize::splitLevel(const orgLevel& level, const std::vector<orgItem>& photos) const {
  // Comes before the test for a time, so undated photos are still sorted by place.
  if (level.Kind == "location") return placeGroups(photos, level.Place);
  folders out;
  std::vector<orgItem> dated;
  for (const orgItem& p : photos) {
    if (p.t == 0) {
      out["undated"].push_back(p);
      continue;
    }
    if (level.Kind == "date") {
      // Set aside until all are known, since these folders depend on how many photos there are.
      dated.push_back(p);
      continue;
    }
    std::string name = level.Kind == "day"    ? dayName(p.t)
                       : level.Kind == "week" ? isoWeekName(p.t)
                       : level.Kind == "year" ? yearName(p.t)
                                              : monthName(p.t);
    out[name].push_back(p);
  }
  if (!dated.empty())
    for (auto& [name, items] : byDateN(dated, level.N)) {
      auto& dst = out[name];
      dst.insert(dst.end(), items.begin(), items.end());
    }
  return out;
}

void organize::makePlan(const std::vector<orgItem>& photos) {
  plan.clear();
  // The empty path stands for the destination itself; without levels every photo keeps it.
  folders groups{{"", photos}};
  for (const orgLevel& level : Levels) {
    folders next;
    for (const auto& [path, items] : groups)
      for (auto& [name, sub] : splitLevel(level, items)) {
        // A year level followed by a city level gives 2024/Paris. Each group is split by itself,
        // so a --bydate limit counts the photos within its parent folder.
        auto& dst = next[path.empty() ? name : path + "/" + name];
        dst.insert(dst.end(), sub.begin(), sub.end());
      }
    groups = std::move(next);
  }
  for (const auto& [path, items] : groups)
    for (const orgItem& p : items) plan[p.ref] = path;
}

}  // namespace brindlex

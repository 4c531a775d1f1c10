/*
 * Estimates where photos without GPS were taken from located photos close in time, and answers the
 * requests that store, clear or list those estimates. geoAnswer lists the library, for a POST
 * changes the guess files and lists again, then builds the points and counts what a run could
 * still add. Planning itself touches no guess files: sources are sorted by time and each target
 * looks at its neighbour on either side.
 */
#include "core/places/geo_infer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "core/library/library.h"
#include "core/library/listing_cache.h"
#include "core/media/clock.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

constexpr size_t kGeoBodyRead = 4096;

// Longitude between two sources, along the shorter arc: pairs across the
// 180° meridian would otherwise land on the far side of the globe.
double lonBetween(double a, double b, double f) {
  if (std::fabs(b - a) <= 180) return a + f * (b - a);
  // Moves b by a full turn so the difference becomes the short way: from 179.9 to -179.9, bb is
  // 180.1, and f = 0.8 gives 180.06, which the loops below bring back to -179.94.
  double bb = b > a ? b - 360 : b + 360;
  double lon = a + f * (bb - a);
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

// An item already marked inferred stays a target, so a new run can replace its guess. Time 0
// counts as no capture time.
bool isTarget(const Item& it) {
  return it.meta.Geo != "gps" && it.meta.T != 0 && !it.meta.Video && !it.meta.Doc;
}

// 0 or less gives the default 15, and 2000 gives 1440.
int64_t clampWindow(int64_t m) { return m <= 0 ? kGeoWindowDefault : std::min(m, kGeoWindowMax); }

// A whole number above 0 (an optional sign as Atoi takes it), else nothing.
bool queryWindow(const std::string& q, int64_t* out) {
  std::string_view s = q;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v = 0;
  // Trailing text as in "15m" and numbers beyond int64 fail and leave *out as the caller set it;
  // "+30" gives 30, and "5000" is cut to 1440.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return false;
  *out = std::min(v, kGeoWindowMax);
  return true;
}

struct listed {
  std::vector<Item> items;
  std::map<std::pair<int, std::string>, std::string> dirs;  // (root, pile) → folder
  std::string folder(const Item& it) const { return dirs.at({it.Root, it.Folder}); }
};

// Resolves each (root, pile) pair once, under lib.mu. Every listed item gets an entry, which
// folder() relies on: at() throws for an item from elsewhere.
Result<listed> list(Library& lib) {
  LibraryState st = lib.State();
  if (!st.err.ok()) return st.err.error();
  listed out;
  out.items = std::move(st.items);
  std::lock_guard lock(lib.mu);
  for (const Item& it : out.items) {
    auto key = std::make_pair(it.Root, it.Folder);
    if (!out.dirs.count(key)) out.dirs[key] = lib.dir(it.Root, it.Folder);
  }
  return out;
}

void logImmutable(const std::string& folder) {
  logf("places: {}: {}", folder, "immutable mode: inferred positions are not stored here");
}

}  // namespace

geoPlan inferPlanWith(const std::vector<Item>& items, const folderOfItem& folderOf, int64_t minutes,
                      const std::vector<geoSrc>& geoOnly, std::chrono::system_clock::time_point at) {
  std::vector<src> srcs;
  // Library sources move to corrected time by their camera's clock offset, as the targets do
  // below; geo-only sources go in unchanged.
  for (const Item& it : items)
    if (it.meta.Geo == "gps" && it.meta.T > 0)
      srcs.push_back({it.meta.T + clockOffset(it.meta.Cam, it.meta.T), it.meta.Lat, it.meta.Lon, it.Stem});
  for (const geoSrc& g : geoOnly) srcs.push_back({g.t, g.lat, g.lon, g.stem});
  std::sort(srcs.begin(), srcs.end(), [](const src& a, const src& b) { return a.t < b.t; });

  std::string stamp = rfc3339UTC(std::chrono::time_point_cast<std::chrono::seconds>(at));
  int64_t window = minutes * 60000;
  geoPlan plan;
  for (const Item& it : items) {
    if (!isTarget(it)) continue;
    int64_t c = it.meta.T + clockOffset(it.meta.Cam, it.meta.T);
    // The first source at or after c, so the one before it is strictly earlier. The interpolation
    // therefore never divides by zero, and a source at exactly c counts as the one after, with f =
    // 1.
    auto next = std::lower_bound(srcs.begin(), srcs.end(), c, [](const src& s, int64_t t) { return s.t < t; });
    const src* before = next != srcs.begin() && c - std::prev(next)->t <= window ? &*std::prev(next) : nullptr;
    const src* after = next != srcs.end() && next->t - c <= window ? &*next : nullptr;
    geoGuess g;
    if (before && after) {
      // With sources at 10:00 and 10:10 and a photo at 10:03, f is 0.3: latitudes 10 and 20 give
      // 13, and DT is the nearer gap, 180 seconds.
      double f = double(c - before->t) / double(after->t - before->t);
      g.Lat = before->lat + f * (after->lat - before->lat);
      g.Lon = lonBetween(before->lon, after->lon, f);
      g.From = before->stem + " → " + after->stem;
      g.DT = std::min(after->t - c, c - before->t) / 1000;
      g.How = "between";
    } else if (before || after) {
      const src* s = before ? before : after;
      g.Lat = s->lat;
      g.Lon = s->lon;
      g.From = s->stem;
      g.DT = (before ? c - s->t : s->t - c) / 1000;
      g.How = "near";
    } else {
      continue;
    }
    g.At = stamp;
    plan[{folderOf(it), it.Stem, it.meta.T}] = std::move(g);
  }
  return plan;
}

geoPlan inferPlan(const std::vector<Item>& items, const folderOfItem& folderOf, int64_t minutes) {
  return inferPlanWith(items, folderOf, minutes, geoOnlySources(), std::chrono::system_clock::now());
}

geoReply geoAnswer(Library& lib, const std::string& method, const std::string& body, const std::string& minutesQuery) {
  geoReply out;
  auto l = list(lib);
  if (!l.ok()) return {500, nullptr, l.error().message()};
  int64_t window = kGeoWindowDefault;
  // Holds l by reference, so after the relisting below it resolves folders from the new listing.
  auto folderOf = [&](const Item& it) { return l->folder(it); };

  if (method == "POST") {
    // Cuts the body at 4096 bytes before decoding; a longer object loses its end and is answered
    // with 400.
    auto j = jsonDecode(std::string_view(body).substr(0, std::min(body.size(), kGeoBodyRead)));
    if (!j.ok()) return {400, nullptr, j.error().message()};
    if (!j->is_object()) return {400, nullptr, "json: cannot unmarshal a value into Go value of type geoReq"};
    std::string cmd;
    int64_t minutes = 0;
    JsonReader rd(*j);
    rd.str("cmd", &cmd).i64("minutes", &minutes);
    if (auto st = rd.status(); !st.ok()) return {400, nullptr, st.error().message()};
    if (cmd != "infer" && cmd != "clear") return {400, nullptr, "cmd: infer, clear"};
    window = clampWindow(minutes);

    std::string failed;
    if (cmd == "clear") {
      std::set<std::string> folders;
      for (auto& [key, folder] : l->dirs) folders.insert(folder);
      for (const std::string& folder : folders) {
        if (!lib.writable(folder)) {
          logImmutable(folder);
          continue;
        }
        ::unlink(geoPath(folder).c_str());
      }
      // The files were unlinked without going through writeGeo, so their cache entries have to be
      // dropped here.
      forgetGeoCache();
    } else {
      geoPlan plan = inferPlan(l->items, folderOf, window);
      std::map<std::string, geoGuesses> next;
      for (auto& [key, g] : plan) {
        if (!next.count(key.dir)) {
          if (!lib.writable(key.dir)) continue;
          // Starts from a copy of the stored guesses, so stems outside this plan keep theirs; the
          // cached map is shared and must not change.
          auto old = geoOf(key.dir);
          next[key.dir] = old ? *old : geoGuesses{};
        }
        // The plan is ordered by folder, stem and time, so of two photos with one stem in a folder
        // the later one's guess stays.
        next[key.dir][key.stem] = g;
      }
      std::set<std::string> refused;
      for (auto& [key, g] : plan)
        if (!next.count(key.dir) && refused.insert(key.dir).second) logImmutable(key.dir);
      for (auto& [folder, guesses] : next) {
        if (auto st = writeGeo(folder, guesses); !st.ok()) {
          failed = st.error().message();
          break;
        }
      }
    }
    {
      std::lock_guard lock(lib.mu);
      if (lib.kept) lib.kept->forgetItems();
    }
    out.reload = true;
    // Folders before the failing one are already written, so the reload flag goes out with the
    // error too.
    if (!failed.empty()) return {500, nullptr, failed, true};
    if (auto again = list(lib); again.ok()) *l = std::move(*again);
  }

  // Applies after a command as well: a valid query value replaces the body's minutes for the count
  // and the reply, an invalid one leaves the window alone.
  if (!minutesQuery.empty()) queryWindow(minutesQuery, &window);

  std::vector<const Item*> located;
  for (const Item& it : l->items)
    if (!it.meta.Geo.empty() && !std::isnan(it.meta.Lat)) located.push_back(&it);
  std::stable_sort(located.begin(), located.end(), [](const Item* a, const Item* b) { return a->meta.T < b->meta.T; });
  Json points = Json::array();
  int64_t gps = 0, inferred = 0;
  for (const Item* it : located) {
    Json p = Json::object();
    p["folder"] = it->Folder;
    p["stem"] = it->Stem;
    p["root"] = it->Root;
    p["file"] = it->File;
    p["v"] = it->V;
    p["lat"] = it->meta.Lat;
    p["lon"] = it->meta.Lon;
    p["t"] = it->meta.T;
    if (it->meta.Geo == "inferred") p["inferred"] = true;
    (it->meta.Geo == "gps" ? gps : inferred)++;
    points.push_back(std::move(p));
  }

  int64_t inferable = 0;
  for (auto& [key, g] : inferPlan(l->items, folderOf, window)) {
    // A run would not store guesses in a folder the library may not change.
    if (!lib.writable(key.dir)) continue;
    auto have = geoOf(key.dir);
    // The default iterator is only a filler: with have null, the test below stops before it is
    // used.
    auto found = have ? have->find(key.stem) : geoGuesses::const_iterator();
    if (!have || found == have->end() || found->second.Lat == 0) ++inferable;
  }

  out.body = Json::object();
  out.body["points"] = std::move(points);
  out.body["gps"] = gps;
  out.body["inferred"] = inferred;
  out.body["inferable"] = inferable;
  out.body["minutes"] = window;
  return out;
}

}  // namespace brindlex

/*
 * Holds the place settings in one process-wide state, with places.json as their copy on disk, and
 * finds the nearest named point through a hashed grid of cells. The first load reads the file; a
 * change goes to memory, then to the file, then to the sync note if asked, and last resets the
 * gazetteer. A value received by sync takes the same route without the note, so it isn't echoed
 * back. A geodata folder, when set, goes before the settings. The grid is separate from that state
 * and takes no lock, so callers must keep adding and searching apart.
 */
#include "core/places/places_conf.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/frame/synced_appliers.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/paths.h"

namespace brindlex {

namespace {

struct placesState {
  std::mutex mu;  // guards conf, loaded and geodata; a leaf lock
  bool loaded = false;
  placesConf conf;
  std::string geodata;
  // Held across a whole write, so that writes land in the order they began
  // and each writes the value current at its start.
  std::mutex writeMu;
};
// The state is allocated once and not destroyed, so its mutexes stay valid for code still running
// while the program exits.
placesState& state() {
  static placesState& s = *new placesState;
  return s;
}

// Takes writeMu before mu and gives mu back before the disk work, so readers don't wait for a
// write. Callers must not hold mu, which isn't recursive. If two changes race, the later write
// encodes what is stored by then, so the file ends with the newest value.
Status writeCurrent() {
  placesState& s = state();
  std::lock_guard wl(s.writeMu);
  std::string data;
  {
    std::lock_guard lk(s.mu);
    data = jsonEncode(placesJson(s.conf), {1, false, true});
  }
  std::string p = placesPath();
  if (p.empty()) return Error("no settings folder is known on this system");
  (void)makeDirs(dataDir(), 0700);
  return writeAtomic(p, data, 0600);
}

// Converting a double outside the int32 range is undefined, so both ends are clamped first: 3e9
// gives 2147483647. NaN, the one value unequal to itself, gives 0.
int32_t saturate(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}
// Without a settings folder there is no default: never a folder below the working one.
std::string defaultDir(const char* leaf) {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "geo", leaf);
}

// The casts to uint32_t keep a negative column from spreading its sign into the row's half: {1,
// -1} packs to 0x00000001FFFFFFFF.
uint64_t packKey(cellKey k) { return (uint64_t(uint32_t(k.first)) << 32) | uint32_t(k.second); }

}  // namespace

Json placesJson(const placesConf& c) {
  Json j = Json::object();
  if (c.GeoNames) j["geoNames"] = true;
  if (!c.GeoNamesDir.empty()) j["geoNamesDir"] = c.GeoNamesDir;
  if (c.NoOSM) j["noOSM"] = true;
  if (!c.OSMDir.empty()) j["osmDir"] = c.OSMDir;
  return j;
}

Result<placesConf> placesFromJson(std::string_view text) {
  auto j = jsonDecode(text);
  if (!j.ok()) return j.error();
  placesConf c;
  if (j->is_null()) return c;
  if (!j->is_object()) return Error("json: cannot unmarshal a value into Go value of type placesConf");
  auto flag = [&](std::string_view k, bool* out) {
    if (const Json* v = jsonField(*j, k); v && v->is_boolean()) *out = v->get<bool>();
  };
  auto text_ = [&](std::string_view k, std::string* out) {
    if (const Json* v = jsonField(*j, k); v && v->is_string()) *out = v->get<std::string>();
  };
  flag("geoNames", &c.GeoNames);
  text_("geoNamesDir", &c.GeoNamesDir);
  flag("noOSM", &c.NoOSM);
  text_("osmDir", &c.OSMDir);
  return c;
}

std::string placesPath() {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "places.json");
}

placesConf loadPlacesConf() {
  placesState& s = state();
  std::lock_guard lk(s.mu);
  if (!s.loaded) {
    // Set before reading, so a missing or broken file isn't tried again on each call.
    s.loaded = true;
    if (std::string p = placesPath(); !p.empty()) {
      if (auto data = readFile(p); data.ok()) {
        if (auto c = placesFromJson(*data); c.ok()) s.conf = *c;
      }
    }
  }
  return s.conf;
}

Status setPlacesConf(const placesConf& c, bool publish) {
  placesState& s = state();
  {
    std::lock_guard lk(s.mu);
    s.conf = c;
    s.loaded = true;
  }
  // A failed write doesn't end the change: the note and the reset still follow, and the caller
  // gets the status afterwards.
  Status written = writeCurrent();
  if (publish) syncNote(std::string(kPlacesSyncKey), placesJson(c));
  resetGazetteer();
  return written;
}

// The received value replaces the settings as a whole: a key it leaves out goes back to its
// default. Only a non-empty folder that isn't absolute here is swapped for this device's own.
void applyPlacesSetting(const std::string& key, const std::string& raw) {
  if (key != kPlacesSyncKey) return;
  auto got = placesFromJson(raw);
  if (!got.ok()) return;
  placesConf c = *got;
  // Another device may run another system, where "D:\Geo" is a whole path:
  // here it would name a folder below wherever the program was started.
  placesConf mine;
  bool haveMine = false;
  auto keepOwn = [&](std::string* dir, std::string placesConf::*field) {
    if (dir->empty() || isAbs(*dir)) return;
    if (!haveMine) {
      mine = loadPlacesConf();
      haveMine = true;
    }
    logf("places: the received folder \"{}\" is no whole path on this system; this device keeps its own", *dir);
    *dir = mine.*field;
  };
  // Both folders must be checked before setPlacesConf overwrites the stored settings they fall
  // back on.
  keepOwn(&c.GeoNamesDir, &placesConf::GeoNamesDir);
  keepOwn(&c.OSMDir, &placesConf::OSMDir);
  if (auto w = setPlacesConf(c, false); !w.ok()) logf("places: {}", w.error().message());
}

void installPlacesApplier() { registerApplier(std::string(kPlacesSyncKey), applyPlacesSetting); }

void setGeoData(const std::string& dir) {
  placesState& s = state();
  std::lock_guard lk(s.mu);
  s.geodata = dir;
}

std::string geoData() {
  placesState& s = state();
  std::lock_guard lk(s.mu);
  return s.geodata;
}

// The inner block releases mu before loadPlacesConf locks it again; holding it across that call
// would deadlock.
std::pair<std::string, bool> geoNamesDir() {
  {
    placesState& s = state();
    std::lock_guard lk(s.mu);
    if (!s.geodata.empty()) return {s.geodata, true};
  }
  placesConf c = loadPlacesConf();
  std::string d = c.GeoNamesDir.empty() ? defaultDir("geonames") : c.GeoNamesDir;
  return {d, c.GeoNames};
}

std::pair<std::string, bool> osmDir() {
  {
    placesState& s = state();
    std::lock_guard lk(s.mu);
    if (!s.geodata.empty()) return {s.geodata, true};
  }
  placesConf c = loadPlacesConf();
  std::string d = c.OSMDir.empty() ? defaultDir("osm") : c.OSMDir;
  return {d, !c.NoOSM};
}

int32_t capPop(int64_t p) {
  if (p > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (p < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(p);
}

cellKey placeIndex::key(double lat, double lon) const {
  return {saturate(std::floor(lat / cell)), saturate(std::floor(lon / cell))};
}

// The grid stores positions in places, not pointers, so the vector may grow. Changing cell, or
// reordering or erasing places, after the first add would leave the grid pointing wrongly.
void placeIndex::add(gPlace p) {
  cellKey k = key(double(p.Lat), double(p.Lon));
  places.push_back(std::move(p));
  grid[packKey(k)].push_back(uint32_t(places.size() - 1));
}

const std::vector<uint32_t>* placeIndex::cellList(cellKey k) const {
  auto it = grid.find(packKey(k));
  return it == grid.end() ? nullptr : &it->second;
}

nearestPlace placeIndex::nearest(int32_t minPop, double lat, double lon, double radius) const {
  double rr = std::ceil(radius / (cell * 111000));
  // Cells to look at each way, taking a degree as 111000 m: 60000 m over 0.25 degree cells is
  // 2.16, so 3, a 7 x 7 window. A zero, negative or NaN radius gives 1, and the cap keeps a huge
  // one within int64_t.
  int64_t r = rr >= 1 ? (rr > 1e6 ? int64_t(1e6) : int64_t(rr)) : 1;
  cellKey c = key(lat, lon);
  const gPlace* best = nullptr;
  double bestD = 0;
  for (int64_t i = -r; i <= r; i++) {
    for (int64_t j = -r; j <= r; j++) {
      // Added in 64 bits, since a saturated key sits at the end of int32_t and would overflow
      // there.
      int64_t a = c.first + i, b = c.second + j;
      if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX) continue;
      const std::vector<uint32_t>* l = cellList({int32_t(a), int32_t(b)});
      if (!l) continue;
      for (uint32_t n : *l) {
        const gPlace& p = places[n];
        if (p.Pop < minPop) continue;
        double d = haversine(lat, lon, double(p.Lat), double(p.Lon));
        // The strict comparison lets the first of equally near places win: lower row, then lower
        // column, then the one added earlier.
        if ((!best || d < bestD) && d <= radius) {
          best = &p;
          bestD = d;
        }
      }
    }
  }
  if (!best) return {};
  return {*best, true, bestD};
}

#ifdef BRINDLEX_TEST_HOOKS
void resetPlacesConfForTest() {
  placesState& s = state();
  std::lock_guard lk(s.mu);
  s.loaded = false;
  s.conf = {};
  s.geodata.clear();
}
#endif

}  // namespace brindlex

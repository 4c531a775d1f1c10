/*
 * Turns tagged map objects into gazetteer entries and finds the outline around a coordinate. Tags
 * go through osmLevel first, and an empty level drops the object from points and shapes alike.
 * Rings joined by joinRings have the form shapeOf expects; it thins them and has osmPointOf make
 * the matching centre point. addOSM then files points by level and shapes into one shared
 * gazetteer, where shapeIndex picks candidates by grid cell before the exact test.
 */
#include "core/places/osm_shapes.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/places/gazetteer.h"

namespace brindlex {

namespace {

constexpr double kShapeCell = 0.02;

const std::string* tag(const osmTags& t, const std::string& k) {
  auto it = t.find(k);
  return it == t.end() ? nullptr : &it->second;
}

// Floors instead of truncating, so -0.01 falls in cell -1 and not in 0. NaN goes to cell 0 and
// huge values are clamped, because converting a double outside the int32_t range is undefined.
int32_t cellOf(double v) {
  double f = std::floor(v / kShapeCell);
  if (!(f == f)) return 0;
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(f);
}
// Without the uint32_t cast on the second half, a negative value would sign-extend over the row
// bits.
uint64_t packKey(cellKey k) { return (uint64_t(uint32_t(k.first)) << 32) | uint32_t(k.second); }

// Go's strconv.Atoi: an optional sign and decimal digits, within 64 bits.
bool parseInt(std::string_view s, int64_t* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string osmLevel(const osmTags& tags) {
  const std::string* name = tag(tags, "name");
  if (!name || name->empty()) return "";
  if (const std::string* p = tag(tags, "place")) {
    static const std::map<std::string, std::string> byPlace{
        {"city", "town"},       {"town", "town"},       {"village", "town"},      {"state", "state"},
        {"region", "state"},    {"province", "state"},  {"country", "country"},   {"suburb", "area"},
        {"quarter", "area"},    {"neighbourhood", "area"}, {"borough", "area"},   {"hamlet", "area"},
        {"locality", "area"},   {"square", "area"},     {"island", "area"},       {"islet", "area"},
    };
    // A place value outside the table does not end the search; the object can still be a poi by a
    // later key.
    if (auto it = byPlace.find(*p); it != byPlace.end()) return it->second;
  }
  static const char* const keys[] = {"amenity", "shop",   "tourism",  "leisure", "historic", "craft",
                                     "office",  "sport",  "natural",  "man_made", "railway", "aeroway"};
  for (const char* k : keys) {
    const std::string* v = tag(tags, k);
    // The first key with a real value decides alone: amenity=bench with tourism=museum gives no
    // level, since amenity is listed earlier.
    if (!v || v->empty() || *v == "no") continue;
    std::string_view key = k;
    if (key == "amenity") {
      static const std::set<std::string> skip{"bench",          "waste_basket",   "parking_space",
                                              "bicycle_parking", "vending_machine", "post_box",
                                              "telephone",      "toilets",        "recycling"};
      return skip.count(*v) ? "" : "poi";
    }
    if (key == "natural") {
      static const std::set<std::string> keep{"peak", "beach", "volcano", "glacier",
                                              "spring", "cave_entrance", "bay", "wood"};
      return keep.count(*v) ? "poi" : "";
    }
    if (key == "railway") return *v == "station" ? "poi" : "";
    if (key == "aeroway") return (*v == "aerodrome" || *v == "terminal") ? "poi" : "";
    return "poi";
  }
  return "";
}

std::pair<osmPoint, bool> osmPointOf(const osmTags& tags, double lat, double lon) {
  std::string level = osmLevel(tags);
  if (level.empty()) return {{}, false};
  int64_t pop = 0;
  if (const std::string* p = tag(tags, "population")) {
    std::string digits;
    for (char c : *p)
      if (c != ',') digits += c;
    // A partial parse such as 12k has already stored 12, so a failure has to reset it.
    if (!parseInt(digits, &pop)) pop = 0;
  }
  if (level == "town" && pop == 0) {
    const std::string* place = tag(tags, "place");
    if (place && *place == "city") pop = 100000;
    else if (place && *place == "town") pop = 10000;
    else if (place && *place == "village") pop = 1000;
  }
  osmPoint pt;
  pt.Level = level;
  pt.P.Name = *tag(tags, "name");
  pt.P.Lat = float(lat);
  pt.P.Lon = float(lon);
  pt.P.Pop = capPop(pop);
  return {std::move(pt), true};
}

shapeResult shapeOf(const osmTags& tags, const std::vector<std::vector<vertex>>& rings) {
  std::string level = osmLevel(tags);
  if (level != "town" && level != "area" && level != "poi") return {};
  gShape s;
  s.Name = *tag(tags, "name");
  s.Level = level;
  double sumLat = 0, sumLon = 0;
  size_t count = 0;
  for (const auto& ring : rings) {
    size_t n = ring.size();
    // A closed triangle already takes four vertices, the first one repeated.
    if (n < 4) continue;
    // Rounds up so that at most 256 vertices remain: 256 give step 1, 257 give step 2 and 129
    // kept. The closing vertex may be skipped, which contains allows for.
    size_t step = (n + 255) / 256;
    std::vector<std::pair<float, float>> thin;
    for (size_t i = 0; i < n; i += step) {
      float x = float(ring[i].first), y = float(ring[i].second);
      if (x < s.Box[0]) s.Box[0] = x;
      if (y < s.Box[1]) s.Box[1] = y;
      if (x > s.Box[2]) s.Box[2] = x;
      if (y > s.Box[3]) s.Box[3] = y;
      sumLon += ring[i].first;
      sumLat += ring[i].second;
      count++;
      thin.emplace_back(x, y);
    }
    s.Rings.push_back(std::move(thin));
  }
  if (count == 0) return {};
  auto [centre, ok] = osmPointOf(tags, sumLat / double(count), sumLon / double(count));
  return {std::move(centre), std::move(s), ok};
}

std::vector<std::vector<vertex>> joinRings(const std::vector<std::vector<vertex>>& segments) {
  std::vector<std::vector<vertex>> out;
  // Pointers into segments, which must stay unchanged until the join ends.
  std::vector<const std::vector<vertex>*> open;
  for (const auto& s : segments) {
    if (s.size() < 2) continue;
    if (s.front() == s.back()) out.push_back(s);
    else open.push_back(&s);
  }
  while (!open.empty()) {
    std::vector<vertex> ring = *open.front();
    open.erase(open.begin());
    while (ring.front() != ring.back()) {
      bool joined = false;
      for (size_t i = 0; i < open.size(); i++) {
        const std::vector<vertex>& s = *open[i];
        if (s.front() == ring.back()) {
          ring.insert(ring.end(), s.begin() + 1, s.end());
        } else if (s.back() == ring.back()) {
          // The piece runs the other way, so it is added backwards without the shared vertex: A-B
          // and C-B give A, B, C.
          ring.insert(ring.end(), s.rbegin() + 1, s.rend());
        } else {
          continue;
        }
        open.erase(open.begin() + long(i));
        joined = true;
        break;
      }
      if (!joined) break;
    }
    // When no piece fits, a straight line closes the gap. A lone two-vertex piece becomes three
    // vertices, too few for shapeOf.
    if (ring.front() != ring.back()) ring.push_back(ring.front());
    out.push_back(std::move(ring));
  }
  return out;
}

bool gShape::contains(double y, double x) const {
  if (x < double(Box[0]) || x > double(Box[2]) || y < double(Box[1]) || y > double(Box[3])) return false;
  for (const auto& ring : Rings) {
    bool in = false;
    size_t n = ring.size();
    // Starting j at the last vertex tests the edge back to the first, even where thinning dropped
    // the closing vertex.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      double xi = ring[i].first, yi = ring[i].second, xj = ring[j].first, yj = ring[j].second;
      // An edge counts only when its ends lie on different sides of y, so horizontal edges never
      // reach the division.
      if ((y < yi) != (y < yj) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    if (in) return true;
  }
  return false;
}

// Size of the box in square degrees, not of the polygon; containing uses it to rank nested shapes.
double gShape::area() const {
  float h = Box[3] - Box[1];
  float w = Box[2] - Box[0];
  return double(h) * double(w);
}

void shapeIndex::add(gShape s) {
  uint32_t n = uint32_t(shapes.size());
  // The cells are computed before the move empties s.
  int32_t r0 = cellOf(double(s.Box[1])), r1 = cellOf(double(s.Box[3]));
  int32_t c0 = cellOf(double(s.Box[0])), c1 = cellOf(double(s.Box[2]));
  shapes.push_back(std::move(s));
  int64_t rows = int64_t(r1) - r0 + 1, cols = int64_t(c1) - c0 + 1;
  if (rows <= 0 || cols <= 0) return;  // the empty box of a shape without vertices
  // A box of 16 by 16 cells still goes into the grid; 17 by 16 goes to big, which containing scans
  // on each call.
  if (rows * cols > 256) {
    big.push_back(n);
    return;
  }
  for (int32_t r = r0; r <= r1; r++)
    for (int32_t c = c0; c <= c1; c++) grid[packKey({r, c})].push_back(n);
}

const std::vector<uint32_t>* shapeIndex::cellList(cellKey k) const {
  auto it = grid.find(packKey(k));
  return it == grid.end() ? nullptr : &it->second;
}

std::pair<gShape, bool> shapeIndex::containing(const std::string& level, double lat, double lon) const {
  const gShape* best = nullptr;
  double bestArea = 0;
  auto visit = [&](const std::vector<uint32_t>& l) {
    for (uint32_t n : l) {
      const gShape& s = shapes[n];
      if (s.Level != level) continue;
      double a = s.area();
      // The cheap area test comes first. An equal box keeps the earlier find, and grid entries are
      // visited before big ones.
      if (best && !(a < bestArea)) continue;
      if (!s.contains(lat, lon)) continue;
      best = &s;
      bestArea = a;
    }
  };
  // One cell is enough, because add lists a grid shape in each cell its box touches.
  if (const auto* l = cellList({cellOf(lat), cellOf(lon)})) visit(*l);
  visit(big);
  if (!best) return {gShape{}, false};
  return {*best, true};
}

shapeIndex newShapeIndex() { return shapeIndex{}; }

placeIndex* osmLevelIndex(const std::string& level) {
  gazetteer& g = theGazetteer();
  if (level == "poi") return &g.pois;
  if (level == "area") return &g.areas;
  if (level == "town") return &g.towns;
  if (level == "state") return &g.states;
  if (level == "country") return &g.countries;
  return nullptr;
}

void addOSM(const std::vector<osmPoint>& points, const std::vector<gShape>& shapes) {
  gazetteer& g = theGazetteer();
  // Points whose level has no index are dropped.
  for (const osmPoint& p : points)
    if (placeIndex* ix = osmLevelIndex(p.Level)) ix->add(p.P);
  for (const gShape& s : shapes) g.shapes.add(s);
}

}  // namespace brindlex

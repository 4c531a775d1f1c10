/*
 * Finds which map extract covers a point and offers the ones not yet on disk. loadGeofabrik
 * streams the region index through indexReader, which keeps a few members and the outlines, then
 * works out how deep each region lies among its parents and caches the list. regionFor picks the
 * most specific region whose outline holds a point, and osmNeeds turns those regions into download
 * offers. Without a readable index, the only offer is the index itself.
 */
#include "core/places/region_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/places/places_conf.h"
#include "core/places/trip_areas.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/scope.h"

namespace brindlex {

namespace {

// Bounds the walk up the parents, so regions that name each other as parent cannot loop forever.
constexpr int kMaxDepth = 10;

// Feeds the parser from the file in large blocks, so the index is never
// held whole in memory.
struct fileSource {
  // Borrowed: loadGeofabrik opens and closes it.
  int fd = -1;
  std::vector<char> buf = std::vector<char>(1 << 20);
  size_t at = 0, len = 0;
  uint64_t total = 0;
  bool eof = false;
  int err = 0;
  // Makes buf[at] readable, reading a new block only when the current one is used up. End of file
  // and a read error both give false and stop further reads; err tells them apart.
  bool fill() {
    if (at < len) return true;
    if (eof) return false;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) {
        eof = true;
        return false;
      }
      at = 0;
      len = size_t(n);
      total += len;
      return true;
    }
  }
};

// Single pass: copies share the position held in the source, so advancing one advances them all.
struct fileIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  fileSource* src = nullptr;  // nullptr: the end
  reference operator*() const { return src->buf[src->at]; }
  fileIter& operator++() {
    src->at++;
    return *this;
  }
  // This test is what refills the buffer, so an iterator must be compared with the end before it
  // is dereferenced.
  bool atEnd() const { return !src || !src->fill(); }
  // Tells only whether both sides are at the end; two unfinished iterators compare equal wherever
  // they are.
  bool operator==(const fileIter& o) const { return atEnd() == o.atEnd(); }
  bool operator!=(const fileIter& o) const { return !(*this == o); }
};

// Ignores case in k only, so want has to be given in lower case: "Parent" matches "parent".
bool keyIs(const std::string& k, std::string_view want) {
  if (k.size() != want.size()) return false;
  for (size_t i = 0; i < k.size(); i++)
    if (std::tolower((unsigned char)k[i]) != want[i]) return false;
  return true;
}

// Coordinates are kept as a flat stream until the feature ends, because
// the geometry's type may come after them.
enum class tok : uint8_t { open, close, num, other };

// Keeps only the members the region list needs; everything else is
// skipped as it streams past.
class indexReader {
 public:
  std::vector<gfRegion> out;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t v) { return number(double(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(double(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return number(v); }
  bool binary(Json::binary_t&) { return scalar(); }
  bool string(Json::string_t& v) {
    if (inCoords()) {
      // A string among coordinates leaves a token that no shape accepts, so finish drops the
      // region.
      toks_.push_back(tok::other);
      pendingKey_.clear();
      return true;
    }
    // The depth test admits only direct members of properties; an "id" in some nested object sits
    // deeper and is ignored.
    if (where_ == at::props && stack_.size() == propsDepth_ + 1) {
      if (keyIs(pendingKey_, "id")) cur_.ID = v;
      else if (keyIs(pendingKey_, "parent")) cur_.Parent = v;
      else if (keyIs(pendingKey_, "name")) cur_.Name = v;
    } else if (where_ == at::urls && stack_.size() == urlsDepth_ + 1 && keyIs(pendingKey_, "pbf")) {
      cur_.PBF = v;
    } else if (where_ == at::geometry && stack_.size() == geomDepth_ + 1 && keyIs(pendingKey_, "type")) {
      type_ = v;
    }
    pendingKey_.clear();
    return true;
  }
  bool key(Json::string_t& k) {
    // Held for the callback of the value that follows. Outside coordinates the value callbacks
    // clear it after use, so later array elements do not inherit it.
    pendingKey_ = k;
    return true;
  }
  bool start_object(std::size_t) {
    if (inCoords()) {
      toks_.push_back(tok::other);
      skip_++;
      stack_.push_back('{');
      return true;
    }
    // The depth outside the new object; its direct members see a stack one larger. The root opens
    // at 0, features at 1, a feature at 2 and its properties at 3, so "id" is read when the stack
    // holds 4.
    size_t d = stack_.size();
    if (where_ == at::feature && d == featDepth_ + 1) {
      if (keyIs(pendingKey_, "properties")) where_ = at::props, propsDepth_ = d;
      else if (keyIs(pendingKey_, "geometry")) where_ = at::geometry, geomDepth_ = d;
    } else if (where_ == at::props && d == propsDepth_ + 1 && keyIs(pendingKey_, "urls")) {
      where_ = at::urls, urlsDepth_ = d;
    } else if (where_ == at::features && d == featsDepth_ + 1) {
      where_ = at::feature, featDepth_ = d;
      // finish may return early and leave the old values in place, so each feature must start from
      // a clean region or it would inherit the last one's ID or type.
      cur_ = gfRegion{};
      type_.clear();
      toks_.clear();
      nums_.clear();
    }
    stack_.push_back('{');
    pendingKey_.clear();
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    // After the pop this equals the depth noted at opening only for the object that set the
    // current state. Unrelated nested objects close deeper and change nothing.
    size_t d = stack_.size();
    if (skip_ > 0) {
      skip_--;
      return true;
    }
    if (where_ == at::urls && d == urlsDepth_) where_ = at::props;
    else if (where_ == at::props && d == propsDepth_) where_ = at::feature;
    else if (where_ == at::geometry && d == geomDepth_) where_ = at::feature;
    else if (where_ == at::feature && d == featDepth_) {
      where_ = at::features;
      finish();
    }
    return true;
  }
  bool start_array(std::size_t) {
    size_t d = stack_.size();
    if (inCoords()) {
      toks_.push_back(tok::open);
    } else if (where_ == at::geometry && d == geomDepth_ + 1 && keyIs(pendingKey_, "coordinates")) {
      // The outermost bracket is recorded too, since the cursor expects it. Clearing first means a
      // repeated coordinates member replaces the earlier one.
      where_ = at::coords, coordsDepth_ = d;
      toks_.clear();
      nums_.clear();
      toks_.push_back(tok::open);
    } else if (where_ == at::top && d == 1 && keyIs(pendingKey_, "features")) {
      where_ = at::features, featsDepth_ = d;
    }
    stack_.push_back('[');
    pendingKey_.clear();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    size_t d = stack_.size();
    if (where_ == at::coords) {
      // Recorded before leaving the state, so that the tokens stay balanced.
      toks_.push_back(tok::close);
      if (d == coordsDepth_) where_ = at::geometry;
    } else if (where_ == at::features && d == featsDepth_) {
      where_ = at::top;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& last, const Exception&) {
    // The parser counts the attempt to read past the last byte as one more position, so a position
    // beyond the file's size means the text was cut short.
    if (last.empty() || pos > fileSize) err = "unexpected EOF";
    else {
      char c = last.back();
      err = c >= 0x20 && c < 0x7f ? std::string("invalid character '") + (c == '\'' ? std::string("\\'") : std::string(1, c)) +
                                        "' in JSON input"
                                  : "invalid character in JSON input";
    }
    return false;
  }

  std::string err;
  uint64_t fileSize = 0;

 private:
  // The states nest as top, features, feature, then either props and urls or geometry and coords.
  // Closing a container steps back one state; unknown members leave the state alone.
  enum class at { top, features, feature, props, urls, geometry, coords };
  at where_ = at::top;
  size_t featsDepth_ = 0, featDepth_ = 0, propsDepth_ = 0, urlsDepth_ = 0, geomDepth_ = 0, coordsDepth_ = 0;
  int skip_ = 0;  // objects inside coordinates
  std::vector<char> stack_;
  std::string pendingKey_;
  gfRegion cur_;
  std::string type_;
  std::vector<tok> toks_;
  std::vector<double> nums_;

  bool inCoords() const { return where_ == at::coords; }
  bool scalar() {
    if (inCoords()) toks_.push_back(tok::other);
    pendingKey_.clear();
    return true;
  }
  // Numbers matter only inside coordinates; elsewhere they are dropped, so a numeric id leaves the
  // region without one.
  bool number(double v) {
    if (inCoords()) {
      toks_.push_back(tok::num);
      nums_.push_back(v);
    }
    pendingKey_.clear();
    return true;
  }

  // Recursive descent over the token stream; false when the shape is wrong.
  struct cursor {
    const std::vector<tok>& t;
    const std::vector<double>& n;
    // i walks the tokens and j the numbers, one number for each num token. [[[1,2],[3,4]]] gives
    // three opens, two nums, close, open, two nums and three closes, with 1 2 3 4 as the numbers.
    size_t i = 0, j = 0;
    bool eat(tok k) {
      if (i < t.size() && t[i] == k) {
        i++;
        return true;
      }
      return false;
    }
    bool peek(tok k) const { return i < t.size() && t[i] == k; }
    bool position(std::array<double, 2>& p) {
      if (!eat(tok::open)) return false;
      int count = 0;
      // Values after the second, such as a height, are passed over, but j must still advance or
      // later points would read the wrong numbers. [2.35,48.8,35] gives 2.35 and 48.8.
      while (peek(tok::num)) {
        if (count < 2) p[count] = n[j];
        j++, i++, count++;
      }
      return count >= 2 && eat(tok::close);
    }
    bool ring(gfRing& r) {
      if (!eat(tok::open)) return false;
      // If the tokens run out, no close is seen but position fails, so the loop still ends.
      // polygon and multi end in the same way.
      while (!peek(tok::close)) {
        std::array<double, 2> p{};
        if (!position(p)) return false;
        r.push_back(p);
      }
      return eat(tok::close);
    }
    bool polygon(gfPolygon& poly) {
      if (!eat(tok::open)) return false;
      while (!peek(tok::close)) {
        gfRing r;
        if (!ring(r)) return false;
        poly.push_back(std::move(r));
      }
      return eat(tok::close);
    }
    bool multi(std::vector<gfPolygon>& polys) {
      if (!eat(tok::open)) return false;
      while (!peek(tok::close)) {
        gfPolygon p;
        if (!polygon(p)) return false;
        polys.push_back(std::move(p));
      }
      return eat(tok::close);
    }
  };

  void finish() {
    std::vector<gfPolygon> polys;
    cursor c{toks_, nums_};
    if (type_ == "Polygon") {
      // A shape counts only if it uses up all the tokens. Types other than the two handled here
      // leave polys empty, which drops the region below.
      gfPolygon p;
      if (c.polygon(p) && c.i == toks_.size()) polys.push_back(std::move(p));
    } else if (type_ == "MultiPolygon") {
      // multi may have added polygons before it failed; clearing them keeps half an outline from
      // being used.
      if (!c.multi(polys) || c.i != toks_.size()) polys.clear();
    }
    toks_.clear();
    nums_.clear();
    if (cur_.ID.empty() || !fetchable(cur_.PBF) || polys.empty()) return;
    // Exact sizes: the outlines stay in memory for the whole run.
    for (auto& poly : polys)
      for (auto& ring : poly) ring.shrink_to_fit();
    polys.shrink_to_fit();
    cur_.polys = std::move(polys);
    for (auto& poly : cur_.polys)
      for (auto& ring : poly)
        for (auto& pt : ring) {
          // The box starts inverted, with minimum 180 and maximum -180 for longitude, so the first
          // point sets all four sides. Points (2,48) and (3,49) give 2, 48, 3, 49.
          cur_.box[0] = std::min(cur_.box[0], pt[0]);
          cur_.box[1] = std::min(cur_.box[1], pt[1]);
          cur_.box[2] = std::max(cur_.box[2], pt[0]);
          cur_.box[3] = std::max(cur_.box[3], pt[1]);
        }
    out.push_back(std::move(cur_));
    cur_ = gfRegion{};
  }
};

// Holds the last list parsed. Replacing it leaves earlier lists alive for callers that still hold
// them.
struct indexCache {
  std::mutex mu;
  std::string path;
  int64_t mtime = 0;
  gfRegions list;
};

indexCache& cache() {
  static indexCache c;
  return c;
}

}  // namespace

std::string gfIndexPath() { return joinPath(osmDir().first, "geofabrik-index-v1.json"); }

Result<gfRegions> loadGeofabrik() {
  std::string path = gfIndexPath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathErrno("stat", path, errno);
  int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto& c = cache();
  // Held through the whole parse, so callers arriving together wait for one result instead of each
  // parsing the file.
  std::lock_guard lk(c.mu);
  // The path is compared as well as the time, because the configured folder can change while the
  // program runs.
  if (c.list && c.path == path && c.mtime == mtime) return c.list;

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathErrno("open", path, errno);
  ScopeExit closer([&] { ::close(fd); });
  fileSource src;
  src.fd = fd;
  indexReader r;
  r.fileSize = uint64_t(st.st_size);
  bool ok = false;
  try {
    // The last argument makes the parse strict: anything but whitespace after the JSON value is an
    // error.
    ok = Json::sax_parse(fileIter{&src}, fileIter{}, &r, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (r.err.empty()) r.err = e.what();
  }
  // Checked before the parse result, because a failed read looks like the end of the file to the
  // parser and would be reported as broken JSON.
  if (src.err) return pathErrno("read", path, src.err);
  if (!ok) return Error("Geofabrik's region list: " + (r.err.empty() ? std::string("invalid JSON") : r.err));

  std::unordered_map<std::string, size_t> byID;
  // If an ID occurs twice, the later entry is the one found as a parent.
  for (size_t i = 0; i < r.out.size(); i++) byID[r.out[i].ID] = i;
  for (auto& reg : r.out) {
    int depth = 0;
    const std::string* parent = &reg.Parent;
    // Counts the ancestors present in the list: a region without a parent gets 0, its child 1 and
    // that child's child 2. A parent missing from the list ends the count.
    while (depth < kMaxDepth) {
      auto it = byID.find(*parent);
      if (parent->empty() || it == byID.end()) break;
      depth++;
      parent = &r.out[it->second].Parent;
    }
    reg.depth = depth;
  }
  // The cache changes only after a complete parse, so a failed load leaves the previous entry as
  // it was.
  c.path = path;
  c.mtime = mtime;
  c.list = std::make_shared<const std::vector<gfRegion>>(std::move(r.out));
  return c.list;
}

// Counts the edges crossed by a ray going right from the point; an odd count means inside. In the
// square from (0,0) to (4,4), the point (1,2) crosses only the edge at x=4 and is inside.
bool inRing(const gfRing& ring, double x, double y) {
  bool inside = false;
  size_t n = ring.size();
  // For an empty ring n - 1 wraps around, but the loop body does not run, so j is not used.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    double xi = ring[i][0], yi = ring[i][1], xj = ring[j][0], yj = ring[j][1];
    // The first test fails for a horizontal edge, so the division by yj - yi is reached only when
    // they differ. Treating one end of each edge as open counts a vertex shared by two edges once.
    if ((y < yi) != (y < yj) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

bool gfRegion::contains(double lat, double lon) const {
  // Spares most points the walk along the outline. The box and the rings put longitude first,
  // while the parameters put latitude first.
  if (lon < box[0] || lon > box[2] || lat < box[1] || lat > box[3]) return false;
  for (auto& poly : polys) {
    if (poly.empty()) continue;
    if (!inRing(poly[0], lon, lat)) continue;
    bool inHole = false;
    // A hole rules out only its own polygon; a later polygon lying within that hole can still
    // contain the point.
    for (size_t h = 1; h < poly.size() && !inHole; h++) inHole = inRing(poly[h], lon, lat);
    if (!inHole) return true;
  }
  return false;
}

// The deepest region wins, then the smaller box: depth 2 beats depth 1 whatever the areas, and at
// equal depth 20 square degrees beats 80. On a full tie the first in the list stays. The result
// points into regions and is valid only while that list lives.
const gfRegion* regionFor(const std::vector<gfRegion>& regions, double lat, double lon) {
  const gfRegion* best = nullptr;
  double bestArea = 0;
  for (auto& r : regions) {
    if (!r.contains(lat, lon)) continue;
    double area = (r.box[3] - r.box[1]) * (r.box[2] - r.box[0]);
    if (!best || r.depth > best->depth || (r.depth == best->depth && area < bestArea)) {
      best = &r;
      bestArea = area;
    }
  }
  return best;
}

std::string regionFile(const gfRegion& r) {
  std::string id = r.ID;
  // A slash in an ID would name a subfolder, which startPlacesFetch refuses; "us/texas" becomes
  // "us_texas-latest.osm.pbf".
  std::replace(id.begin(), id.end(), '/', '_');
  return joinPath(osmDir().first, id + "-latest.osm.pbf");
}

placeDL gfIndexOffer() {
  placeDL d;
  d.Kind = "osmindex";
  d.Name = "Geofabrik's list of OpenStreetMap regions";
  d.URL = geofabrikIndexURL();
  d.File = gfIndexPath();
  d.Bytes = remoteSize(d.URL);
  d.Size = humanSize(d.Bytes);
  return d;
}

// Empty when the source is switched off or there are no points. Each region is offered at most
// once, however many points it holds.
std::vector<placeDL> osmNeeds(const std::vector<gfPoint>& points) {
  std::vector<placeDL> out;
  if (!osmDir().second || points.empty()) return out;
  auto regions = loadGeofabrik();
  if (!regions.ok()) {
    // Taken for any load error, so an index that is present but cannot be parsed is offered again
    // as well. Regions can be planned only once it loads.
    out.push_back(gfIndexOffer());
    return out;
  }
  std::unordered_set<const gfRegion*> handled;
  for (auto& p : points) {
    if (inArea(p.Lat, p.Lon)) continue;
    const gfRegion* r = regionFor(**regions, p.Lat, p.Lon);
    // Marked as handled before the file check, so later points in the same region skip both that
    // check and the remote size query. The pointers stay valid because regions keeps the list
    // alive.
    if (!r || !handled.insert(r).second) continue;
    std::string file = regionFile(*r);
    if (haveFile(file)) continue;
    placeDL d;
    d.Kind = "osm";
    d.ID = r->ID;
    d.Name = "OpenStreetMap: " + r->Name;
    d.URL = r->PBF;
    d.File = file;
    d.Bytes = remoteSize(d.URL);
    d.Size = humanSize(d.Bytes);
    out.push_back(std::move(d));
  }
  // Orders the offers by name instead of by point; equal names keep the order in which they were
  // found.
  std::stable_sort(out.begin(), out.end(), [](const placeDL& a, const placeDL& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace brindlex

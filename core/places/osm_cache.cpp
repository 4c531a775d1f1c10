#include "core/places/osm_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/places/gazetteer.h"
#include "core/places/osm_xml.h"
#include "internal/base/log.h"
#include "internal/base/msgpack.h"

namespace brindlex {

namespace {

constexpr int64_t kCacheVer = 2;
constexpr size_t kCacheBuffer = 4096;  // for writing
constexpr size_t kXMLRead = 1 << 20;

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<int> parses{0};
bool testEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}
#endif

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

template <typename S>
void packCache(mpack::writer<S>& w, const osmCache& c) {
  w.map(5);
  w.str("Ver");
  w.integer(c.Ver);
  w.str("Size");
  w.integer(c.Size);
  w.str("Mod");
  w.integer(c.Mod);
  w.str("Points");
  w.array(uint32_t(c.Points.size()));
  for (const osmPoint& p : c.Points) {
    w.map(2);
    w.str("Level");
    w.str(p.Level);
    w.str("P");
    w.map(6);
    w.str("Name");
    w.str(p.P.Name);
    w.str("Lat");
    w.float32(p.P.Lat);
    w.str("Lon");
    w.float32(p.P.Lon);
    w.str("Pop");
    w.integer(p.P.Pop);
    w.str("CC");
    w.str(p.P.CC);
    w.str("Admin1");
    w.str(p.P.Admin1);
  }
  w.str("Shapes");
  w.array(uint32_t(c.Shapes.size()));
  for (const gShape& s : c.Shapes) {
    w.map(4);
    w.str("Name");
    w.str(s.Name);
    w.str("Level");
    w.str(s.Level);
    w.str("Box");
    w.array(4);
    for (float b : s.Box) w.float32(b);
    w.str("Rings");
    w.array(uint32_t(s.Rings.size()));
    for (const auto& r : s.Rings) {
      w.array(uint32_t(r.size()));
      for (auto [x, y] : r) {
        w.array(2);
        w.float32(x);
        w.float32(y);
      }
    }
  }
}

// The fewest bytes an entry can take in the record's own layout; a count
// that the remaining bytes can't hold is damage, so reserving it stays
// within a small multiple of the file's size.
constexpr size_t kMinPointBytes = 52;
constexpr size_t kMinShapeBytes = 46;
constexpr size_t kVertexBytes = 11;

bool readText(mpack::reader& r, std::string* out) {
  std::string_view v;
  if (!r.str(&v)) return false;
  out->assign(v);
  return true;
}

bool readPoint(mpack::reader& r, osmPoint& p) {
  uint32_t n;
  int64_t pop;
  if (!(r.map(&n) && n == 2 && r.key("Level") && readText(r, &p.Level) && r.key("P") && r.map(&n) && n == 6))
    return false;
  if (!(r.key("Name") && readText(r, &p.P.Name) && r.key("Lat") && r.float32(&p.P.Lat) && r.key("Lon") &&
        r.float32(&p.P.Lon) && r.key("Pop") && r.integer(&pop) && pop >= INT32_MIN && pop <= INT32_MAX))
    return false;
  p.P.Pop = int32_t(pop);
  return r.key("CC") && readText(r, &p.P.CC) && r.key("Admin1") && readText(r, &p.P.Admin1);
}

// Without keep the vertices are only checked: the first pass over a cache.
template <bool keep>
bool readShape(mpack::reader& r, gShape& s) {
  uint32_t n;
  if (!(r.map(&n) && n == 4 && r.key("Name") && readText(r, &s.Name) && r.key("Level") && readText(r, &s.Level)))
    return false;
  if (!(r.key("Box") && r.array(&n) && n == 4)) return false;
  for (float& b : s.Box)
    if (!r.float32(&b)) return false;
  uint32_t rings;
  if (!(r.key("Rings") && r.array(&rings))) return false;
  if (!keep) {
    for (uint32_t i = 0; i < rings; i++)
      if (!r.array(&n, kVertexBytes) || !r.skipFloat32Pairs(n)) return false;
    return true;
  }
  s.Rings.resize(std::min<uint32_t>(rings, 16));
  for (uint32_t i = 0; i < rings; i++) {
    if (i >= s.Rings.size()) s.Rings.emplace_back();
    auto& ring = s.Rings[i];
    if (!r.array(&n, kVertexBytes)) return false;
    ring.resize(n);
    for (auto& [x, y] : ring)
      if (!r.float32Pair(&x, &y)) return false;
  }
  return true;
}

// The record in the order it is written, each point and shape handed to
// the sink as soon as it is read; false when the bytes are anything else.
// A sink has head (Ver, Size, Mod; false stops), points and shapes (the
// counts), point and shape (the entry to fill) and the matching done calls.
template <typename Sink>
bool readCache(std::string_view bytes, Sink& sink) {
  mpack::reader r(bytes);
  uint32_t n;
  int64_t ver, size, mod;
  if (!(r.map(&n) && n == 5 && r.key("Ver") && r.integer(&ver) && r.key("Size") && r.integer(&size) &&
        r.key("Mod") && r.integer(&mod) && sink.head(ver, size, mod)))
    return false;
  if (!(r.key("Points") && r.array(&n, kMinPointBytes))) return false;
  sink.points(n);
  for (uint32_t i = 0; i < n; i++) {
    if (!readPoint(r, sink.point())) return false;
    sink.pointDone();
  }
  if (!(r.key("Shapes") && r.array(&n, kMinShapeBytes))) return false;
  sink.shapes(n);
  for (uint32_t i = 0; i < n; i++) {
    if (!readShape<Sink::keepVertices>(r, sink.shape())) return false;
    sink.shapeDone();
  }
  return r.atEnd();
}

// Collects the record.
struct recordSink {
  static constexpr bool keepVertices = true;
  osmCache& c;
  bool head(int64_t ver, int64_t size, int64_t mod) {
    c.Ver = ver, c.Size = size, c.Mod = mod;
    return true;
  }
  void points(uint32_t n) { c.Points.resize(n), next = 0; }
  osmPoint& point() { return c.Points[next]; }
  void pointDone() { next++; }
  void shapes(uint32_t n) { c.Shapes.resize(n), next = 0; }
  gShape& shape() { return c.Shapes[next]; }
  void shapeDone() { next++; }
  size_t next = 0;
};

// Checks a cache for the extract without keeping anything but how many
// points each level gets, so that a damaged one never reaches the gazetteer.
struct checkSink {
  static constexpr bool keepVertices = false;
  int64_t size, mod;
  std::unordered_map<placeIndex*, size_t> perIndex;
  osmPoint p;
  gShape s;
  bool head(int64_t ver, int64_t sz, int64_t md) { return ver == kCacheVer && sz == size && md == mod; }
  void points(uint32_t) {}
  osmPoint& point() { return p; }
  void pointDone() {
    if (placeIndex* ix = osmLevelIndex(p.Level)) perIndex[ix]++;
  }
  void shapes(uint32_t) {}
  gShape& shape() { return s; }
  void shapeDone() {}
};

// Files every point and shape into the gazetteer as addOSM does, moving
// each in as it is read.
struct gazetteerSink {
  static constexpr bool keepVertices = true;
  osmPoint p;
  gShape s;
  bool head(int64_t, int64_t, int64_t) { return true; }
  void points(uint32_t) {}
  osmPoint& point() { return p; }
  void pointDone() {
    if (placeIndex* ix = osmLevelIndex(p.Level)) ix->add(std::move(p.P));
  }
  void shapes(uint32_t n) { theGazetteer().shapes.shapes.reserve(theGazetteer().shapes.shapes.size() + n); }
  gShape& shape() { return s; }
  void shapeDone() { theGazetteer().shapes.add(std::move(s)); }
};

// Files a valid cache for the extract into the gazetteer; false, with
// nothing filed, for any other bytes.
bool addCached(std::string_view bytes, int64_t size, int64_t mod) {
  checkSink check{size, mod, {}, {}, {}};
  if (!readCache(bytes, check)) return false;
  for (auto [ix, n] : check.perIndex) ix->places.reserve(ix->places.size() + n);
  gazetteerSink add;
  return readCache(bytes, add);
}

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The cache file's bytes, read in one go; nothing when unreadable or empty.
// Read rather than mapped: the cache lies in a user folder, and a file
// shortened in place under a mapping would end the process.
class fileBytes {
 public:
  explicit fileBytes(std::string b) : b_(std::move(b)) {}
  std::string_view view() const { return b_; }

 private:
  std::string b_;
};
std::unique_ptr<fileBytes> readCacheFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  fdCloser c{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::string b(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::read(fd, b.data() + got, b.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  // A file that shrank meanwhile decodes as damaged and is parsed again.
  b.resize(got);
  if (b.empty()) return nullptr;
  return std::make_unique<fileBytes>(std::move(b));
}

// Writes the cache through ".tmp" and renames it over; a failure leaves no
// ".tmp" behind and is not reported, since the next build only parses again.
void writeCache(const std::string& path, const osmCache& c) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  mpack::fdSink sink(fd, kCacheBuffer);
#ifdef BRINDLEX_TEST_HOOKS
  if (testEnv("BRINDLEX_TEST_OSM_CACHE_FAIL")) sink.failAfter(0);
#endif
  mpack::writer w(sink);
  packCache(w, c);
  bool ok = sink.flush();
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

std::string osmCachePath(std::string_view extract) {
  std::string_view p = extract;
  if (endsWith(p, ".pbf")) p.remove_suffix(4);
  if (endsWith(p, ".osm")) p.remove_suffix(4);
  return std::string(p) + ".bdplaces";
}

std::string encodeOSMCache(const osmCache& c) {
  mpack::stringSink b;
  mpack::writer w(b);
  packCache(w, c);
  return std::move(b.out);
}

std::optional<osmCache> decodeOSMCache(std::string_view bytes) {
  osmCache c;
  recordSink sink{c};
  if (!readCache(bytes, sink)) return std::nullopt;
  return c;
}

Status readOSMCached(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathErrno("stat", path, errno);
  int64_t size = int64_t(st.st_size);
  int64_t mod = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  std::string cachePath = osmCachePath(path);

  if (auto bytes = readCacheFile(cachePath)) {
    if (addCached(bytes->view(), size, mod)) return okStatus();
  }

#ifdef BRINDLEX_TEST_HOOKS
  parses++;
  if (testEnv("BRINDLEX_TEST_OSM_LOG")) logf("test: osm parse {}", path);
#endif
  Result<osmData> data = Error("");
  if (endsWith(path, ".pbf")) {
    data = readPBFFile(path);
  } else {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return pathErrno("open", path, errno);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    data = readOSMXML([&](char* buf, size_t n) -> Result<size_t> {
      size_t k = std::fread(buf, 1, std::min(n, kXMLRead), f);
      if (k == 0 && std::ferror(f)) return errnoError(errno ? errno : EIO);
      return k;
    });
  }
  if (!data.ok()) return data.error();
  addOSM(data->points, data->shapes);
  osmCache c{kCacheVer, size, mod, std::move(data->points), std::move(data->shapes)};
  writeCache(cachePath, c);
  return okStatus();
}

#ifdef BRINDLEX_TEST_HOOKS
int osmParsesForTest() { return parses.load(); }
#endif

}  // namespace brindlex

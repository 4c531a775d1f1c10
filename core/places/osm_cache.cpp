#include "core/places/osm_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/places/osm_xml.h"
#include "internal/base/log.h"
#include "internal/base/msgpack.h"

namespace brindlex {

namespace {

constexpr int64_t kCacheVer = 2;
constexpr size_t kCacheBuffer = 4096;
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
void packStr(msgpack::packer<S>& pk, std::string_view s) {
  pk.pack_str(uint32_t(s.size()));
  pk.pack_str_body(s.data(), uint32_t(s.size()));
}

template <typename S>
void packCache(S& out, msgpack::packer<S>& pk, const osmCache& c) {
  auto pf = [&](float f) { mpack::packFloat32(out, f); };
  pk.pack_map(5);
  packStr(pk, "Ver");
  pk.pack(c.Ver);
  packStr(pk, "Size");
  pk.pack(c.Size);
  packStr(pk, "Mod");
  pk.pack(c.Mod);
  packStr(pk, "Points");
  pk.pack_array(uint32_t(c.Points.size()));
  for (const osmPoint& p : c.Points) {
    pk.pack_map(2);
    packStr(pk, "Level");
    packStr(pk, p.Level);
    packStr(pk, "P");
    pk.pack_map(6);
    packStr(pk, "Name");
    packStr(pk, p.P.Name);
    packStr(pk, "Lat");
    pf(p.P.Lat);
    packStr(pk, "Lon");
    pf(p.P.Lon);
    packStr(pk, "Pop");
    pk.pack(p.P.Pop);
    packStr(pk, "CC");
    packStr(pk, p.P.CC);
    packStr(pk, "Admin1");
    packStr(pk, p.P.Admin1);
  }
  packStr(pk, "Shapes");
  pk.pack_array(uint32_t(c.Shapes.size()));
  for (const gShape& s : c.Shapes) {
    pk.pack_map(4);
    packStr(pk, "Name");
    packStr(pk, s.Name);
    packStr(pk, "Level");
    packStr(pk, s.Level);
    packStr(pk, "Box");
    pk.pack_array(4);
    for (float b : s.Box) pf(b);
    packStr(pk, "Rings");
    pk.pack_array(uint32_t(s.Rings.size()));
    for (const auto& r : s.Rings) {
      pk.pack_array(uint32_t(r.size()));
      for (auto [x, y] : r) {
        pk.pack_array(2);
        pf(x);
        pf(y);
      }
    }
  }
}

// Fills an osmCache from the stream of a document, checking its shape as it
// comes: every field present once, of its type, and nothing else.
class cacheReader : public mpack::handler {
 public:
  explicit cacheReader(osmCache& c, size_t bytes) : c_(c), bytes_(bytes) {}

  bool complete() const { return top_ == 0x1f && depth_ == 0; }

  bool key(std::string_view k) override {
    key_[depth_ - 1] = k;
    return true;
  }

  bool mapStart(uint32_t) override {
    if (depth_ == 0) return push(Map);
    if (depth_ == 2 && in(1, "Points")) return push(Map), c_.Points.emplace_back(), mask_ = 0, true;
    if (depth_ == 2 && in(1, "Shapes")) return push(Map), c_.Shapes.emplace_back(), mask_ = 0, true;
    if (depth_ == 3 && in(1, "Points") && key_[2] == "P") return push(Map);
    return false;
  }
  bool mapEnd() override {
    depth_--;
    if (depth_ == 2 && in(1, "Points")) return mask_ == 0x7f;
    if (depth_ == 2 && in(1, "Shapes")) return mask_ == 0xf;
    return true;
  }

  bool arrayStart(uint32_t n) override {
    if (depth_ == 5) return n == 2 && push(Array);  // a vertex: only rings are this deep
    // Reserve no more than the bytes could hold, whatever the count says.
    size_t cap = std::min<size_t>(n, bytes_ / 8);
    if (depth_ == 1 && key_[0] == "Points") return once(1 << 3) && (c_.Points.reserve(cap), push(Array));
    if (depth_ == 1 && key_[0] == "Shapes") return once(1 << 4) && (c_.Shapes.reserve(cap), push(Array));
    if (depth_ == 3 && in(1, "Shapes") && key_[2] == "Box") return n == 4 && shapeField(2) && push(Array);
    if (depth_ == 3 && in(1, "Shapes") && key_[2] == "Rings") return shapeField(3) && push(Array);
    if (depth_ == 4 && in(1, "Shapes") && key_[2] == "Rings")
      return c_.Shapes.back().Rings.emplace_back().reserve(std::min<size_t>(n, 1024)), push(Array);
    return false;
  }
  bool arrayEnd() override {
    depth_--;
    if (depth_ == 3 && key_[2] == "Box") return index_[3] == 4;
    if (depth_ == 5) return index_[5] == 2;
    return true;
  }

  bool value(const mpack::scalar& v) override {
    // Vertices first, the bulk of a cache; only a ring's pairs are this deep.
    if (depth_ == 6) {
      auto& ring = c_.Shapes.back().Rings.back();
      if (index_[5] == 0) return ring.emplace_back(), index_[5]++, asFloat(v, &ring.back().first);
      return index_[5] == 1 && (index_[5]++, asFloat(v, &ring.back().second));
    }
    if (depth_ == 1) {
      int64_t* dst = key_[0] == "Ver" ? &c_.Ver : key_[0] == "Size" ? &c_.Size : key_[0] == "Mod" ? &c_.Mod : nullptr;
      int bit = key_[0] == "Ver" ? 0 : key_[0] == "Size" ? 1 : 2;
      return dst && once(1 << bit) && asInt(v, dst);
    }
    if (depth_ == 3 && in(1, "Points") && key_[2] == "Level") return field(0) && asStr(v, &c_.Points.back().Level);
    if (depth_ == 4 && in(1, "Points") && key_[2] == "P") {
      gPlace& p = c_.Points.back().P;
      std::string_view k = key_[3];
      if (k == "Name") return field(1) && asStr(v, &p.Name);
      if (k == "Lat") return field(2) && asFloat(v, &p.Lat);
      if (k == "Lon") return field(3) && asFloat(v, &p.Lon);
      if (k == "CC") return field(5) && asStr(v, &p.CC);
      if (k == "Admin1") return field(6) && asStr(v, &p.Admin1);
      int64_t pop;
      if (k == "Pop") return field(4) && asInt(v, &pop) && pop >= INT32_MIN && pop <= INT32_MAX && (p.Pop = int32_t(pop), true);
      return false;
    }
    if (depth_ == 3 && in(1, "Shapes")) {
      gShape& s = c_.Shapes.back();
      if (key_[2] == "Name") return shapeField(0) && asStr(v, &s.Name);
      if (key_[2] == "Level") return shapeField(1) && asStr(v, &s.Level);
      return false;
    }
    if (depth_ == 4 && in(1, "Shapes") && key_[2] == "Box") {
      return index_[3] < 4 && asFloat(v, &c_.Shapes.back().Box[index_[3]++]);
    }
    return false;
  }

 private:
  enum kind { Map, Array };
  bool push(kind) {
    if (depth_ >= kDepth) return false;
    key_[depth_] = {};
    index_[depth_] = 0;
    depth_++;
    return true;
  }
  bool in(int level, std::string_view k) const { return key_[level - 1] == k; }
  bool once(int bit) {
    if (top_ & bit) return false;
    top_ |= bit;
    return true;
  }
  bool field(int bit) {
    if (mask_ & (1 << bit)) return false;
    mask_ |= 1 << bit;
    return true;
  }
  bool shapeField(int bit) { return field(bit); }
  static bool asInt(const mpack::scalar& v, int64_t* out) {
    if (v.k == mpack::scalar::Int) return *out = v.i, true;
    if (v.k == mpack::scalar::Uint && v.u <= uint64_t(INT64_MAX)) return *out = int64_t(v.u), true;
    return false;
  }
  static bool asFloat(const mpack::scalar& v, float* out) {
    if (v.k != mpack::scalar::Float32) return false;
    *out = float(v.f);
    return true;
  }
  static bool asStr(const mpack::scalar& v, std::string* out) {
    if (v.k != mpack::scalar::Str) return false;
    out->assign(v.s);
    return true;
  }

  static constexpr int kDepth = 6;
  osmCache& c_;
  size_t bytes_;
  int depth_ = 0;
  std::string_view key_[kDepth];
  uint32_t index_[kDepth] = {};
  int top_ = 0;   // Ver, Size, Mod, Points, Shapes seen
  int mask_ = 0;  // the fields of the current point or shape
};

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The cache file's bytes, read through a small buffer; nothing when unreadable.
std::optional<std::string> readCacheFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  fdCloser c{fd};
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[kCacheBuffer];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, size_t(n));
  }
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
  msgpack::packer<mpack::fdSink> pk(sink);
  packCache(sink, pk, c);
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
  msgpack::sbuffer b;
  msgpack::packer<msgpack::sbuffer> pk(b);
  packCache(b, pk, c);
  return std::string(b.data(), b.size());
}

std::optional<osmCache> decodeOSMCache(std::string_view bytes) {
  osmCache c;
  c.Ver = 0;
  cacheReader r(c, bytes.size());
  if (!mpack::read(bytes, r).ok() || !r.complete()) return std::nullopt;
  return c;
}

Status readOSMCached(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathErrno("stat", path, errno);
  int64_t size = int64_t(st.st_size);
  int64_t mod = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  std::string cachePath = osmCachePath(path);

  if (auto bytes = readCacheFile(cachePath)) {
    if (auto c = decodeOSMCache(*bytes); c && c->Ver == kCacheVer && c->Size == size && c->Mod == mod) {
      addOSM(c->Points, c->Shapes);
      return okStatus();
    }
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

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

bool getInt32(const msgpack::object* o, int32_t* v) {
  int64_t w;
  if (!mpack::getInt(o, &w) || w < INT32_MIN || w > INT32_MAX) return false;
  *v = int32_t(w);
  return true;
}

bool decodePoint(const msgpack::object& o, osmPoint* p) {
  const msgpack::object* pl = mpack::field(o, "P");
  return mpack::getString(mpack::field(o, "Level"), &p->Level) && pl &&
         mpack::getString(mpack::field(*pl, "Name"), &p->P.Name) &&
         mpack::getFloat32(mpack::field(*pl, "Lat"), &p->P.Lat) &&
         mpack::getFloat32(mpack::field(*pl, "Lon"), &p->P.Lon) && getInt32(mpack::field(*pl, "Pop"), &p->P.Pop) &&
         mpack::getString(mpack::field(*pl, "CC"), &p->P.CC) &&
         mpack::getString(mpack::field(*pl, "Admin1"), &p->P.Admin1);
}

bool decodeShape(const msgpack::object& o, gShape* s) {
  if (!mpack::getString(mpack::field(o, "Name"), &s->Name) || !mpack::getString(mpack::field(o, "Level"), &s->Level))
    return false;
  const msgpack::object_array* box = mpack::getArray(mpack::field(o, "Box"));
  if (!box || box->size != 4) return false;
  for (uint32_t i = 0; i < 4; i++)
    if (!mpack::getFloat32(&box->ptr[i], &s->Box[i])) return false;
  const msgpack::object_array* rings = mpack::getArray(mpack::field(o, "Rings"));
  if (!rings) return false;
  s->Rings.resize(rings->size);
  for (uint32_t i = 0; i < rings->size; i++) {
    const msgpack::object_array* r = mpack::getArray(&rings->ptr[i]);
    if (!r) return false;
    auto& out = s->Rings[i];
    out.resize(r->size);
    for (uint32_t j = 0; j < r->size; j++) {
      const msgpack::object_array* v = mpack::getArray(&r->ptr[j]);
      if (!v || v->size != 2 || !mpack::getFloat32(&v->ptr[0], &out[j].first) ||
          !mpack::getFloat32(&v->ptr[1], &out[j].second))
        return false;
    }
  }
  return true;
}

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
  auto d = mpack::decode(bytes);
  if (!d.ok()) return std::nullopt;
  const msgpack::object& r = d->root();
  osmCache c;
  if (!mpack::getInt(mpack::field(r, "Ver"), &c.Ver) || !mpack::getInt(mpack::field(r, "Size"), &c.Size) ||
      !mpack::getInt(mpack::field(r, "Mod"), &c.Mod))
    return std::nullopt;
  const msgpack::object_array* pts = mpack::getArray(mpack::field(r, "Points"));
  const msgpack::object_array* shs = mpack::getArray(mpack::field(r, "Shapes"));
  if (!pts || !shs) return std::nullopt;
  c.Points.resize(pts->size);
  for (uint32_t i = 0; i < pts->size; i++)
    if (!decodePoint(pts->ptr[i], &c.Points[i])) return std::nullopt;
  c.Shapes.resize(shs->size);
  for (uint32_t i = 0; i < shs->size; i++)
    if (!decodeShape(shs->ptr[i], &c.Shapes[i])) return std::nullopt;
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

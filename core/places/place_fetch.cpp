/*
 * Fetches place data over HTTPS from a short list of hosts and puts it in place as finished files.
 * fetchable decides which addresses are allowed, both for the address fetchOne starts from and for
 * each redirect placesClient follows. fetchOne streams an offer into a ".part" file, checks it and
 * renames it, then unpacks the city list or registers an area. geoNamesNeeds builds offers for the
 * GeoNames files not yet on disk, with sizes from remoteSize. The state shared between calls is
 * the size cache, guarded by sizeMu, and two atomic limits.
 */
#include "core/places/place_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "core/frame/addresses.h"
#include "core/places/places_conf.h"
#include "core/places/trip_areas.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/scope.h"
#include "internal/zip/reader.h"

namespace brindlex {

namespace {

using namespace std::chrono_literals;

// Incoming data is gathered to this size before it is written, so progress is reported in steps of
// 1 MiB plus a shorter last one.
constexpr int64_t kBlock = 1048576;
constexpr const char* kRedirectedOff = "place names: redirected off GeoNames, Geofabrik or Overpass";

std::atomic<int64_t> stallMs{10 * 60 * 1000};
std::atomic<uint64_t> unzipLimit{1073741824};

struct sizeEntry {
  int64_t size;
  int64_t at;  // Unix seconds
};
// Guards sizeCache. It is not held during a request, so a slow server does not block other
// lookups.
std::mutex sizeMu;
std::map<std::string, sizeEntry> sizeCache;

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The parts of an address that the allow-list looks at.
struct urlParts {
  std::string scheme, hostPort, rawPath, path;
};

// Splits an address with curl's own parser. The path is kept both as written and percent-decoded,
// because fetchable has to look at both.
std::optional<urlParts> parseURL(const std::string& address) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  ScopeExit free([u] { curl_url_cleanup(u); });
  // As is: curl would otherwise fold "a/../b" away before we see it.
  if (curl_url_set(u, CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto get = [&](CURLUPart part, unsigned flags, std::string* out) {
    char* s = nullptr;
    CURLUcode rc = curl_url_get(u, part, &s, flags);
    if (rc != CURLUE_OK) return rc;
    *out = s;
    // curl allocates the string it returns, so it is copied and then released here.
    curl_free(s);
    return rc;
  };
  urlParts p;
  std::string port;
  if (get(CURLUPART_SCHEME, 0, &p.scheme) != CURLUE_OK) return std::nullopt;
  if (get(CURLUPART_HOST, 0, &p.hostPort) != CURLUE_OK) return std::nullopt;
  // With no flags set, curl reports a port only when the address names one. "host" and "host:443"
  // therefore stay different, and fetchable compares them exactly.
  if (get(CURLUPART_PORT, 0, &port) == CURLUE_OK && !port.empty()) p.hostPort += ":" + port;
  if (get(CURLUPART_PATH, 0, &p.rawPath) != CURLUE_OK) return std::nullopt;
  if (get(CURLUPART_PATH, CURLU_URLDECODE, &p.path) != CURLUE_OK) return std::nullopt;
  return p;
}

// Deletes the partial file and passes the error through, so a failing step can do both in one
// return. The error is built before the call, so unlink can't disturb the errno it was made from.
Error removePart(const std::string& part, Error e) {
  ::unlink(part.c_str());
  return e;
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
void setPlacesStallForTest(std::chrono::milliseconds d) { stallMs = d.count(); }
void setUnzipLimitForTest(uint64_t bytes) { unzipLimit = bytes; }
void resetSizeCacheForTest() {
  std::lock_guard lk(sizeMu);
  sizeCache.clear();
}
#endif

// id is left out when empty, while bytes is always written and is -1 when the size is unknown.
Json placeDLJson(const placeDL& d) {
  Json j;
  j["kind"] = d.Kind;
  if (!d.ID.empty()) j["id"] = d.ID;
  j["name"] = d.Name;
  j["url"] = d.URL;
  j["file"] = d.File;
  j["bytes"] = d.Bytes;
  j["size"] = d.Size;
  j["box"] = Json::array({d.Box[0], d.Box[1], d.Box[2], d.Box[3]});
  return j;
}

const std::vector<std::string>& geoNamesFiles() {
  static const std::vector<std::string> files{"cities500.zip", "admin1CodesASCII.txt", "countryInfo.txt"};
  return files;
}

std::string geoNamesURL(const std::string& file) { return "https://" + geoNamesHost() + "/export/dump/" + file; }
std::string geofabrikIndexURL() { return "https://" + geofabrikHost() + "/index-v1.json"; }
std::string overpassURL() { return "https://" + overpassHost() + "/api/interpreter"; }

bool fetchable(const std::string& address) {
  auto u = parseURL(address);
  if (!u) return false;
  if (asciiLower(u->scheme) != "https") return false;
  // Both forms are searched: "/export/%2e%2e/x" has no ".." as written but does once decoded.
  if (u->rawPath.find("..") != std::string::npos || u->path.find("..") != std::string::npos) return false;
  // Any other path is allowed on these two hosts, while the Overpass host is limited to its query
  // address.
  if (u->hostPort == geoNamesHost() || u->hostPort == geofabrikHost()) return true;
  return u->hostPort == overpassHost() && u->path == "/api/interpreter";
}

httpc::Client placesClient() {
  httpc::Options o;
  // Longer than the 300 s that overpassQuery allows the service for a query, since an answer may
  // not begin until the query has run.
  o.headerLimit = 360s;
  o.stallLimit = std::chrono::milliseconds(stallMs.load());
  o.extraCA = extraCAFile();
  // Each hop is checked against the same list as the first address, so a redirect can't lead to
  // another host; a sixth one is refused.
  o.onRedirect = [](const std::string& next, int made) -> Status {
    if (made > 5 || !fetchable(next)) return Error(kRedirectedOff);
    return okStatus();
  };
  return httpc::Client(std::move(o));
}

// Asks for a file's length with a HEAD request and remembers it for a day. It returns -1 when the
// length can't be learned, and that is not cached, so the next call asks again. Two threads may
// ask for the same address at once; the later answer is kept.
int64_t remoteSize(const std::string& address) {
  {
    std::lock_guard lk(sizeMu);
    if (auto it = sizeCache.find(address); it != sizeCache.end() && nowUnix() - it->second.at < 86400)
      return it->second.size;
  }
  auto r = placesClient().send({"HEAD", address, "", {}, 30s});
  int64_t size = -1;
  if (r.ok() && r->status == 200) size = r->contentLength();
  if (size >= 0) {
    std::lock_guard lk(sizeMu);
    sizeCache[address] = {size, nowUnix()};
  }
  return size;
}

std::string humanSize(int64_t n) {
  if (n < 0) return "size unknown";
  // Kilobytes are rounded up, so a single byte shows as 1 KB and 24800 bytes as 25 KB.
  if (n < 1048576) return fmt::format("{} KB", (n + 1023) / 1024);
  if (n >= 1073741824) return fmt::format("{:.1f} GB", double(n) / 1073741824);
  return fmt::format("{:.0f} MB", double(n) / 1048576);
}

// An empty file counts as missing, so it is fetched again.
bool haveFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Lists what is still to be downloaded, or nothing when the GeoNames directory is switched off.
// Each missing file may cost a HEAD request of up to 30 s, so the call can block.
std::vector<placeDL> geoNamesNeeds() {
  auto [dir, on] = geoNamesDir();
  std::vector<placeDL> out;
  if (!on) return out;
  for (const std::string& name : geoNamesFiles()) {
    // The unpacked list serves in place of its archive, so a deleted zip is not fetched again.
    bool have = haveFile(joinPath(dir, name)) ||
                (name == "cities500.zip" && haveFile(joinPath(dir, "cities500.txt")));
    if (have) continue;
    placeDL d;
    d.Kind = "geonames";
    d.Name = "GeoNames " + name;
    d.URL = geoNamesURL(name);
    d.File = joinPath(dir, name);
    d.Bytes = remoteSize(d.URL);
    d.Size = humanSize(d.Bytes);
    out.push_back(std::move(d));
  }
  return out;
}

Status fetchOne(const Context& ctx, const progressFn& progress, const placeDL& offer) {
  if (!fetchable(offer.URL)) return Error(offer.URL + ": not a GeoNames or Geofabrik address");
  if (haveFile(offer.File)) return okStatus();
  if (auto s = makeDirs(dirName(offer.File), 0755); !s) return s;
  // The target name appears only once the data is complete. The partial file lies in the same
  // directory, so the rename stays on one filesystem and replaces the name in one step.
  std::string part = offer.File + ".part";
  int fd = -1;
  int64_t announced = -1, received = 0;
  std::string block;
  auto writeBlock = [&]() -> Status {
    size_t off = 0;
    while (off < block.size()) {
      // write may take fewer bytes than offered, so the loop goes on from where it stopped.
      ssize_t w = ::write(fd, block.data() + off, block.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return pathErrno("write", part, errno);
      }
      off += size_t(w);
    }
    int64_t n = int64_t(block.size());
    block.clear();
    if (progress) progress(n);
    return okStatus();
  };
  // Separates a local disk failure from a broken transfer. Both end the stream with an error, but
  // only the second may be reported as incomplete.
  bool sinkFailed = false;
  auto reply = placesClient().stream(
      {"GET", offer.URL, "", {{"User-Agent", placesUserAgent()}}, 0ms},
      [&](const httpc::Reply& r) -> Status {
        // The status is checked before the file is opened, so an error page never reaches the
        // disk.
        if (r.status != 200) return Error(offer.URL + ": " + r.statusLine());
        announced = r.contentLength();
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
          sinkFailed = true;
          return pathErrno("open", part, errno);
        }
        block.reserve(kBlock);
        return okStatus();
      },
      [&](std::string_view data) -> Status {
        received += int64_t(data.size());
        while (!data.empty()) {
          // Takes only what fits: with 1000000 bytes held, a piece of 100000 gives 48576 to fill
          // the block, which is written, and the other 51424 start the next one.
          size_t n = std::min(data.size(), size_t(kBlock) - block.size());
          block.append(data.substr(0, n));
          data.remove_prefix(n);
          if (block.size() == size_t(kBlock)) {
            if (auto s = writeBlock(); !s) {
              sinkFailed = true;
              return s;
            }
          }
        }
        return okStatus();
      },
      ctx);
  // No file was opened, so there is nothing to delete.
  if (fd < 0) return reply.ok() ? Error(part + ": not created") : reply.error();
  ScopeExit closeFd([&fd] {
    if (fd >= 0) ::close(fd);
  });
  if (!reply.ok()) {
    const Error& e = reply.error();
    // A body that ends before its announced length is incomplete, not a
    // network failure of its own (curl reports it as a transfer error).
    if (!sinkFailed && !e.is(ErrKind::Timeout) && !e.is(ErrKind::Canceled) && announced > 0 && received < announced)
      return removePart(part, errorf("{}: incomplete ({} of {} bytes)", offer.Name, received, announced));
    return removePart(part, e);
  }
  // What is left over is less than a full block and has not been written yet.
  if (!block.empty()) {
    if (auto s = writeBlock(); !s) return removePart(part, s.error());
  }
  // The data is flushed before the rename, so a crash can't leave the final name on a file whose
  // contents were never stored.
  if (::fsync(fd) != 0) return removePart(part, pathErrno("sync", part, errno));
  int c = ::close(fd);
  // Marks the descriptor as closed so that closeFd does not close it a second time.
  fd = -1;
  if (c != 0) return removePart(part, pathErrno("close", part, errno));
  if (offer.Kind == "area" && received < 200)
    return removePart(part, Error(offer.Name + ": Overpass sent nothing; try again later"));
  // An announced length of 0 or -1 skips this test, as there is then nothing to compare with.
  if (announced > 0 && received != announced)
    return removePart(part, errorf("{}: incomplete ({} of {} bytes)", offer.Name, received, announced));
  if (::rename(part.c_str(), offer.File.c_str()) != 0) return pathErrno("rename", part, errno);
  if (offer.File.size() >= 13 && offer.File.compare(offer.File.size() - 13, 13, "cities500.zip") == 0)
    return unzipOne(offer.File, "cities500.txt");
  if (offer.Kind == "area") {
    std::string name = offer.Name;
    // 15 is the length of the prefix areaOffer puts before the name.
    if (name.rfind("OpenStreetMap: ", 0) == 0) name = name.substr(15);
    return addArea(baseName(offer.File), name, offer.Box);
  }
  return okStatus();
}

// Unpacks one entry into the archive's own directory. The archive is mapped and the entry
// streamed, so neither is copied into memory whole; as in fetchOne, a ".part" file takes the data
// until it is complete.
Status unzipOne(const std::string& zipPath, const std::string& entry) {
  int zfd = ::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (zfd < 0) return pathErrno("open", zipPath, errno);
  ScopeExit closeZip([zfd] { ::close(zfd); });
  struct stat st;
  if (::fstat(zfd, &st) != 0) return pathErrno("stat", zipPath, errno);
  void* map = nullptr;
  // mmap refuses a length of zero, so an empty file is passed on as an empty view.
  if (st.st_size > 0) {
    map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, zfd, 0);
    if (map == MAP_FAILED) return pathErrno("mmap", zipPath, errno);
  }
  // bytes points into the mapping, which therefore has to last until the function returns.
  ScopeExit unmap([map, &st] {
    if (map) ::munmap(map, size_t(st.st_size));
  });
  std::string_view bytes(static_cast<const char*>(map), map ? size_t(st.st_size) : 0);
  auto ar = zip::Archive::open(bytes);
  if (!ar.ok()) return Error(zipPath + ": " + ar.error().message(), ar.error());
  const zip::Entry* e = ar->find(entry);
  if (!e) return Error(zipPath + ": no " + entry);
  // A cut entry would stand in place of the whole file for good.
  Error tooLarge(zipPath + ": " + entry + " is larger than 1 GiB");
  uint64_t cap = unzipLimit.load();
  // The size stated in the archive is tested before a file is created; the bytes that really come
  // out are counted again below, as the two may differ.
  if (e->size > cap) return tooLarge;
  std::string out = joinPath(dirName(zipPath), entry);
  std::string part = out + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return pathErrno("open", part, errno);
  uint64_t copied = 0;
  Status copy = ar->stream(*e, cap, [&](std::string_view data) -> Status {
    copied += data.size();
    if (copied > cap) return tooLarge;
    while (!data.empty()) {
      ssize_t w = ::write(fd, data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return pathErrno("write", part, errno);
      }
      data.remove_prefix(size_t(w));
    }
    return okStatus();
  });
  // Closed before either result is looked at, so the descriptor is released on success and failure
  // alike. A copy error is reported ahead of a close error.
  int c = ::close(fd);
  if (!copy) return removePart(part, copy.error());
  if (c != 0) return removePart(part, pathErrno("close", part, errno));
  if (::rename(part.c_str(), out.c_str()) != 0) return pathErrno("rename", part, errno);
  return okStatus();
}

}  // namespace brindlex

// The process-wide Meta cache: one entry per file state (path, modification
// time, size), added and never removed, so a changed file is simply read again
// under its new key.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/frame/threads.h"
#include "core/media/exif_dirs.h"
#include "core/media/formats.h"
#include "core/media/media_stat.h"
#include "core/media/meta.h"

namespace brindlex {

namespace {

struct metaCache {
  // Lookups far outnumber additions (every listing asks for every photo), so
  // readers share the lock.
  std::shared_mutex mu;
  std::unordered_map<std::string, Meta> byKey;
};

metaCache& cache() {
  static metaCache* c = new metaCache;  // lives until the process ends
  return *c;
}

std::optional<std::string> keyOf(const std::string& path) {
  auto st = statMedia(path);
  if (!st) return std::nullopt;
  return metaKey(path, st->modTimeNs, st->size);
}

Meta readMeta(const std::string& path) {
  const Format* row = formatOf(path);
  if (!row || !row->Meta) return {};
  auto got = row->Meta(path);
  Meta m = got ? std::move(*got) : Meta{};
  bool pictures = row->Kind == Kind::Photo || row->Kind == Kind::RAW;
  if (pictures && m.Lat == 0 && m.Lon == 0) {
    exifDirs d = readExifDirs(path);
    auto lat = d.gpsCoord(2, 1), lon = d.gpsCoord(4, 3);
    if (lat && lon) {
      m.Lat = *lat;
      m.Lon = *lon;
      m.Geo = "gps";
    }
  }
  return m;
}

}  // namespace

std::string metaKey(const std::string& path, int64_t modTimeNs, int64_t size) {
  return fmt::format("{}|{}|{}", path, modTimeNs, size);
}

Meta metaFor(const std::string& path) {
  auto key = keyOf(path);
  if (!key) return {};
  metaCache& c = cache();
  {
    std::shared_lock lock(c.mu);
    auto it = c.byKey.find(*key);
    if (it != c.byKey.end()) return it->second;
  }
  Meta m = readMeta(path);
  std::unique_lock lock(c.mu);
  c.byKey.try_emplace(std::move(*key), m);
  return m;
}

std::optional<Meta> cachedMeta(const std::string& path) {
  auto key = keyOf(path);
  if (!key) return std::nullopt;
  metaCache& c = cache();
  std::shared_lock lock(c.mu);
  auto it = c.byKey.find(*key);
  if (it == c.byKey.end()) return std::nullopt;
  return it->second;
}

std::vector<Meta> fillMeta(const std::vector<std::string>& paths) {
  std::vector<Meta> out(paths.size());
  if (paths.empty()) return out;
  // The pool is sized when the pass starts, so a change of the core share
  // holds from the next pass.
  size_t workers = std::min(paths.size(), size_t(allowedThreads()));
  // Each worker takes the next index as it comes free, one at a time.
  std::atomic<size_t> next{0};
  auto work = [&] {
    poolWorker busy(Pool::Meta);
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = metaFor(paths[i]);
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (size_t w = 1; w < workers; w++) pool.emplace_back(work);
    work();  // the calling thread is one of the workers
  }
  return out;
}

}  // namespace brindlex

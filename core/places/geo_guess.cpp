/*
 * Keeps a folder's guessed photo positions in a JSON file and serves them from a process-wide
 * cache. A read goes from stat to cache lookup to decode and hands out a shared immutable map; a
 * write replaces the file first and drops its cache entry afterwards. One mutex guards the cache,
 * and listed items get their guess through the same read path.
 */
#include "core/places/geo_guess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "core/library/item.h"
#include "core/library/metadata_dir.h"
#include "internal/base/files.h"

namespace brindlex {

namespace {

// A file's modification time alone would serve a file rewritten within the
// file system's time granularity stale; the size goes into the key too.
struct geoEntry {
  int64_t mtimeNs = 0;
  int64_t size = 0;
  std::shared_ptr<const geoGuesses> guesses;
};

struct geoCache {
  std::mutex mu;  // held while a file is read and decoded
  std::unordered_map<std::string, geoEntry> byPath;
};
// Allocated once and never freed, so code still running during static destruction can use it.
geoCache& cache() {
  static geoCache& c = *new geoCache;
  return c;
}

bool guessFromJson(const Json& j, geoGuess* g) {
  if (!j.is_object()) return false;
  JsonReader r(j);
  // A missing key keeps the field's default, so {} is accepted as a guess at 0, 0; a value of the
  // wrong type makes the reader fail.
  r.f64("lat", &g->Lat).f64("lon", &g->Lon).str("from", &g->From).i64("dt", &g->DT).str("how", &g->How).str("at", &g->At);
  return r.ok();
}

std::shared_ptr<const geoGuesses> decode(const std::string& data) {
  auto out = std::make_shared<geoGuesses>();
  auto j = jsonDecode(data);
  if (!j.ok() || !j->is_object()) return out;
  for (auto& [stem, v] : j->items()) {
    geoGuess g;
    if (guessFromJson(v, &g)) (*out)[stem] = std::move(g);
  }
  return out;
}

}  // namespace

Json geoGuessJson(const geoGuess& g) {
  Json j = Json::object();
  j["lat"] = g.Lat;
  j["lon"] = g.Lon;
  j["from"] = g.From;
  j["dt"] = g.DT;
  j["how"] = g.How;
  j["at"] = g.At;
  return j;
}

std::string geoPath(const std::string& folder) { return joinPath(folder, kMetaDirName, "geo.json"); }

std::shared_ptr<const geoGuesses> geoOf(const std::string& folder) {
  std::string path = geoPath(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  // Taken before the file is read: if a writer swaps the file in between, the entry lands under
  // the older key, and the next call sees the mismatch and reads again.
  int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  geoCache& c = cache();
  std::lock_guard lock(c.mu);
  if (auto it = c.byPath.find(path); it != c.byPath.end() && it->second.mtimeNs == mtime &&
                                     it->second.size == int64_t(st.st_size))
    return it->second.guesses;
  auto data = readFile(path);
  auto guesses = decode(data.ok() ? *data : std::string());
  c.byPath[path] = {mtime, int64_t(st.st_size), guesses};
  return guesses;
}

Status writeGeo(const std::string& folder, const geoGuesses& guesses) {
  BD_TRY(ensureMetaDir(folder));
  std::map<std::string, const geoGuess*> sorted;
  for (auto& [stem, g] : guesses) sorted[stem] = &g;
  Json j = Json::object();
  for (auto& [stem, g] : sorted) j[stem] = geoGuessJson(*g);
  std::string path = geoPath(folder);
  // A temporary of its own name, so two writers never share one file.
  BD_TRY(writeAtomic(path, jsonEncode(j, {1, false, true}), 0644));
  // Erased only once the new file is in place; any earlier, a reader could cache the old content
  // again.
  std::lock_guard lock(cache().mu);
  cache().byPath.erase(path);
  return {};
}

void forgetGeoCache() {
  std::lock_guard lock(cache().mu);
  cache().byPath.clear();
}

void applyGeoGuess(Item& it, const std::string& folder) {
  // A measured position wins over a guess; one already marked inferred is overwritten when a guess
  // exists.
  if (it.meta.Geo == "gps") return;
  auto g = geoOf(folder);
  if (!g) return;
  auto found = g->find(it.Stem);
  if (found == g->end()) return;
  it.meta.Lat = found->second.Lat;
  it.meta.Lon = found->second.Lon;
  it.meta.Geo = "inferred";
}

}  // namespace brindlex

/*
 * Fills and guards the one gazetteer of the process. loadGazetteer builds it under the write lock,
 * first from the GeoNames tables, whose rows readTSV hands to readGeoNames, and then from the OSM
 * extracts in their folder. resetGazetteer merely marks it stale, and the next load does the
 * rebuilding. Readers call loadGazetteer first and then search under gazetteerReadLock; a count
 * kept for each thread catches the opposite order in debug and test builds.
 */
#include "core/places/gazetteer.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/places/osm_cache.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

// The limit for one line in bytes; a longer line ends the reading of its file, though rows already
// delivered stay.
constexpr size_t kMaxLine = 1048576;

// Set while this thread holds the read lock, so that a debug or test build
// catches a loadGazetteer that would deadlock.
thread_local int readHeld = 0;
#ifdef BRINDLEX_TEST_HOOKS
std::atomic<int> builds{0};
#endif

void checkNotReading() {
#if !defined(NDEBUG) || defined(BRINDLEX_TEST_HOOKS)
  if (readHeld > 0) {
    std::fputs("loadGazetteer called while holding the gazetteer's read lock\n", stderr);
    std::abort();
  }
#endif
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The whole text must be a number: "2e1" passes and "1x" does not. strtod would skip leading white
// space, so that is refused separately.
bool parseFloat(std::string_view s, double* out) {
  if (s.empty()) return false;
  std::string z(s);
  char* end = nullptr;
  *out = std::strtod(z.c_str(), &end);
  return end == z.c_str() + z.size() && !std::isspace(static_cast<unsigned char>(z[0]));
}

// std::from_chars knows no plus sign, so one is taken off first. A value outside 64 bits is
// reported as a failure, not cut down.
bool parseInt(std::string_view s, int64_t* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  // readdir promises no order; sorting makes each build take the extracts in the same sequence.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

gazetteer& theGazetteer() {
  // Never destroyed, so a thread still running at exit does not meet a dead object.
  static gazetteer& g = *new gazetteer;
  return g;
}

gazetteerReadLock::gazetteerReadLock() {
  theGazetteer().mu.lock_shared();
  readHeld++;
}
gazetteerReadLock::~gazetteerReadLock() {
  readHeld--;
  theGazetteer().mu.unlock_shared();
}

// The old data stays in place until the next load. Taking the write lock waits for current
// readers, so a thread must not call this while it holds the read lock.
void resetGazetteer() {
  gazetteer& g = theGazetteer();
  std::unique_lock lk(g.mu);
  g.loaded = false;
}

// The views given to row point into the line buffer and are valid only during that call; a caller
// must copy what it keeps.
bool readTSV(const std::string& path, const std::function<void(const std::vector<std::string_view>&)>& row) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(1 << 16);
  std::string line;
  std::vector<std::string_view> fields;
  bool tooLong = false;
  auto emit = [&](std::string& l) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty() || l[0] == '#') return;
    fields.clear();
    std::string_view s = l;
    // Empty fields are kept so that column numbers hold: "a\t\tb" gives three fields, and a
    // closing tab gives an empty last one.
    for (size_t at = 0;;) {
      size_t tab = s.find('\t', at);
      if (tab == std::string_view::npos) {
        fields.push_back(s.substr(at));
        break;
      }
      fields.push_back(s.substr(at, tab - at));
      at = tab + 1;
    }
    row(fields);
  };
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      // The line feed itself is not counted; a CR before it is.
      if (line.size() + part.size() > kMaxLine) {
        tooLong = true;
        break;
      }
      line.append(part);
      // The line goes on in the next chunk, so what has been gathered stays in line.
      if (nl == std::string_view::npos) break;
      emit(line);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
    if (tooLong) break;
  }
  // A read error ends the file quietly; a last line without a line feed still counts.
  if (!tooLong && !std::ferror(f) && !line.empty()) emit(line);
  std::fclose(f);
  return true;
}

void readGeoNames(const std::string& folder) {
  gazetteer& g = theGazetteer();
  // The first file that opens is the only one used, even if it yields no rows, so a town is not
  // added once from each list.
  for (const char* name : {"cities500.txt", "cities1000.txt", "cities5000.txt", "cities15000.txt"}) {
    bool opened = readTSV(joinPath(folder, name), [&](const std::vector<std::string_view>& f) {
      if (f.size() < 15) return;
      double lat = 0, lon = 0;
      if (!parseFloat(f[4], &lat) || !parseFloat(f[5], &lon)) return;
      int64_t pop = 0;
      // A town with an unreadable population is kept with 0, whereas unreadable coordinates drop
      // the row.
      if (!parseInt(f[14], &pop)) pop = 0;
      g.towns.add({std::string(f[1]), float(lat), float(lon), capPop(pop), std::string(f[8]), std::string(f[10])});
    });
    if (opened) break;
  }
  readTSV(joinPath(folder, "admin1CodesASCII.txt"), [&](const std::vector<std::string_view>& f) {
    if (f.size() >= 2) g.admin1Names[std::string(f[0])] = std::string(f[1]);
  });
  readTSV(joinPath(folder, "countryInfo.txt"), [&](const std::vector<std::string_view>& f) {
    if (f.size() >= 5) g.countryNames[std::string(f[0])] = std::string(f[4]);
  });
}

void loadGazetteer() {
  checkNotReading();
  gazetteer& g = theGazetteer();
  {
    // The usual case needs only the shared lock. It is released before the write lock is
    // requested, because a shared_mutex cannot be upgraded and the thread would wait for itself.
    std::shared_lock rl(g.mu);
    if (g.loaded) return;
  }
  std::unique_lock wl(g.mu);
  // Another thread may have finished the build between the two locks.
  if (g.loaded) return;
  // Set before the data is there, but the write lock is held until return, so no other thread sees
  // it early.
  g.loaded = true;
#ifdef BRINDLEX_TEST_HOOKS
  builds++;
#endif
  // Fresh indexes drop what an earlier build left; the numbers match the initial ones in the
  // struct.
  g.towns = placeIndex(0.25);
  g.areas = placeIndex(0.03);
  g.pois = placeIndex(0.002);
  g.states = placeIndex(3);
  g.countries = placeIndex(10);
  g.admin1Names.clear();
  g.countryNames.clear();
  g.shapes = newShapeIndex();
  if (auto [dir, on] = geoNamesDir(); on && !dir.empty()) readGeoNames(dir);
  if (auto [dir, on] = osmDir(); on && !dir.empty()) {
    for (const std::string& name : listNames(dir)) {
      if (!endsWith(name, ".osm.pbf") && !endsWith(name, ".osm")) continue;
      // A failing extract is logged and the others are still read.
      if (Status st = readOSMCached(joinPath(dir, name)); !st.ok()) logf("places: {}: {}", name, st.error().message());
    }
  }
}

#ifdef BRINDLEX_TEST_HOOKS
int gazetteerBuildsForTest() { return builds.load(); }
#endif

}  // namespace brindlex

/*
 * Gathers the place-name settings, the local data folders and the download job's state into one
 * JSON answer, and saves new settings. Saving cleans and checks the folders first, publishes them,
 * then builds the same answer, so the caller sees the settings as they now stand. Asking for sizes
 * is optional because it can query the remote server for each missing file.
 */
#include "core/places/places_status.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/places/place_fetch.h"
#include "core/places/places_job.h"
#include "core/places/places_conf.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives null, not an empty array, both when the folder cannot be read and when it holds no
// matching file. An error partway through the listing also gives null rather than a partial list.
Json osmFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (endsWith(n, ".osm.pbf") || endsWith(n, ".osm")) names.push_back(n);
  }
  if (ec || names.empty()) return nullptr;
  // Directory iteration has no defined order; sorting keeps the answer stable between calls.
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (const std::string& n : names) {
    struct stat st;
    // A file that vanished since the listing is still shown, with size 0.
    int64_t size = ::stat(joinPath(dir, n).c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    out.push_back(Json{{"name", n}, {"size", humanSize(size)}});
  }
  return out;
}

}  // namespace

Json placesStatus(bool sizes) {
  auto [gDir, gOn] = geoNamesDir();
  auto [oDir, oOn] = osmDir();
  Json j;
  j["conf"] = placesJson(loadPlacesConf());
  j["geoNamesDir"] = gDir;
  j["geoNames"] = gOn;
  j["osmDir"] = oDir;
  j["osm"] = oOn;
  j["osmFiles"] = osmFiles(oDir);
  j["cli"] = !geoData().empty();
  if (sizes) {
    bool have = true;
    int64_t sum = 0;
    for (const std::string& name : geoNamesFiles()) {
      // The unpacked cities500.txt counts as having the zip.
      if (haveFile(joinPath(gDir, name)) || (name == "cities500.zip" && haveFile(joinPath(gDir, "cities500.txt"))))
        continue;
      have = false;
      // A file of unknown size still clears have but adds nothing, so geoNamesSize can be too low.
      if (int64_t n = remoteSize(geoNamesURL(name)); n > 0) sum += n;
    }
    j["geoNamesHave"] = have;
    j["geoNamesSize"] = humanSize(sum);
  }
  j["fetch"] = placesFetchJson();
  return j;
}

placesReply savePlaces(const std::string& body, bool sizes) {
  auto c = placesFromJson(body);
  if (!c.ok()) return {400, c.error().message(), nullptr};
  // Trimming comes before the whole-path check: " /geo " is saved as "/geo", an empty folder is
  // accepted, and "geo" is answered with 400.
  c->GeoNamesDir = std::string(trimSpace(c->GeoNamesDir));
  c->OSMDir = std::string(trimSpace(c->OSMDir));
  for (const std::string* dir : {&c->GeoNamesDir, &c->OSMDir})
    if (!dir->empty() && !isAbs(*dir)) return {400, *dir + ": give the whole path", nullptr};
  if (auto s = setPlacesConf(*c, true); !s.ok()) return {500, s.error().message(), nullptr};
  return {200, "", placesStatus(sizes)};
}

}  // namespace brindlex

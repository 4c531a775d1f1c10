// Inferred locations of photos: per photo folder, .brindlex/geo.json maps a
// photo's stem to where it was probably taken. Never written into photos.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct Item;

struct geoGuess {
  double Lat = 0;
  double Lon = 0;
  std::string From;  // the source photo's stem (or two joined)
  int64_t DT = 0;    // seconds between the photo and its nearer source
  std::string How;   // "between", "near", "same"
  std::string At;    // when the guess was made, RFC 3339 UTC
  bool operator==(const geoGuess&) const = default;
};
// Keys lat, lon, from, dt, how, at, in that order.
Json geoGuessJson(const geoGuess& g);

using geoGuesses = std::unordered_map<std::string, geoGuess>;

// The folder's guesses, shared with the cache (read only: a caller that
// changes guesses copies them and hands the copy to writeGeo); null when the
// folder has no guess file. A file that is not JSON gives no guesses; a
// member of the wrong shape is skipped.
std::shared_ptr<const geoGuesses> geoOf(const std::string& folder);
// Replaces the folder's guess file (stems in ascending order, mode 0644).
Status writeGeo(const std::string& folder, const geoGuesses& guesses);
// Gives a listed item without a GPS position the guess of its stem in folder.
void applyGeoGuess(Item& it, const std::string& folder);
// Drops every cached guess file.
void forgetGeoCache();
// The guess file of a folder.
std::string geoPath(const std::string& folder);

}  // namespace brindlex

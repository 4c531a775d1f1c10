// Organise plans: the sub-folders of a destination that copies, exports and
// moves sort photos into, by capture date and by place, several levels
// stacked outermost first (--bylocation city --byday gives Paris/20260115).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/error.h"

namespace brindlex {

struct orgLevel {
  std::string Kind;   // "date", "year", "month", "week", "day" or "location"
  int64_t N = 0;      // most photos per folder ("date")
  std::string Place;  // place level ("location"): country, state, city, area, business
  bool operator==(const orgLevel&) const = default;
};

struct orgItem {
  PhotoRef ref;
  int64_t t = 0;  // capture time in ms, 0 when unknown
  double lat = 0, lon = 0;
  bool hasLoc = false;
};

// A named place of the storage settings.
struct namedPlace {
  std::string name;
  double lat = 0, lon = 0, radius = 0;
};

// Names the place at a point for a place level: (name, found).
class placeNamer {
 public:
  virtual ~placeNamer() = default;
  virtual std::pair<std::string, bool> placeName(const std::string& level, double lat, double lon) const = 0;
};
// The named places of the storage settings (read under their own lock).
class namedPlacesConf {
 public:
  virtual ~namedPlacesConf() = default;
  virtual std::vector<namedPlace> namedPlaces() const = 0;
};
// Names from the gazetteer (reverse geocoding by level).
const placeNamer& gazetteerNames();
// Stand-in: the storage settings are not available in this build yet, so no place is named.
const namedPlacesConf& noNamedPlaces();

struct refLess {
  bool operator()(const PhotoRef& a, const PhotoRef& b) const {
    return std::tie(a.Folder, a.Stem, a.Root) < std::tie(b.Folder, b.Stem, b.Root);
  }
};

class organize {
 public:
  std::vector<orgLevel> Levels;
  std::map<PhotoRef, std::string, refLess> plan;  // photo -> relative folder ("2026/Local/Lisbon")
  const placeNamer* names = &gazetteerNames();
  const namedPlacesConf* conf = &noNamedPlaces();

  // Fills plan for these photos, replacing any earlier plan.
  void makePlan(const std::vector<orgItem>& photos);
  std::map<std::string, std::vector<orgItem>> splitLevel(const orgLevel& level,
                                                         const std::vector<orgItem>& photos) const;
  std::map<std::string, std::vector<orgItem>> placeGroups(const std::vector<orgItem>& photos,
                                                          const std::string& level) const;
  // (lat, lon) of home, when one is configured or most photos lie in one cell.
  std::optional<std::pair<double, double>> homePlace(const std::vector<orgItem>& located) const;
};

struct parsedOrganize {
  std::optional<organize> plan;  // none when no option was given
  std::vector<std::string> rest;  // the arguments that are no organise options
};
Result<parsedOrganize> parseOrganize(const std::vector<std::string>& args);
// name without the leading "--".
Result<orgLevel> orgLevelOf(const std::string& name, const std::string& value);
// The photo's sorting input; its folder's inferred positions are read only
// with a library (caller holds lib->mu).
orgItem orgItemOf(Library* lib, const Item& it);

std::map<std::string, std::vector<orgItem>> byDateN(const std::vector<orgItem>& photos, int64_t n);
std::string boxName(const std::vector<orgItem>& photos, const std::string& level);
std::string spanName(const std::string& pos, const std::string& neg, int decimals, double low, double high);
// "2026w03": ISO week-numbering year and week of a time in ms (UTC).
std::string isoWeekName(int64_t ms);

}  // namespace brindlex

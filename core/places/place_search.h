// Finding regions and towns by name before a trip: the folding names are
// compared in, file-name slugs, the suggested radius around a town, and the
// region tree with its sizes.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/places/region_index.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

// Lower-cased, the usual accented Latin letters made plain and other
// non-spacing marks dropped; no decomposition, so ą or ř stay. Not the
// text index's folding: place names keep their own rules.
std::string fold(std::string_view s);
// fold(name).starts_with(f), quicker for a name that differs early.
bool foldStartsWith(std::string_view name, std::string_view f);
// a-z and 0-9 of the folded name, every other run as one "-", none at the
// ends; may be empty.
std::string placeSlug(std::string_view s);
// The radius in kilometres worth fetching around a town of this population.
double townKM(double population);

struct regionRow {
  std::string ID;
  std::string Parent;
  std::string Name;
  std::string Path;  // up to 8 ancestors, the highest first, then the name
  bool Have = false;
  int Kids = 0;
};
Json regionRowJson(const regionRow& r);

// The rows sorted by name (byte order), and the regions by ID.
std::pair<std::vector<regionRow>, std::unordered_map<std::string, const gfRegion*>> regionRows(
    const std::vector<gfRegion>& regions);

// {regions, areas}, or {needIndex} when the region index isn't there.
Json placesRegions();
// The offers of the first 80 of ids that name a region, by ID; an error
// when the region index isn't there.
Result<Json> placesSizes(const std::vector<std::string>& ids);
// {results, towns, regions} for the comma-separated terms of q.
Json placesSearch(std::string_view q);

}  // namespace brindlex

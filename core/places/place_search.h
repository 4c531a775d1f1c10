// Finding regions and towns by name before a trip: the folding names are
// compared in, file-name slugs, the suggested radius around a town, and the
// region tree with its sizes.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// Lower-cased, the usual accented Latin letters made plain and other
// non-spacing marks dropped; no decomposition, so ą or ř stay. Not the
// text index's folding: place names keep their own rules.
std::string fold(std::string_view s);
// a-z and 0-9 of the folded name, every other run as one "-", none at the
// ends; may be empty.
std::string placeSlug(std::string_view s);
// The radius in kilometres worth fetching around a town of this population.
double townKM(double population);

}  // namespace brindlex

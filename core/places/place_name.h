// Reverse geocoding for folders sorted by location: the place at a point for
// one of the levels "country", "state", "city", "area" and "business".
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "core/places/places_conf.h"

namespace brindlex {

// (folder-safe name, found): found is false for a coarser fallback or an empty name.
std::pair<std::string, bool> placeName(const std::string& level, double lat, double lon);
// Trimmed, "*/:<>?\| and the double quote made hyphens, blank runs joined by one hyphen.
std::string folderSafe(std::string_view name);
// The name alone when there is no town or the town is so named (any case); else town-name.
std::string withTown(const gPlace& town, bool townKnown, std::string_view name);

}  // namespace brindlex

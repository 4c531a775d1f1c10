// Output presets: one picture file that the multi-output export writes for
// every selected photo (size, how the photo is laid in, background, format),
// with their checks, the nine built-ins and the presets file.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct Fill {
  std::string Kind;   // "kind"
  std::string Color;  // "color", left out when empty
};

struct OutPreset {
  std::string Name;    // "name"
  int W = 0;           // "w", 0 = none
  int H = 0;           // "h", 0 = none
  std::string Mode;    // "mode": fit, crop or pad
  bool Focus = false;  // "focus"
  std::string Format;  // "format": jpg, png or png-alpha
  int Quality = 0;     // "quality", left out when 0 (which means 90)
  Fill fill;           // "fill"
  bool Upscale = false;  // "upscale", left out when false
  std::string Note;    // "note", left out when empty

  // Validates the preset and fills its defaults (empty fill kind "color",
  // quality 0 → 90); the first failure is returned.
  Status check();
};

// Fill kinds with their descriptions, in the order the interface lists them.
const std::vector<std::pair<std::string, std::string>>& fillKindNames();
std::vector<OutPreset> defaultPresets();

Json presetJSON(const OutPreset& p);
Result<OutPreset> presetFromJSON(const Json& j);

inline constexpr std::string_view kPresetsFile = "export-presets.json";

// The presets of the file in settingsDir. Entries that do not decode or fail
// check are dropped, one log line each; the built-ins stand in when the file
// is missing, unreadable, not a JSON list, or has nothing usable. Never writes.
std::vector<OutPreset> loadPresets(const std::string& settingsDir);

// Trims each name (in the caller's list), checks every preset and refuses
// two names equal without regard to case; then writes the list (two-space
// indent) through a temporary file, mode 0600, making the folder 0700 first.
Status savePresets(const std::string& settingsDir, std::vector<OutPreset>& list);

}  // namespace brindlex

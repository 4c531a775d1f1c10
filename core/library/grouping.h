// A photo is whatever files share one stem in one pile: a JPEG, its RAW file,
// its sidecars and a developer's output of it. Nothing is catalogued; every
// listing scans the folders again (the state reply keeps its listings only
// while the disk shows no change to them: listing_cache.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vfs/fs.h"
#include "core/media/formats.h"
#include "internal/base/error.h"

namespace brindlex {

// One file of a photo: its root index and its name (for a developer's output
// one level down, "sub-folder/name").
struct member {
  int Root = 0;
  std::string Name;
  bool operator==(const member&) const = default;
};

inline constexpr int kNoDisplay = 1 << 30;
inline constexpr int kSubfolderWeight = 1 << 20;

// One photo in one pile, made fresh by every scan.
struct group {
  std::string stem;
  std::vector<member> files;  // by root index, then name (byte order)
  member disp;                // the file shown for the photo
  int prio = kNoDisplay;      // weight of disp
  std::optional<member> raw;  // the RAW member, when its row can render
};

struct StemOf {
  std::string stem;
  const Format* format = nullptr;  // the row of the file's own extension
  bool ok = false;
};

// The stem of a file name: IMG_1.CR2.xmp, IMG_1.xmp and IMG_1_DxO.jpg all have IMG_1.
StemOf stemOf(std::string_view name);
// A developer's output: the name without its last extension is longer than
// 4 characters and ends in "_DxO" (any case).
bool isDxO(std::string_view name);

struct dirFile {
  std::string name;
  vfs::DirEntry entry;
};
// The regular files of folder (by name), then the developer outputs found
// one level down in sub-folders that are not piles, Private or hidden.
Result<std::vector<dirFile>> dirFiles(const std::string& folder);

// Natural order of names, without regard to case: IMG_2 before IMG_10.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace brindlex

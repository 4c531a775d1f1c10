// The file-type registry: what a file is, decided by its extension alone.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/meta.h"
#include "core/media/rendition.h"
#include "internal/base/error.h"

namespace brindlex {

enum class Kind : int {
  Photo = 0,
  RAW = 1,
  Sidecar = 2,
  Video = 3,
  Document = 4,
};

// Display-file precedence: among the members of one photo the lowest wins.
inline constexpr int kPriorityJPEG = 10;
inline constexpr int kPriorityBrowserImage = 20;  // png, webp, avif
inline constexpr int kPriorityLegacyImage = 30;   // gif, bmp
inline constexpr int kPriorityHEIF = 40;
inline constexpr int kPriorityRAW = 50;
inline constexpr int kPriorityVideo = 60;
inline constexpr int kPriorityDocument = 70;
inline constexpr int kPrioritySidecar = 100;

// A reduced picture whose long side is about longSide pixels (0: the largest available).
using PreviewRenderer = std::function<Result<Rendition>(const std::string& path, int longSide)>;
using Renderer = std::function<Result<Rendition>(const std::string& path)>;
using MetaFunc = std::function<Result<Meta>(const std::string& path)>;
using DevelopRenderer = std::function<Result<Rendition>(const std::string& path, bool fullSize)>;

// One row of the registry. An empty function field means the row lacks that
// ability; callers test it before calling.
struct Format {
  std::string Ext;  // lower case, without the dot
  ::brindlex::Kind Kind = ::brindlex::Kind::Photo;
  int Priority = 0;
  PreviewRenderer Preview;
  Renderer Full;
  MetaFunc Meta;
  DevelopRenderer Develop;

  // Photos and documents, and any row that can render itself.
  bool Displayable() const {
    return Kind == ::brindlex::Kind::Photo || Kind == ::brindlex::Kind::Document || bool(Preview) ||
           bool(Full);
  }
};

// The row for the extension of path (a bare name or a whole path, with
// slashes or backslashes), or nullptr. The registry is built once and never changes, so
// the rows may be read from any thread without a lock.
const Format* formatOf(std::string_view path);

// The extension of path in Unicode lower case, without the dot; empty when
// the name has none (the last dot must follow the last separator).
std::string lowerExt(std::string_view path);

// Every row, in the registry's own order (jpg first, sidecars last).
const std::vector<Format>& allFormats();

}  // namespace brindlex

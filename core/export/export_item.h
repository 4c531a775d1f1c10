// The export of one photo: which of its files are written, copied as they
// are or decoded and written again as JPEG pictures, with their metadata and
// gallery facts. Nothing is written here; the caller hands the outputs to a sink.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cull/gallery.h"
#include "core/export/export_req.h"
#include "core/export/photo_facts.h"
#include "core/export/out_file.h"
#include "core/imaging/image.h"
#include "core/media/exif_info.h"
#include "internal/base/error.h"
#include "internal/vfs/fs.h"

namespace brindlex {

class Library;

struct photoResult {
  std::vector<outFile> files;
  std::optional<galleryEntry> entry;
  Status err;
};

struct oriented {
  Picture pic;
  exifInfo exif;
  std::string head;  // a JPEG's leading segments, where other programs keep their facts
};

// The upright, edited picture of one photo and its focus point (x, y as
// fractions) when it has one, with what its metadata is made from.
struct focusedPicture {
  Picture pic;
  std::vector<double> focus;
  pictureOrigin origin;
};

// The whole picture of the file, upright by its EXIF orientation, and its EXIF facts.
Result<oriented> loadOriented(const std::string& path);
// The EXIF facts of a file by its extension; a file without EXIF gives empty facts.
exifInfo exifOfFile(const std::string& path, std::string_view bytes);
std::vector<std::pair<std::string, std::string>> exifRows(const std::string& path, const Meta& facts);
// A thumbnail fitting 480 × 480, upright, at quality 82.
Result<std::string> thumbFromJPEG(std::string_view jpeg);
// The file's modification time, or now when it could not be examined.
std::chrono::system_clock::time_point modTime(const std::optional<vfs::FileInfo>& fi);

class exporter {
 public:
  exporter(Library& lib, const exportReq& req) : lib_(lib), req_(req) {}
  photoResult exportItem(const std::string& folder, const std::string& stem, int root) const;
  // Defined with the multi-output run, its one user.
  Result<focusedPicture> picture(const std::string& folder, const std::string& stem, int root) const;

 private:
  // The photo's files from one listing of its pile per export, as Files gives them.
  std::vector<std::string> filesOf(const std::string& folder, const std::string& stem, int root) const;

  Library& lib_;
  const exportReq& req_;
  mutable std::mutex mu_;  // guards piles_
  mutable std::map<std::string, std::unordered_map<std::string, std::vector<std::string>>> piles_;
};

}  // namespace brindlex

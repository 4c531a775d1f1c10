// brindlex compare: times the program's own HEIC conversion and slideshow
// encoder against the installed outside tools on the same files, with the
// size of each result and how close it comes (PSNR).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/image.h"
#include "internal/base/json.h"

namespace brindlex {

struct compareRow {
  std::string Job;      // "job"
  std::string File;     // "file", left out when empty
  std::string Way;      // "way"
  int64_t Ms = 0;       // "ms"
  int64_t Bytes = 0;    // "bytes"
  std::string Size;     // "size", left out when empty
  double PSNR = 0;      // "psnr", left out when 0; infinite when identical
  std::string Against;  // "against", left out when empty
  std::string Err;      // "error", left out when empty
};
// An infinite PSNR is written as 999.
Json compareRowJSON(const compareRow& r);

// The label of the built-in HEIC way.
inline constexpr const char* kBuiltinHEICWay = "built-in (no outside code)";

int compareMain(const std::vector<std::string>& args);
std::vector<std::string> compareFiles(const std::vector<std::string>& args);
std::vector<compareRow> compareHEIC(const std::vector<std::string>& files, const std::string& out);
std::vector<compareRow> compareVideo(const std::vector<std::string>& photos, const std::string& res,
                                     const std::string& out);
double psnr(const Picture& ref, const Picture& other);
std::string ffmpegHEVCPath();
std::optional<Picture> firstFrameOf(const std::string& path);
std::string slug(const std::string& text);
std::string fmtMs(int64_t ms);
std::string fmtBytes(int64_t n);
// The table as the command prints it, after the header line.
std::string compareTable(const std::vector<compareRow>& rows);

}  // namespace brindlex

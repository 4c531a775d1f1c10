// JPEGs made in the test and read back with exiftool, for the tests of the
// metadata written into exported pictures.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/imaging/jpeg_codec.h"
#include "core/library/test_tree.h"
#include "internal/base/runner.h"

namespace brindlex::exporttest {

// A small grey-blue picture as baseline JPEG, without any APPn segment.
inline std::string smallJPEG() {
  auto img = newRaster(16, 8).value();
  for (int y = 0; y < img->height; y++)
    for (int x = 0; x < img->width; x++) {
      uint8_t* p = img->row(y) + 4 * x;
      p[0] = uint8_t(40 + x * 8);
      p[1] = uint8_t(90 + y * 10);
      p[2] = 200;
      p[3] = 255;
    }
  return encodeJPEGBytes(Picture(std::move(img)), 85).value();
}

// The same with a JFIF APP0 segment right after SOI.
inline std::string withAPP0(const std::string& jpeg) {
  std::string app0("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  return jpeg.substr(0, 2) + app0 + jpeg.substr(2);
}

inline RunResult run(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << argv[0];
  return r.ok() ? *r : RunResult{};
}

// exiftool -a -G1 -s -n over the bytes (IPTC read as UTF-8): "Group:Tag" ->
// value, the items of a list joined by "|".
inline std::map<std::string, std::string> exiftoolTags(const testing::TempDir& t, const std::string& jpeg,
                                                       const std::string& name = "x.jpg") {
  std::string p = t / name;
  testing::touch(p, jpeg);
  auto r = run({"exiftool", "-a", "-G1", "-s", "-n", "-sep", "|", "-charset", "iptc=UTF8", p});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> tags;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(at, nl - at);
    at = nl + 1;
    // "[IFD0]          Make                            : Canon"
    if (line.size() < 3 || line[0] != '[') continue;
    size_t close = line.find(']');
    size_t colon = line.find(" : ");
    if (close == std::string::npos || colon == std::string::npos) continue;
    std::string group = line.substr(1, close - 1);
    std::string tag = line.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    std::string key = group + ":" + tag;
    std::string value = line.substr(colon + 3);
    tags[key] = value;
  }
  return tags;
}

// The markers of the segments before the first non-APPn one, SOI first.
inline std::vector<int> leadingMarkers(const std::string& j) {
  std::vector<int> m{uint8_t(j[1])};
  size_t pos = 2;
  while (pos + 4 <= j.size() && uint8_t(j[pos]) == 0xFF && uint8_t(j[pos + 1]) >= 0xE0 && uint8_t(j[pos + 1]) <= 0xEF) {
    m.push_back(uint8_t(j[pos + 1]));
    pos += 2 + (size_t(uint8_t(j[pos + 2])) << 8 | uint8_t(j[pos + 3]));
  }
  return m;
}

}  // namespace brindlex::exporttest

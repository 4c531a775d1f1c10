/*
 * Checks both halves of tagging a saved frame: placing a block in JPEG bytes and building the
 * block itself. The insertion test needs no outside program and compares whole byte strings
 * assembled with seg. The second test chains the two functions, writes the result to a file and
 * lets exiftool read it back, so the layout is judged by a parser that shares no code with the
 * writer. It is skipped where exiftool is not installed.
 */
#include "core/media/frame_exif.h"

#include <gtest/gtest.h>

#include "core/media/media_test_util.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

// Builds one JPEG segment. The big-endian length counts its own two bytes but not the marker, so a
// 14-byte body gives 00 10; a body may have at most 65533 bytes.
std::string seg(uint8_t marker, const std::string& body) {
  size_t n = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + body;
}

TEST(FrameExif, InsertAPP1) {
  const std::string soi("\xFF\xD8", 2), rest("\xFF\xDB\x00\x04\x01\x02\xFF\xD9", 8);
  const std::string block = "Exif\0\0IIblock";
  const std::string app1 = seg(0xE1, block);
  const std::string app0 = seg(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  // Insertion does not replace EXIF that is already there: the new segment goes in front and the
  // old one stays.
  const std::string oldExif = seg(0xE1, std::string("Exif\0\0old", 9));
  // An APP0 whose length (0x4000) runs past the end of the bytes.
  const std::string longApp0 = std::string("\xFF\xE0\x40\x00JFIF", 8);
  // The size limit is tested on both sides: 65533 bytes plus the 2 length bytes make 65535, the
  // most the field can hold, while 65534 leaves the JPEG unchanged.
  struct Case {
    const char* name;
    std::string in, block, want;
  } cases[] = {
      {"after an APP0", soi + app0 + rest, block, soi + app0 + app1 + rest},
      {"right after SOI", soi + rest, block, soi + app1 + rest},
      {"APP0 running past the end", soi + longApp0 + rest, block, soi + app1 + longApp0 + rest},
      {"an existing EXIF segment is kept", soi + oldExif + rest, block, soi + app1 + oldExif + rest},
      {"a block too large", soi + app0 + rest, std::string(65534, 'x'), soi + app0 + rest},
      {"the largest block that fits", soi + rest, std::string(65533, 'x'), soi + seg(0xE1, std::string(65533, 'x')) + rest},
      {"SOI and an APP0 head only", soi + std::string("\xFF\xE0\x00", 3), block, soi + app1 + std::string("\xFF\xE0\x00", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = insertAPP1(c.in, c.block);
    // Compared as a bool so that a failure prints two sizes instead of up to 64 KB of binary.
    EXPECT_TRUE(got == c.want) << got.size() << " vs " << c.want.size();
  }
}

TEST(FrameExif, ExiftoolReadsTheBlock) {
  if (!haveTool("exiftool")) GTEST_SKIP() << "exiftool is needed";
  TempDir dir;
  std::string jpeg = fakeJPEG(16, 8);
  struct Case {
    const char* name;
    std::string make, model, when, sub;
    // The values cover both ways an entry is stored: "DJI" with its NUL takes 4 bytes and sits
    // inside the entry, "NIKON Z 8" takes 10 and goes to the data area behind an offset.
    std::vector<std::pair<std::string, std::string>> want;
    std::vector<std::string> absent;
  } cases[] = {
      {"everything", "NIKON CORPORATION", "NIKON Z 8", "2024:05:01 10:01:30", "500",
       {{"ImageDescription", "Frame at 1:30.500 of clip.mp4"}, {"Make", "NIKON CORPORATION"}, {"Model", "NIKON Z 8"},
        {"Orientation", "1"}, {"Software", "Brindlex"}, {"ModifyDate", "2024:05:01 10:01:30"},
        {"DateTimeOriginal", "2024:05:01 10:01:30"}, {"SubSecTimeOriginal", "500"}},
       {}},
      {"no camera, no time", "", "", "", "",
       {{"ImageDescription", "Frame at 1:30.500 of clip.mp4"}, {"Orientation", "1"}, {"Software", "Brindlex"}},
       {"Make", "Model", "ModifyDate", "DateTimeOriginal", "SubSecTimeOriginal"}},
      {"short make", "DJI", "FC", "2024:05:01 10:01:30", "007",
       {{"Make", "DJI"}, {"Model", "FC"}, {"SubSecTimeOriginal", "007"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = frameExif(c.make, c.model, c.when, c.sub, "Frame at 1:30.500 of clip.mp4");
    std::string p = dir.write("f.jpg", insertAPP1(jpeg, block));
    Json j = Json::parse(runTool({"exiftool", "-j", "-n", p}))[0];
    for (const auto& [k, v] : c.want) {
      ASSERT_TRUE(j.contains(k)) << k << " in " << j.dump();
      // exiftool may write a value as a JSON number, as with Orientation, so both forms are
      // compared as text.
      std::string got = j[k].is_string() ? j[k].get<std::string>() : j[k].dump();
      EXPECT_EQ(got, v) << k;
    }
    for (const std::string& k : c.absent) EXPECT_FALSE(j.contains(k)) << k;
    // exiftool reports a structure it finds malformed as a Warning, even when it could still read
    // the tags.
    EXPECT_FALSE(j.contains("Warning")) << j.dump();
  }
}

}  // namespace
}  // namespace brindlex

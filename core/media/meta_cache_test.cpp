/*
 * Tests the reading of a JPEG's Meta, the cache in front of it and the parallel fill, on files
 * built in temporary folders. exifBlock and the maker note builders make the TIFF data, fakeJPEG
 * wraps it, and modTime, setModTime and rewrite move a file between the states the cache tells
 * apart. The cache lives as long as the process, so the fill test takes its expected values from a
 * second run of this same program, with paths and results passed through text files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/media/exif_info.h"
#include "core/media/maker_note_fixtures.h"
#include "core/media/meta.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;
namespace fs = std::filesystem;

const TiffBuilder BE(true), LE(false);

// Seconds come in hundredths so that fractions stay whole numbers: 1800 is stored as 1800/100,
// which is 18 seconds.
Tag gpsDeg(const TiffBuilder& t, uint16_t tag, uint32_t deg, uint32_t min, uint32_t secTimes100) {
  return t.rationals(tag, {{deg, 1}, {min, 1}, {secTimes100, 100}});
}

// Builds a Nikon TIFF block with make, model and orientation in the first directory and capture
// time, fraction and body serial in the Exif one. With gps set, the position is 48°30'00" S,
// 2°15'18" W, which reads back as -48.5 and -2.255. The values are fixed, so two blocks whose
// strings have equal lengths also have equal sizes; the cache test depends on that.
std::string exifBlock(int orientation, const std::string& dto, const std::string& subSec, bool gps, bool big = true) {
  TiffBuilder t(big);
  std::vector<Tag> ifd0 = {t.ascii(271, "NIKON CORPORATION"), t.ascii(272, "NIKON Z 6_2"),
                           t.shortv(274, uint16_t(orientation))};
  std::vector<Tag> exif = {t.ascii(36867, dto), t.ascii(37521, subSec), t.ascii(42033, "301")};
  std::vector<Tag> g;
  if (gps) g = {t.ascii(1, "S"), gpsDeg(t, 2, 48, 30, 0), t.ascii(3, "W"), gpsDeg(t, 4, 2, 15, 1800)};
  return t.build(ifd0, exif, g);
}

// Nanoseconds since the Unix epoch, the same unit metaKey uses, so a test can step a file by the
// smallest difference the key can show. The path must exist.
int64_t modTime(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void setModTime(const std::string& path, int64_t ns) {
  // UTIME_OMIT leaves the access time alone; only the second entry, the modification time, is set.
  timespec ts[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

std::string rewrite(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is written before the
  // caller goes on to setModTime. A later flush would move the time again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  return path;
}

// The expected w and h are those of the displayed picture: orientation 6 turns 6000x4000 into
// 4000x6000, while orientation 3, a half turn, keeps 300x200. Where there are two Exif segments,
// the time shows which of them was used.
TEST(JpegMeta, SizeFromFrameFactsFromFirstExif) {
  TempDir dir;
  std::string dto = "2024:05:06 10:11:12";
  struct {
    std::string name;
    std::string data;
    bool ok;
    int w, h;
    std::string ts;
  } cases[] = {
      {"portrait", fakeJPEG(6000, 4000, exifSegment(exifBlock(6, dto, "5", false))), true, 4000, 6000,
       "2024-05-06 10:11:12.5"},
      {"no exif", fakeJPEG(640, 480), true, 640, 480, ""},
      {"two exif segments",
       fakeJPEG(
           640, 480,
           exifSegment(exifBlock(8, dto, "", false)) + exifSegment(exifBlock(1, "2001:01:01 00:00:00", "", false))),
       true, 480, 640, "2024-05-06 10:11:12"},
      {"xmp before exif",
       fakeJPEG(640, 480,
                segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>") + exifSegment(exifBlock(6, dto, "", false))),
       true, 480, 640, "2024-05-06 10:11:12"},
      // A 7-byte Exif payload is the first Exif segment: the later one is ignored.
      {"tiny exif first",
       fakeJPEG(640, 480, segment(0xE1, std::string("Exif\0\0M", 7)) + exifSegment(exifBlock(6, dto, "", false))), true,
       640, 480, ""},
      {"progressive after tables",
       fakeJPEG(300, 200, segment(0xC4, std::string(20, '\0')) + exifSegment(exifBlock(3, dto, "", false)), 0xC2), true,
       300, 200, "2024-05-06 10:11:12"},
      {"no frame header",
       std::string("\xFF\xD8", 2) + exifSegment(exifBlock(6, dto, "", false)) + segment(0xDA, "x") + "\xFF\xD9", true,
       0, 0, "2024-05-06 10:11:12"},
      {"not a jpeg", "GIF89a...........", false, 0, 0, ""},
      {"cut in the exif", fakeJPEG(640, 480, exifSegment(exifBlock(6, dto, "", false))).substr(0, 40), false, 0, 0, ""},
      {"cut in the frame header", fakeJPEG(640, 480).substr(0, 8), false, 0, 0, ""},
      {"empty", "", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::string path = dir.write(c.name + ".jpg", c.data);
    auto m = jpegMeta(path);
    EXPECT_EQ(m.ok(), c.ok) << c.name;
    // A failed result holds no Meta to look into, so the loop stops here for the rows that expect
    // an error.
    if (!m.ok()) continue;
    EXPECT_EQ(m->W, c.w) << c.name;
    EXPECT_EQ(m->H, c.h) << c.name;
    EXPECT_EQ(m->TS, c.ts) << c.name;
  }
  EXPECT_FALSE(jpegMeta(dir.file("missing.jpg")).ok());
}

// A real JPEG tagged by exiftool: our reading matches exiftool's.
TEST(JpegMeta, AgreesWithExiftoolOnARealFile) {
  if (!haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  std::string path = dir.file("real.jpg");
  runTool({"convert", "-size", "64x48", "gradient:red-blue", path});
  // The # after Orientation makes exiftool take 6 as the raw number and not as a description to
  // look up.
  runTool({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 5D Mark IV", "-Orientation#=6",
           "-DateTimeOriginal=2023:12:31 23:59:58", "-SubSecTimeOriginal=0999", "-SerialNumber=123",
           "-GPSLatitude=51.5007", "-GPSLatitudeRef=N", "-GPSLongitude=0.1246", "-GPSLongitudeRef=W", path});
  // With -n exiftool prints plain numbers, so coordinates come back as signed decimals that can be
  // compared directly.
  auto j = jsonDecode(runTool({"exiftool", "-j", "-n", "-ImageWidth", "-ImageHeight", "-GPSLatitude", "-GPSLongitude",
                               "-SubSecDateTimeOriginal", path}));
  ASSERT_TRUE(j.ok());
  Json want = (*j)[0];
  // metaFor and not jpegMeta, because the position is added by the cache's reading step.
  Meta m = metaFor(path);
  EXPECT_EQ(m.W, want["ImageHeight"].get<int>());  // turned a quarter
  EXPECT_EQ(m.H, want["ImageWidth"].get<int>());
  // The fraction 0999 is 99.9 milliseconds. The text cuts it to three digits, .099, while T below
  // rounds it up to 100, and Shot keeps all four digits.
  EXPECT_EQ(m.TS, "2023-12-31 23:59:58.099");
  EXPECT_EQ(m.T, 1704067198000 + 100);
  EXPECT_EQ(m.Cam, "5Div");
  EXPECT_EQ(m.Shot, "5Div#123@2023:12:31 23:59:58.0999");
  EXPECT_NEAR(m.Lat, want["GPSLatitude"].get<double>(), 1e-9);
  EXPECT_NEAR(m.Lon, want["GPSLongitude"].get<double>(), 1e-9);
  EXPECT_EQ(m.Geo, "gps");
}

TEST(MetaFor, PositionOnlyForRowsWithAReader) {
  TempDir dir;
  std::string dto = "2024:05:06 10:11:12";
  std::string withGPS = fakeJPEG(640, 480, exifSegment(exifBlock(1, dto, "", true)));
  Meta m = metaFor(dir.write("gps.jpg", withGPS));
  EXPECT_NEAR(m.Lat, -48.5, 1e-12);
  // 2 degrees, 15 minutes and 18 seconds are 2 + 0.25 + 0.005 = 2.255, negative for west.
  EXPECT_NEAR(m.Lon, -(2.25 + 18.0 / 3600), 1e-12);
  EXPECT_EQ(m.Geo, "gps");

  // Latitude exactly 0 counts as no position at all.
  TiffBuilder t(true);
  std::string equator = t.build({t.ascii(272, "X")}, {t.ascii(36867, dto)},
                                {gpsDeg(t, 2, 0, 0, 0), t.ascii(3, "E"), gpsDeg(t, 4, 10, 0, 0)});
  m = metaFor(dir.write("equator.jpg", fakeJPEG(640, 480, exifSegment(equator))));
  // The position is all or nothing: the longitude of 10 degrees east is dropped too, since the
  // pair is set only when both coordinates can be read.
  EXPECT_EQ(m.Lat, 0);
  EXPECT_EQ(m.Lon, 0);
  EXPECT_EQ(m.Geo, "");
  EXPECT_EQ(m.W, 640);

  // RAW rows have no reader: no facts and no GPS pass, though the file has both.
  m = metaFor(dir.write("DSC_0001.NEF", exifBlock(1, dto, "", true)));
  EXPECT_EQ(jsonEncode(metaJson(m)), "{}");
  // Nor have png rows; the empty result is cached.
  std::string png = dir.write("a.png", "\x89PNG\r\n\x1a\n");
  // Asked before metaFor, to show that cachedMeta reports a miss and that the entry found below
  // was put there by metaFor.
  EXPECT_FALSE(cachedMeta(png).has_value());
  EXPECT_EQ(jsonEncode(metaJson(metaFor(png))), "{}");
  ASSERT_TRUE(cachedMeta(png).has_value());
  // A file that cannot be stat'ed is not cached.
  EXPECT_EQ(jsonEncode(metaJson(metaFor(dir.file("gone.jpg")))), "{}");
  EXPECT_FALSE(cachedMeta(dir.file("gone.jpg")).has_value());
}

TEST(MetaFor, KeyedByPathTimeAndSize) {
  EXPECT_EQ(metaKey("/p/a.jpg", 1714990272123456789, 42), "/p/a.jpg|1714990272123456789|42");

  TempDir dir;
  std::string a = fakeJPEG(640, 480, exifSegment(exifBlock(1, "2024:05:06 10:11:12", "", false)));
  std::string b = fakeJPEG(480, 640, exifSegment(exifBlock(1, "2024:05:06 10:11:13", "", false)));
  // Equal sizes leave the modification time as the only part of the key that can differ in the
  // next steps.
  ASSERT_EQ(a.size(), b.size());
  std::string path = dir.write("x.jpg", a);
  // Taken before the first read, so that the entry's exact key can be restored after the rewrite.
  int64_t t0 = modTime(path);
  EXPECT_EQ(metaFor(path).W, 640);
  std::optional<Meta> cached = cachedMeta(path);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->W, 640);

  // Same size and time: the cache answers, the new content is not read.
  rewrite(path, b);
  // The rewrite has changed the time; putting t0 back makes the old key match again, though the
  // file now holds b.
  setModTime(path, t0);
  EXPECT_EQ(metaFor(path).W, 640);
  // A new modification time is a new file state.
  setModTime(path, t0 + 1);
  // The lookup must miss before metaFor runs, as metaFor would add the entry itself.
  EXPECT_FALSE(cachedMeta(path).has_value());
  EXPECT_EQ(metaFor(path).W, 480);
  // So is a new size at the old time.
  rewrite(path, b + "pad");
  setModTime(path, t0 + 1);
  EXPECT_FALSE(cachedMeta(path).has_value());
  EXPECT_EQ(metaFor(path).TS, "2024-05-06 10:11:13");
}

// A folder of every kind of file the cache meets.
std::vector<std::string> writeFixtures(const TempDir& dir) {
  std::vector<std::string> paths;
  auto add = [&](const std::string& name, const std::string& data) { paths.push_back(dir.write(name, data)); };
  // The 120 pictures go round four kinds: plain Nikon blocks, then Sony, Canon and Nikon maker
  // notes, 30 of each.
  for (int i = 0; i < 120; i++) {
    std::string dto =
        fmt::format("2024:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
    std::string tiff;
    switch (i % 4) {
      case 0:
        // Only multiples of 4 get here, so the position is present when i is a multiple of 12: ten
        // files.
        tiff = exifBlock(1 + i % 8, dto, std::to_string(i), i % 3 == 0, i % 2 == 0);
        break;
      case 1:
        // The last two values in the note grow with i, up to 4780 and 3560 at i = 117, and so stay
        // below the 6000 and 4000 in front of them.
        tiff = exifWithNote(
            true, {BE.ascii(271, "SONY"), BE.ascii(272, "ILCE-7M3"), BE.shortv(274, uint16_t(1 + i % 8))},
            {BE.ascii(36867, dto)}, [&](uint32_t at) {
              return sonyNote(
                  BE, at,
                  {Tag{0x2027, 3, 4,
                       BE.u16(6000) + BE.u16(4000) + BE.u16(uint16_t(100 + i * 40)) + BE.u16(uint16_t(50 + i * 30))}});
            });
        break;
      case 2:
        // i * 10 - 600 runs from -580 to 580 here, so the signed offsets fall on both sides of
        // zero.
        tiff = exifWithNote(false, {LE.ascii(271, "Canon"), LE.ascii(272, "Canon EOS R5"), LE.shortv(274, 6)},
                            {LE.ascii(36867, dto), LE.ascii(37521, "07")}, [&](uint32_t at) {
                              return canonNote(LE, at,
                                               {canonAFInfo2(LE,
                                                             {{100, 80, int16_t(i * 10 - 600), 0, true, true},
                                                              {100, 80, 0, int16_t(i * 10 - 600), i % 3 == 0, false}},
                                                             2, 6000, 4000)});
                            });
        break;
      case 3:
        // This note is built without the position argument that the Sony and Canon notes need.
        tiff = exifWithNote(
            true, {BE.ascii(271, "NIKON CORPORATION"), BE.ascii(272, "NIKON Z 8")}, {BE.ascii(36867, dto)},
            [&](uint32_t) {
              return nikonNote(
                  {BE.undefined(0x00B7, nikonAFInfo2(BE, "0300", 42,
                                                     {8256, 5504, uint16_t(500 + i * 50), 2752, 400, 400}, 60, 2)),
                   BE.ascii(0x001D, "7001"), BE.longv(0x00A7, uint32_t(i + 1))});
            });
        break;
    }
    // Every fifth name ends in JPG, so upper case extensions are covered, and each picture has its
    // own size, so results put at the wrong index would show.
    add(fmt::format("IMG_{:04d}.{}", i, i % 5 == 0 ? "JPG" : "jpg"), fakeJPEG(600 + i, 400 + i, exifSegment(tiff)));
  }
  add("plain.jpeg", fakeJPEG(10, 20));
  add("broken.jpg", "not a picture at all");
  add("cut.jpg", fakeJPEG(10, 20, exifSegment(exifBlock(6, "2024:05:06 10:11:12", "", true))).substr(0, 60));
  add("a.png", "\x89PNG\r\n\x1a\n");
  add("a.xmp", "<x:xmpmeta/>");
  add("DSC_0001.NEF", exifBlock(1, "2024:05:06 10:11:12", "", true));
  add("clip.mp4", std::string("\0\0\0\x18"
                              "ftypmp42",
                              12));
  add("doc.pdf", "%PDF-1.4\n");
  add("IMG_0001.HEIC", std::string("\0\0\0\x18"
                                   "ftypheic",
                                   12));
  add("notes.txt", "hello");
  // A folder with a picture's name, and below it a path with nothing behind it: both must still
  // get an entry in the result.
  fs::create_directory(dir.file("folder.jpg"));
  paths.push_back(dir.file("folder.jpg"));
  paths.push_back(dir.file("missing.jpg"));
  return paths;
}

// Path and JSON on one line: the form in which this process and the child compare results.
std::string metaLine(const std::string& path, const Meta& m) { return path + "\t" + jsonEncode(metaJson(m)); }

// The child's side: metaFor of each listed file, one by one, in a fresh
// process. The parent runs it by itself (it is disabled otherwise).
TEST(DISABLED_MetaChild, OneByOne) {
  const char* list = std::getenv("BRINDLEX_META_CHILD_LIST");
  const char* out = std::getenv("BRINDLEX_META_CHILD_OUT");
  // Without both variables there is nothing to do, so running this test by hand fails here.
  ASSERT_TRUE(list && out);
  std::ifstream in(list);
  std::ofstream o(out);
  // Paths are split at line ends, so none of them may contain one.
  for (std::string path; std::getline(in, path);) o << metaLine(path, metaFor(path)) << "\n";
}

// Runs this program again as a child with an empty cache and returns its lines, one per path in
// the given order. Each call therefore sees the files as they are on disk now, whatever this
// process has cached.
std::vector<std::string> childMetas(const TempDir& work, const std::vector<std::string>& paths) {
  std::string list = work.file("list.txt"), out = work.file("child.txt");
  {
    std::ofstream l(list);
    for (const std::string& p : paths) l << p << "\n";
  }
  // The child inherits the environment, which is how it learns both file names. They are removed
  // after the run so that later children do not see them.
  setenv("BRINDLEX_META_CHILD_LIST", list.c_str(), 1);
  setenv("BRINDLEX_META_CHILD_OUT", out.c_str(), 1);
  // The link names the running test program itself, wherever it was started from.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The filter is essential: without it the child would run the whole suite, including the test
  // that starts children.
  auto r = runProgram({self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_MetaChild.OneByOne"},
                      std::chrono::seconds(120));
  unsetenv("BRINDLEX_META_CHILD_LIST");
  unsetenv("BRINDLEX_META_CHILD_OUT");
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << (r.ok() ? r->out + r->err : r.error().message());
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Expects one Meta for each path, at the same index.
std::vector<std::string> linesOf(const std::vector<std::string>& paths, const std::vector<Meta>& metas) {
  std::vector<std::string> out;
  for (size_t i = 0; i < paths.size(); i++) out.push_back(metaLine(paths[i], metas[i]));
  return out;
}

TEST(FillMeta, EqualsMetaForOneByOneInAnotherProcess) {
  TempDir dir, work;
  std::vector<std::string> paths = writeFixtures(dir);
  std::vector<Meta> got = fillMeta(paths);
  // Must hold before linesOf, which indexes got by the positions in paths.
  ASSERT_EQ(got.size(), paths.size());
  std::vector<std::string> want = childMetas(work, paths);
  EXPECT_EQ(linesOf(paths, got), want);
  // The fixtures exercise what they should.
  int withBoxes = 0, withPosition = 0, empty = 0;
  for (const Meta& m : got) {
    withBoxes += !m.AF.empty();
    withPosition += m.Geo == "gps";
    empty += jsonEncode(metaJson(m)) == "{}";
  }
  EXPECT_GT(withBoxes, 60);
  EXPECT_GT(withPosition, 5);
  EXPECT_GE(empty, 10);

  // Change one file's time, another's size, a third's content behind the
  // cache's back (same size, time put back): the first two are read again.
  std::string byTime = paths[1], bySize = paths[2], hidden = paths[3];
  std::string newer = fakeJPEG(100, 100, exifSegment(exifBlock(1, "2025:01:01 00:00:00", "", false)));
  // The new picture must be shorter than the two files it replaces at equal size, so that it can
  // be padded up to them, and must differ in size from the third.
  ASSERT_LT(newer.size(), fs::file_size(byTime));
  ASSERT_LT(newer.size(), fs::file_size(hidden));
  ASSERT_NE(newer.size(), fs::file_size(bySize));
  int64_t t1 = modTime(byTime), t2 = modTime(bySize), t3 = modTime(hidden);
  // Zeros fill the file up to its old size, so only the time differs. They lie behind the frame
  // header, where reading has already stopped.
  rewrite(byTime, std::string(fs::file_size(byTime), '\0').replace(0, newer.size(), newer));
  // 1000 nanoseconds are enough for a new key.
  setModTime(byTime, t1 + 1000);
  rewrite(bySize, newer);
  setModTime(bySize, t2);
  // Kept from the first pass, since the file behind it is about to change.
  std::string before = metaLine(hidden, got[3]);
  rewrite(hidden, std::string(fs::file_size(hidden), '\0').replace(0, newer.size(), newer));
  setModTime(hidden, t3);

  std::vector<Meta> again = fillMeta(paths);
  // This child starts with an empty cache, so it reads the new content of hidden as well.
  std::vector<std::string> fresh = childMetas(work, paths);
  EXPECT_EQ(again[1].TS, "2025-01-01 00:00:00");
  EXPECT_EQ(again[2].TS, "2025-01-01 00:00:00");
  EXPECT_EQ(metaLine(paths[1], again[1]), fresh[1]);
  EXPECT_EQ(metaLine(paths[2], again[2]), fresh[2]);
  EXPECT_EQ(metaLine(hidden, again[3]), before);  // the cache kept the old state's Meta
  // Shows that the content really changed, so the match above came from the cache.
  EXPECT_NE(fresh[3], before);
  // From index 4 on no file was touched, and cached and fresh results must agree.
  for (size_t i = 4; i < paths.size(); i++) EXPECT_EQ(metaLine(paths[i], again[i]), fresh[i]);

  EXPECT_TRUE(fillMeta({}).empty());
}

}  // namespace
}  // namespace brindlex

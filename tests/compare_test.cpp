// brindlex compare run as a program on HEIC files made with heif-enc and on JPEGs.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes pictures in a temporary folder, runs the compare command on them as a child process and
// checks its exit status, both output streams and the files it leaves. Photos supplies the inputs,
// env() points the program's temporary files and settings at a second folder, and header() gives
// the first lines every table starts with. Results are read either as exact table text or as JSON
// rows. Inputs must exist before run() is called, and the PATH given to env() decides which
// outside converters a run can find.
struct Photos {
  TempDir dir;
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
  // A JPEG of w × h made by ImageMagick.
  std::string jpeg(const std::string& name, int w, int h, const std::string& colors = "red-blue") {
    std::string p = file(name);
    tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:" + colors, "-quality", "92",
          p});
    return p;
  }
  // The gradient goes through a PNG, which heif-enc then encodes. The PNG must be gone before the
  // return because tests hand the whole folder to the program. A name such as sub/deep.heic needs
  // its folder made beforehand.
  std::string heic(const std::string& name, int w, int h, const std::string& colors = "yellow-navy") {
    std::string png = file(name + ".src.png");
    tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:" + colors, png});
    std::string p = file(name);
    tool({"heif-enc", "-q", "80", png, "-o", p});
    fs::remove(png);
    return p;
  }
};

// Only the start of the usage text, so it is compared as a prefix or searched for, never as the
// whole of stderr.
const std::string kUsage = "Usage: brindlex compare [flags] FILE|FOLDER…\n\nRuns Brindlex's own way";

// An empty path leaves PATH out of the map. A given one replaces the whole search path, which is
// how tests hide or swap the outside tools.
std::map<std::string, std::string> env(const TempDir& tmp, const std::string& path = "") {
  std::map<std::string, std::string> e = {{"TMPDIR", tmp.path()}, {"XDG_CONFIG_HOME", tmp.path() + "/config"}};
  if (!path.empty()) e["PATH"] = path;
  return e;
}

// The CPU count differs between machines, so it is asked of nproc at run time. The text includes
// the blank line before the table.
std::string header() {
  return "brindlex compare (linux/amd64, " + trimmed(tool({"nproc"})) + " CPUs)\n\n";
}

TEST(Compare, NoFilesGiveTheUsageAndStatusTwo) {
  TempDir tmp;
  // Three ways to end up without input: no arguments, paths that don't exist, and a flag alone.
  // The argument count printed on failure (1, 3 or 2) tells them apart.
  for (auto args : std::vector<std::vector<std::string>>{
           {"compare"}, {"compare", "/nonexistent/a.heic", "/nonexistent/b"}, {"compare", "-json"}}) {
    Ran r = run(args, env(tmp));
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_EQ(r.err.rfind(kUsage, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Flags:\n  -json\n    \tprint JSON\n  -n int\n    \tat most this many files per job "
                         "(default 6)\n  -out folder\n    \tkeep every result in this folder (to look at them side "
                         "by side)\n  -res string\n    \tvideo size (default \"1920x1080\")\n  -what string\n    "
                         "\tjobs to compare: heic, video, all (default \"all\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A flag that can't be parsed complains, prints the usage and goes on with what follows it.
  Photos ph;
  std::string j = ph.jpeg("a.jpg", 64, 48);
  // The value x belongs to -n, so j must still be taken as a file. A JPEG gives the heic job no
  // work, which keeps this run short.
  Ran r = run({"compare", "-what", "heic", "-n", "x", j}, env(tmp));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("invalid value \"x\" for flag -n: parse error\n" + kUsage), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind(header(), 0), 0u) << r.out;
}

TEST(Compare, HEICJobWithOnlyJPEGsHasNothingToCompare) {
  TempDir tmp;
  Photos ph;
  ph.jpeg("a.jpg", 64, 48);
  fs::create_directories(ph.file("sub"));
  // This HEIC file lies one folder down, so the empty result also shows that a given folder is not
  // searched below its top level.
  ph.heic("sub/deep.heic", 64, 48);
  Ran r = run({"compare", "-what", "heic", ph.dir.path()}, env(tmp));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header() +
                       "JOB  FILE  WAY  TIME  SIZE  PIXELS  PSNR\n"
                       "Nothing to compare: give HEIC files for heic, photos for video.\n");
  r = run({"compare", "-what", "heic", "-json", ph.dir.path()}, env(tmp));
  EXPECT_EQ(r.code, 0);
  // With no rows the JSON is null, not an empty array.
  EXPECT_EQ(r.out, "null\n");
}

TEST(Compare, TwoOfFiveHEICFilesByEveryWay) {
  TempDir tmp;
  Photos ph;
  // Made out of alphabetical order, so getting a and b below proves that the files are sorted by
  // name before -n cuts the list.
  for (std::string n : {"e.heic", "c.heic", "a.heic", "d.heic", "b.heic"}) ph.heic(n, 96, 64);
  std::string out = ph.file("kept");
  Ran r = run({"compare", "-what", "heic", "-n", "2", "-json", "-out", out, ph.dir.path()}, env(tmp), 120s);
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = jsonDecode(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  // Every way found, in this order (Debian 12's libheif has no heif-dec yet).
  std::vector<std::string> ways = {"built-in (no outside code)"};
  for (std::string t : {"heif-convert", "heif-dec", "ffmpeg"})
    if (!lookPath(t).empty()) ways.push_back(t);
  // The loop below relies on these positions: the built-in way first, heif-convert second, ffmpeg
  // last. A machine without either tool stops here.
  ASSERT_EQ(ways.back(), "ffmpeg");
  ASSERT_EQ(ways[1], "heif-convert");
  const size_t k = ways.size();
  ASSERT_EQ(j->size(), 2 * k) << r.out;
  // Rows are grouped by file, then by way. With three ways, rows 0 to 2 are a.heic and rows 3 to 5
  // are b.heic, so row 4 is b.heic by heif-convert.
  for (size_t i = 0; i < 2 * k; i++) {
    const Json& row = (*j)[i];
    EXPECT_EQ(row["job"], "HEIC → JPEG");
    EXPECT_EQ(row["file"], i < k ? "a.heic" : "b.heic");
    EXPECT_EQ(row["way"], ways[i % k]);
    // Keys are gathered as they come, so the comparison also fixes their order in the output.
    std::vector<std::string> keys;
    for (auto& [key, v] : row.items()) keys.push_back(key);
    if (ways[i % k] == "ffmpeg") {
      // Debian's ffmpeg 5.1 reads no HEIC.
      EXPECT_TRUE(row.contains("error")) << row.dump();
      EXPECT_EQ(keys, (std::vector<std::string>{"job", "file", "way", "ms", "bytes", "error"}));
      continue;
    }
    EXPECT_EQ(row["size"], "96×64");
    EXPECT_GT(row["bytes"].get<int64_t>(), 100);
    // The built-in result is what the others are measured against, so its own row has neither psnr
    // nor against.
    if (i % k == 0) {
      EXPECT_EQ(keys, (std::vector<std::string>{"job", "file", "way", "ms", "bytes", "size"}));
    } else {
      EXPECT_EQ(row["against"], "built-in");
      EXPECT_GT(row["psnr"].get<double>(), 30) << row.dump();
      EXPECT_EQ(keys, (std::vector<std::string>{"job", "file", "way", "ms", "bytes", "size", "psnr", "against"}));
    }
  }
  // A kept file is named after the photo and the way, with blanks turned into dashes and the
  // parentheses dropped.
  for (std::string f : {"a.built-in-no-outside-code.jpg", "a.heif-convert.jpg", "b.built-in-no-outside-code.jpg",
                        "b.heif-convert.jpg"})
    EXPECT_TRUE(fs::is_regular_file(out + "/" + f)) << f;
  EXPECT_FALSE(fs::exists(out + "/c.heif-convert.jpg"));
  // The table shows the same rows.
  r = run({"compare", "-what", "heic", "-n", "1", ph.dir.path()}, env(tmp), 120s);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" dB vs built-in\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: ffmpeg: "), std::string::npos) << r.out;
}

TEST(Compare, IdenticalResultsAreInfinitelyClose) {
  TempDir tmp;
  Photos ph;
  std::string heic = ph.heic("a.heic", 64, 48);
  std::string kept = ph.file("kept");
  Ran first = run({"compare", "-what", "heic", "-out", kept, heic}, env(tmp), 60s);
  ASSERT_EQ(first.code, 0) << first.err;
  // A stand-in heif-convert whose result is the built-in one, byte for byte.
  std::string bin = ph.file("bin");
  fs::create_directories(bin);
  // The for loop walks all arguments and leaves the last one, the output path, in $last. cp is
  // named in full because PATH will hold only this folder.
  spit(bin + "/heif-convert", "#!/bin/sh\nfor last; do :; done\nexec /bin/cp '" + kept +
                                  "/a.built-in-no-outside-code.jpg' \"$last\"\n");
  fs::permissions(bin + "/heif-convert", fs::perms::owner_all);
  // With bin as the whole PATH, heif-dec and ffmpeg are out of reach, which leaves the two rows
  // counted below.
  Ran r = run({"compare", "-what", "heic", heic}, env(tmp, bin), 60s);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("heif-convert"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("∞ (identical) vs built-in\n"), std::string::npos) << r.out;
  r = run({"compare", "-what", "heic", "-json", heic}, env(tmp, bin), 60s);
  auto j = jsonDecode(r.out);
  ASSERT_TRUE(j.ok() && j->size() == 2) << r.out;
  // JSON has no infinity, so identical pictures are reported as 999 where the table prints ∞.
  EXPECT_EQ((*j)[1]["psnr"], 999);
  EXPECT_NE(r.out.find("\"psnr\": 999,\n"), std::string::npos) << r.out;
}

TEST(Compare, VideoJobBuiltInAndFFmpeg) {
  TempDir tmp;
  Photos ph;
  // Only this photo has the 4:3 shape of 320x240. The portrait and the wide one have to be fitted
  // into the frame.
  ph.jpeg("a.jpg", 400, 300);
  ph.jpeg("b.jpg", 300, 400, "green-white");
  ph.jpeg("c.jpg", 500, 200, "orange-purple");
  std::string out = ph.file("kept");
  Ran r = run({"compare", "-what", "video", "-res", "320x240", "-json", "-out", out, ph.dir.path()}, env(tmp), 120s);
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = jsonDecode(r.out);
  // One row for preparing the photos, then one for each encoder.
  ASSERT_TRUE(j.ok() && j->size() == 3) << r.out;
  EXPECT_EQ((*j)[0]["file"], "3 photos");
  EXPECT_EQ((*j)[0]["way"], "(reading and fitting the photos)");
  EXPECT_EQ((*j)[1]["way"], "built-in HEVC (x265)");
  EXPECT_EQ((*j)[1]["file"], "320×240 HEVC");
  EXPECT_EQ((*j)[1]["size"], "3 frames");
  EXPECT_EQ((*j)[1]["against"], "its source frame");
  EXPECT_GT((*j)[1]["psnr"].get<double>(), 30);
  EXPECT_EQ((*j)[2]["way"], "ffmpeg libx265");
  EXPECT_GT((*j)[2]["psnr"].get<double>(), 25);
  EXPECT_EQ(trimmed(tool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                          out + "/slideshow.builtin.mp4"})),
            "320,240");
  EXPECT_TRUE(fs::is_regular_file(out + "/slideshow.ffmpeg.mp4"));

  // An unreadable size gives 1920 × 1080; without ffmpeg only the built-in
  // encoder makes a video, and nothing can read its first frame back.
  r = run({"compare", "-what", "video", "-res", "big", "-json", ph.dir.path()}, env(tmp, "/nonexistent"), 120s);
  ASSERT_EQ(r.code, 0) << r.err;
  j = jsonDecode(r.out);
  ASSERT_TRUE(j.ok() && j->size() == 2) << r.out;
  EXPECT_EQ((*j)[1]["file"], "1920×1080 HEVC");
  EXPECT_EQ((*j)[1]["way"], "built-in HEVC (x265)");
  EXPECT_FALSE((*j)[1].contains("psnr"));
  EXPECT_GT((*j)[1]["bytes"].get<int64_t>(), 1000);
  // All runs used tmp as TMPDIR, so a name starting with brindlex- here would be a work file left
  // behind.
  for (auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_NE(e.path().filename().string().rfind("brindlex-", 0), 0u) << e.path();
}

}  // namespace
}  // namespace brindlex::e2e

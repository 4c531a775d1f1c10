// Clips through the real program: their pictures on /img/, their rows on
// /api/exif, and frames saved as photos through /api/frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "core/media/video_test_util.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24681";
constexpr const char* kNotFound = "photo not found (moved outside Brindlex?)";

std::string tool(std::vector<std::string> argv) {
  auto r = runProgram(argv, std::chrono::seconds(120));
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << " failed: " << (r ? r->out + r->err : r.error().message());
  return r ? r->out : "";
}
void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  tool(argv);
}
std::string clipArgs(const std::string& out, const std::vector<std::string>& meta = {}) {
  std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.3", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  a.insert(a.end(), meta.begin(), meta.end());
  a.push_back(out);
  ffmpeg(a);
  return out;
}

std::string b64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += {t[v >> 18], t[v >> 12 & 63], t[v >> 6 & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += {t[v >> 18], t[v >> 12 & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += {t[v >> 18], t[v >> 12 & 63], t[v >> 6 & 63], '='};
  }
  return out;
}

Json exifOf(const std::string& path) {
  auto j = jsonDecode(tool({"exiftool", "-j", "-n", path}));
  return j.ok() && j->is_array() && !j->empty() ? (*j)[0] : Json();
}

class VideoFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (lookPath("ffmpeg").empty() || lookPath("exiftool").empty())
      GTEST_SKIP() << "ffmpeg and exiftool are needed (scripts/setup installs them)";
  }
  TempDir photos, scratch;
};

TEST_F(VideoFrames, PicturesAndRowsOfClips) {
  const std::string in = photos.path() + "/in";
  fs::create_directories(in);
  std::string small = scratch.path() + "/t160.jpg", large = scratch.path() + "/t640.jpg";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", small});
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x424", "-frames:v", "1", large});
  std::string base = clipArgs(scratch.path() + "/base.mov");
  std::string ncvw = readAll(large);
  spit(in + "/nikon.mov", testutil::withUdta(readAll(base), testutil::nikonBoxes({{"NCTH", readAll(small)}, {"NCVW", ncvw}})));
  clipArgs(in + "/plain.mp4", {"-metadata", "creation_time=2024-05-01T10:00:00Z"});
  std::string huge = scratch.path() + "/t1920.jpg";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1280", "-frames:v", "1", huge});
  spit(in + "/big.mov", testutil::withUdta(readAll(base), testutil::nikonBoxes({{"NCVW", readAll(huge)}})));

  setenv("BRINDLEX_TEST_RENDER_STATS", "1", 1);
  Served run({in}, kCode);
  unsetenv("BRINDLEX_TEST_RENDER_STATS");
  ASSERT_FALSE(run.url.empty()) << run.err();
  // The embedded picture as stored, for the preview and the full picture.
  for (const char* s : {"preview", "full"}) {
    auto r = run.get(std::string("img/nikon.mov?s=") + s);
    ASSERT_EQ(r.status, 200) << s << ": " << r.body;
    EXPECT_EQ(r.headers["content-type"], "image/jpeg");
    EXPECT_TRUE(r.body == ncvw) << s;
  }
  // The thumb goes through the thumb shrinking, which leaves a picture this small as it is.
  auto thumb = run.get("img/nikon.mov?s=thumb");
  ASSERT_EQ(thumb.status, 200) << thumb.body;
  EXPECT_TRUE(thumb.body == ncvw);
  // A larger one is shrunk for the grid, and served as stored for the loupe.
  auto bigThumb = run.get("img/big.mov?s=thumb");
  ASSERT_EQ(bigThumb.status, 200);
  spit(scratch.path() + "/big-thumb.jpg", bigThumb.body);
  Json bt = exifOf(scratch.path() + "/big-thumb.jpg");
  EXPECT_EQ(bt.value("ImageWidth", 0), 480) << bt.dump();
  EXPECT_EQ(bt.value("ImageHeight", 0), 320);
  EXPECT_TRUE(run.get("img/big.mov?s=preview").body == readAll(huge));
#ifdef BRINDLEX_TEST_HOOKS
  // No process was started for them.
  EXPECT_EQ(thumb.headers["x-brindlex-test-programs-started"], "0");
#endif
  // A clip without one: ffmpeg's first frame, fitted inside the size.
  for (auto [s, w] : {std::pair{"thumb", 320}, std::pair{"full", 320}}) {
    auto r = run.get(std::string("img/plain.mp4?s=") + s);
    ASSERT_EQ(r.status, 200) << r.body;
    spit(scratch.path() + "/f.jpg", r.body);
    EXPECT_EQ(exifOf(scratch.path() + "/f.jpg").value("ImageWidth", 0), w) << s;
  }

  auto rows = jsonOf(run.get("api/exif?f=nikon.mov"));
  std::vector<std::string> labels;
  for (const Json& f : rows["fields"]) labels.push_back(f["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Camera", "Video", "Codec string", "Size", "Length", "File size", "File"}))
      << rows.dump();
  EXPECT_EQ(rows["fields"][0]["value"], "NIKON Z 8");
  EXPECT_EQ(rows["fields"][3]["value"], "320 \u00d7 240 at 25 fps");
  EXPECT_EQ(rows["fields"][4]["value"], "0:00");
  auto plain = jsonOf(run.get("api/exif?f=plain.mp4"));
  bool taken = false;
  for (const Json& f : plain["fields"])
    if (f["label"] == "Taken") taken = f["value"] == "2024-05-01 10:00:00";
  EXPECT_TRUE(taken) << plain.dump();
}

TEST_F(VideoFrames, SavingFrames) {
  const std::string in = photos.path() + "/in";
  fs::create_directories(in);
  clipArgs(in + "/clip.mp4", {"-metadata", "creation_time=2024-05-01T10:00:00Z"});
  clipArgs(in + "/rated__3.mp4");
  std::string base = clipArgs(scratch.path() + "/base.mov");
  spit(in + "/nikon.mov", testutil::withUdta(readAll(base), testutil::nikonBoxes({})));
  spit(in + "/a.jpg", bareJPEG(16, 8));
  std::string jpeg = bareJPEG(64, 48);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

  Served run({in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  std::string sid = jsonOf(run.get("api/sessions?x=1"))["sessions"][0]["id"];
  EventStream other(run.url, "/api/events?c=t2&ss=" + sid + "&code=" + kCode);
  ASSERT_TRUE(other.waitFor("\"hello\":true")) << other.body();

  auto frame = [&](const std::string& f, double t, const std::string& data, const std::string& d = "") {
    Json body = {{"f", f}, {"r", 0}, {"d", d}, {"t", t}, {"jpeg", data}};
    return run.post("api/frame", body);
  };
  const std::string url = "data:image/jpeg;base64," + b64(jpeg);
  struct Case {
    const char* name;
    std::string f;
    double t;
    std::string data;
    int status;
    std::string result;  // the new file's name, or the error
  } cases[] = {
      {"data URL", "clip.mp4", 90.5, url, 200, "clip_01m30s500.jpg"},
      {"bare base64", "clip.mp4", 0.0004, b64(jpeg), 200, "clip_00m00s000.jpg"},
      {"rounds up to the hour", "clip.mp4", 3599.9995, url, 200, "clip_60m00s000.jpg"},
      {"negative", "clip.mp4", -4, url, 200, "clip_00m00s000-1.jpg"},
      {"huge", "clip.mp4", 2e6, url, 200, "clip_00m00s000-2.jpg"},
      {"rated clip", "rated__3.mp4", 1, url, 200, "rated_00m01s000.jpg"},
      {"camera names", "nikon.mov", 2, url, 200, "nikon_00m02s000.jpg"},
      {"bad base64", "clip.mp4", 1, "!!!!", 400, "illegal base64 data at input byte 0"},
      {"PNG data URL", "clip.mp4", 1, "data:image/png;base64," + b64(png), 400, "illegal base64 data at input byte 4"},
      {"bare PNG", "clip.mp4", 1, b64(png), 500, "frame is not a JPEG"},
      {"a photo", "a.jpg", 1, url, 500, "not a video"},
      {"outside", "../x.mp4", 1, url, 404, kNotFound},
      {"missing", "gone.mp4", 1, url, 404, kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = frame(c.f, c.t, c.data);
    ASSERT_EQ(r.status, c.status) << r.body;
    Json j = jsonOf(r);
    if (c.status != 200) {
      EXPECT_EQ(j.value("error", ""), c.result);
      continue;
    }
    EXPECT_EQ(j["item"]["file"], c.result) << j.dump();
    EXPECT_TRUE(fs::exists(in + "/" + c.result));
  }
  EXPECT_EQ(run.get("api/frame").status, 405);
  EXPECT_EQ(run.get("api/frame").body, "POST only\n");

  // What exiftool reads in the frames.
  Json e = exifOf(in + "/clip_01m30s500.jpg");
  EXPECT_EQ(e.value("ImageDescription", ""), "Frame at 1:30.500 of clip.mp4");
  EXPECT_EQ(e.value("Orientation", 0), 1);
  EXPECT_EQ(e.value("Software", ""), "Brindlex");
  EXPECT_EQ(e.value("DateTimeOriginal", ""), "2024:05:01 10:01:30");
  EXPECT_EQ(e.value("SubSecTimeOriginal", Json()).dump(), "500");
  Json n = exifOf(in + "/nikon_00m02s000.jpg");
  EXPECT_EQ(n.value("Make", ""), "NIKON CORPORATION");
  EXPECT_EQ(n.value("Model", ""), "NIKON Z 8");
  EXPECT_FALSE(n.contains("DateTimeOriginal"));
  Json bare = exifOf(in + "/rated_00m01s000.jpg");
  EXPECT_EQ(bare.value("ImageDescription", ""), "Frame at 0:01.000 of rated__3.mp4");
  for (const char* k : {"Make", "Model", "DateTimeOriginal", "SubSecTimeOriginal", "ModifyDate"})
    EXPECT_FALSE(bare.contains(k)) << k << " in " << bare.dump();

  // The reply's item and counts are those of the listing.
  auto saved = jsonOf(frame("clip.mp4", 7, url));
  auto state = jsonOf(run.get("api/state"));
  bool listed = false;
  for (const Json& it : state["items"])
    if (it["stem"] == saved["item"]["stem"]) listed = it == saved["item"];
  EXPECT_TRUE(listed) << saved.dump();
  EXPECT_EQ(saved["counts"], state["counts"]);
  EXPECT_TRUE(other.waitFor("\"kind\":\"reload\"")) << other.body();
  // The log names the new file.
  std::string logs;
  for (const auto& f : fs::directory_iterator(in + "/.brindlex"))
    if (f.path().filename().string().rfind("log-", 0) == 0) logs += readAll(f.path().string());
  EXPECT_NE(logs.find("\"action\":\"frame\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"/clip_00m07s000.jpg\""), std::string::npos) << logs;

  // Two at once get two names.
  auto a = std::async(std::launch::async, [&] { return frame("clip.mp4", 9, url); });
  auto b = std::async(std::launch::async, [&] { return frame("clip.mp4", 9, url); });
  auto ra = jsonOf(a.get()), rb = jsonOf(b.get());
  std::set<std::string> names = {ra["item"].value("file", ""), rb["item"].value("file", "")};
  EXPECT_EQ(names, (std::set<std::string>{"clip_00m09s000.jpg", "clip_00m09s000-1.jpg"}));

  // A 150 MiB body is taken (given more time than other calls: a sanitizer
  // build reads it slowly).
  std::string big = jpeg + std::string(size_t(113) << 20, '\0');
  Json bigBody = {{"f", "clip.mp4"}, {"r", 0}, {"d", ""}, {"t", 11}, {"jpeg", b64(big)}};
  std::string bodyText = jsonCompact(bigBody);
  ASSERT_GT(bodyText.size(), size_t(150) << 20);
  auto r = runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "280", "-H",
                       "Content-Type: application/json", "-H", "X-BD-Client: t1", "--data-binary", "@-",
                       run.url + "api/frame?code=" + kCode},
                      std::chrono::seconds(290), bodyText);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->out, "200");
  EXPECT_GT(fs::file_size(in + "/clip_00m11s000.jpg"), size_t(113) << 20);
}

TEST_F(VideoFrames, ImmutableRootFramesGoToGood) {
  const std::string in = photos.path() + "/in";
  fs::create_directories(in);
  clipArgs(in + "/clip.mp4");
  auto before = inventory(in);
  Served run({"-immutable", in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  Json body = {{"f", "clip.mp4"}, {"r", 0}, {"d", ""}, {"t", 1.0}, {"jpeg", b64(bareJPEG(8, 8))}};
  auto r = run.post("api/frame", body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = jsonOf(r);
  EXPECT_EQ(j["item"]["folder"], "Good");
  EXPECT_TRUE(fs::exists(in + "/Good/clip_00m01s000.jpg"));
  EXPECT_FALSE(fs::exists(in + "/clip_00m01s000.jpg"));
}

}  // namespace
}  // namespace brindlex::e2e

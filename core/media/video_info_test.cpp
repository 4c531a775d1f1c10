#include "core/media/video_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "core/media/camera.h"
#include "core/media/media_test_util.h"
#include "core/media/video_meta.h"
#include "core/media/video_test_util.h"
#include "internal/base/json.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using namespace testutil;

std::string movie(const std::string& moovBody, const std::string& before = box("ftyp", "isom")) {
  return before + box("moov", moovBody);
}
std::string h264Trak(const std::string& extra = avcC(100, 0, 40)) {
  return trak("vide", visualEntry("avc1", 1920, 1080, extra), tkhd(0x10000, 0, 0, 0x10000), 600,
              stts({{300, 25}}));
}

Result<videoInfo> parseBytes(const std::string& b) {
  MemReader r(b);
  return parseVideoFrom(r);
}

TEST(VideoInfo, BoxLevelCases) {
  struct Case {
    const char* name;
    std::string file;
    std::string err;
    std::function<void(const videoInfo&)> check;
  };
  auto sizeIs = [](int w, int h) {
    return [w, h](const videoInfo& v) {
      EXPECT_EQ(v.W, w);
      EXPECT_EQ(v.H, h);
    };
  };
  std::string hev = visualEntry("hev1", 1280, 720, hvcC(0, 0, 1, 0x60000000, std::string("\xB0\0\0\0\0\0", 6), 93));
  std::string moovSize0 = box("ftyp", "isom") + be32(0) + "moov" + mvhd0(0, 600, 600) + h264Trak();
  std::string clamped = box("ftyp", "isom") + be32(100000) + "moov" + mvhd0(0, 600, 600) + h264Trak();
  // The stts as the last box of stbl with size 0: it runs to the end of stbl.
  std::string stts0 = stts({{300, 25}});
  stts0.replace(0, 4, be32(0));
  // A trak whose size runs past the end of its moov: the box after the moov
  // (a track's media, as a sibling of the moov) is no part of the trak.
  std::string tkhdBox = tkhd(0x10000, 0, 0, 0x10000);
  std::string wholeTrak = trak("vide", visualEntry("avc1", 640, 480), tkhdBox, 600, stts({{300, 25}}));
  std::string trakHead = wholeTrak.substr(0, 8 + tkhdBox.size());
  std::string trakPast = box("ftyp", "isom") + box("moov", mvhd0(0, 600, 600) + trakHead) +
                         wholeTrak.substr(trakHead.size());
  std::vector<Case> cases = {
      {"child past its parent, sibling after the parent", trakPast, "no video track", nullptr},
      {"64-bit first box", box64("ftyp", "isom") + box("moov", mvhd0(0, 600, 1200) + h264Trak()), "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.W, 1920);
         EXPECT_DOUBLE_EQ(v.Dur, 2);
       }},
      {"size 0 runs to the end of the file", moovSize0, "", sizeIs(1920, 1080)},
      {"size 0 runs to the end of its parent",
       movie(trak("vide", visualEntry("avc1", 640, 480), tkhd(0x10000, 0, 0, 0x10000), 600, stts0)), "",
       [](const videoInfo& v) { EXPECT_DOUBLE_EQ(v.FPS, 24); }},
      {"box clamped to its parent", clamped, "", sizeIs(1920, 1080)},
      {"size below its header ends the list", be32(4) + "free" + box("moov", h264Trak()),
       "not a QuickTime/MP4 file (no moov box)", nullptr},
      {"64-bit size below 16 ends the list", be32(1) + "free" + be64(12) + box("moov", h264Trak()),
       "not a QuickTime/MP4 file (no moov box)", nullptr},
      {"no moov", box("ftyp", "isom") + box("mdat", "xxxx"), "not a QuickTime/MP4 file (no moov box)", nullptr},
      {"sound only", movie(trak("soun", box("mp4a", zeros(28)), "", 48000, "")), "no video track", nullptr},
      {"stts one entry", movie(h264Trak()), "", [](const videoInfo& v) { EXPECT_DOUBLE_EQ(v.FPS, 24); }},
      {"stts two entries",
       movie(trak("vide", visualEntry("avc1", 640, 480), "", 600, stts({{10, 20}, {20, 25}}))), "",
       [](const videoInfo& v) { EXPECT_DOUBLE_EQ(v.FPS, 30.0 * 600 / 700); }},
      {"avcC High", movie(h264Trak()), "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Mime, "video/mp4; codecs=\"avc1.640028\"");
         EXPECT_EQ(v.Codec, "H.264 High");
         EXPECT_EQ(v.bitDepth, 8);
         EXPECT_EQ(v.chroma, "4:2:0");
       }},
      {"avcC High 4:2:2 10-bit extension", movie(h264Trak(avcC(122, 0, 40, 2, 10))), "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Codec, "H.264 High 4:2:2");
         EXPECT_EQ(v.bitDepth, 10);
         EXPECT_EQ(v.chroma, "4:2:2");
         EXPECT_EQ(codecText(v), "H.264 High 4:2:2, 10-bit");
       }},
      {"avcC Main", movie(h264Trak(avcC(77, 0x40, 31))), "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Codec, "H.264 Main");
         EXPECT_EQ(v.Mime, "video/mp4; codecs=\"avc1.4d401f\"");
       }},
      {"avcC unknown profile", movie(h264Trak(avcC(83, 0, 30))), "",
       [](const videoInfo& v) { EXPECT_EQ(v.Codec, "H.264 profile 83"); }},
      {"hvcC in hvc1",
       movie(trak("vide",
                  visualEntry("hvc1", 1280, 720, hvcC(0, 0, 1, 0x60000000, std::string("\xB0\0\0\0\0\0", 6), 93)),
                  "", 600, "")),
       "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Mime, "video/mp4; codecs=\"hvc1.1.6.L93.B0\"");
         EXPECT_EQ(v.Codec, "H.265 Main");
       }},
      {"hvcC in hev1", movie(trak("vide", hev, "", 600, "")), "",
       [](const videoInfo& v) { EXPECT_EQ(v.Mime, "video/mp4; codecs=\"hev1.1.6.L93.B0\""); }},
      {"hvcC Main 10",
       movie(trak("vide",
                  visualEntry("hvc1", 1280, 720, hvcC(0, 0, 2, 0x20000000, std::string("\xB0\0\0\0\0\0", 6), 120, 1, 10)),
                  "", 600, "")),
       "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Codec, "H.265 Main 10");
         EXPECT_EQ(v.Mime, "video/mp4; codecs=\"hvc1.2.4.L120.B0\"");
         EXPECT_EQ(codecText(v), "H.265 Main 10, 10-bit 4:2:0");
       }},
      {"hvcC range extensions, high tier, profile space",
       movie(trak("vide",
                  visualEntry("hvc1", 1280, 720, hvcC(1, 1, 4, 0x08000000, std::string("\x90\0\x01\0\0\0", 6), 150, 2, 10)),
                  "", 600, "")),
       "",
       [](const videoInfo& v) {
         EXPECT_EQ(v.Codec, "H.265 Main 4:2:2 10-bit");
         EXPECT_EQ(v.Mime, "video/mp4; codecs=\"hvc1.A4.10.H150.90.0.1\"");
         EXPECT_EQ(codecText(v), "H.265 Main 4:2:2 10-bit, 10-bit");
       }},
      {"tkhd upright phone",
       movie(trak("vide", visualEntry("avc1", 1920, 1080), tkhd(0, 0x10000, -0x10000, 0), 600, "")), "",
       [](const videoInfo& v) { EXPECT_EQ(v.Rotate, 90); }},
      {"tkhd 270", movie(trak("vide", visualEntry("avc1", 1920, 1080), tkhd(0, -0x10000, 0x10000, 0), 600, "")), "",
       [](const videoInfo& v) { EXPECT_EQ(v.Rotate, 270); }},
      {"tkhd 180",
       movie(trak("vide", visualEntry("avc1", 1920, 1080), tkhd(-0x10000, 0, 0, -0x10000, true), 600, "")), "",
       [](const videoInfo& v) { EXPECT_EQ(v.Rotate, 180); }},
      {"creation time past 9999 and 200 years long",
       movie(mvhd1(uint64_t(1) << 62, 1, uint64_t(200) * 366 * 86400) + h264Trak()), "",
       [](const videoInfo& v) {
         EXPECT_FALSE(v.created.has_value());
         EXPECT_EQ(v.Dur, 0);
       }},
      {"largest times", movie(mvhd1(~uint64_t(0), 1, ~uint64_t(0)) + h264Trak()), "",
       [](const videoInfo& v) {
         EXPECT_FALSE(v.created.has_value());
         EXPECT_EQ(v.Dur, 0);
       }},
      {"creation time 2024", movie(mvhd0(uint32_t(2082844800u + 1714990272u), 1000, 12346) + h264Trak()), "",
       [](const videoInfo& v) {
         ASSERT_TRUE(v.created.has_value());
         EXPECT_EQ(v.created->time_since_epoch().count(), 1714990272);
         Meta m = videoMetaOf(v);
         EXPECT_EQ(m.TS, "2024-05-06 10:11:12");
         EXPECT_EQ(m.Dur, 12.346);
         EXPECT_EQ(m.FPS, 24);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parseBytes(c.file);
    if (!c.err.empty()) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(v.ok()) << v.error().message();
    c.check(*v);
  }
}

TEST(VideoInfo, MetaOfFacts) {
  videoInfo v;
  v.W = 1920;
  v.H = 1080;
  v.Rotate = 90;
  v.Dur = 12.34567;
  v.FPS = 30000.0 / 1001;
  v.Codec = "H.264 High";
  v.bitDepth = 8;
  v.chroma = "4:2:0";
  v.Make = "Apple";
  v.Model = "iPhone 15 Pro";
  v.DTO = "2024:05:06 10:11:12";
  v.created = mp4Time(2082844800u + 1);
  Meta m = videoMetaOf(v);
  EXPECT_EQ(m.W, 1080);
  EXPECT_EQ(m.H, 1920);
  EXPECT_EQ(m.Dur, 12.346);
  EXPECT_EQ(m.FPS, 29.97);
  EXPECT_EQ(m.Codec, "H.264 High, 8-bit 4:2:0");
  EXPECT_EQ(m.TS, "2024-05-06 10:11:12");
  EXPECT_EQ(m.Cam, "IOS");
  EXPECT_TRUE(m.Video);
  for (auto [rot, w, h] : std::vector<std::tuple<int, int, int>>{{0, 1920, 1080}, {180, 1920, 1080}, {270, 1080, 1920}}) {
    v.Rotate = rot;
    EXPECT_EQ(videoMetaOf(v).W, w) << rot;
    EXPECT_EQ(videoMetaOf(v).H, h) << rot;
  }
  v.DTO = "garbage";
  m = videoMetaOf(v);
  EXPECT_EQ(m.T, 0);
  EXPECT_EQ(m.TS, "");
  v.DTO.clear();
  EXPECT_EQ(videoMetaOf(v).TS, "1970-01-01 00:00:01");
  v.bitDepth = 0;
  EXPECT_EQ(codecText(v), "H.264 High");
  EXPECT_FALSE(mp4Time(0).has_value());
}

TEST(VideoInfo, NikonTags) {
  auto tag = [](uint32_t t, uint16_t type, const std::string& v, uint16_t count) {
    return be32(t) + be16(type) + be16(count) + v;
  };
  struct Case {
    std::string tz;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{tag(25, 8, be16(540), 1), "+09:00"},
                                         {tag(25, 8, be16(uint16_t(-300)), 1), "-05:00"},
                                         {tag(25, 3, be16(540), 1), ""}}) {
    std::string nctg = tag(1, 2, std::string("NIKON\0\0", 7), 7) + tag(2, 2, std::string("NIKON Z 8 \0", 11), 11) +
                       tag(17, 2, std::string("2024:05:06 10:11:12\0", 20), 20) + c.tz +
                       tag(0x0110A434, 2, std::string("NIKKOR Z 24-120mm f/4 S\0", 24), 24) +
                       tag(99, 77, "", 0) + tag(1, 2, "ignored", 7);
    videoInfo v;
    v.nikonTags = parseNCTG(nctg);
    v.fromNikonTags();
    EXPECT_EQ(v.Make, "NIKON");
    EXPECT_EQ(v.Model, "NIKON Z 8");
    EXPECT_EQ(v.DTO, "2024:05:06 10:11:12");
    EXPECT_EQ(v.Lens, "NIKKOR Z 24-120mm f/4 S");
    EXPECT_EQ(v.TZ, c.want);
  }
  // A value running past the end ends the parse; what came before stays.
  auto tags = parseNCTG(tag(1, 2, "AB", 2) + tag(2, 2, "short", 40));
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[1].str(), "AB");
}

class VideoClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  TempDir dir;

  std::string ff(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
  }
  Json probe(const std::string& path) {
    return Json::parse(runTool({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                "-show_entries", "stream_side_data", path}));
  }
};

double rate(const std::string& r) {
  auto slash = r.find('/');
  double n = std::stod(r.substr(0, slash)), d = std::stod(r.substr(slash + 1));
  return d == 0 ? 0 : n / d;
}

TEST_F(VideoClips, AgreeWithFFprobe) {
  struct Clip {
    std::string name;
    std::string profile;  // as ffprobe names it
    std::vector<std::string> enc;
    std::string rate = "25";
    bool faststart = false;
    int rotate = 0;
    bool audio = false;
  };
  // ultrafast turns off what High needs, and x264 then writes Baseline.
  std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "veryfast"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Clip> clips;
  for (const char* ext : {"mp4", "mov"}) {
    std::string e = ext;
    clips.push_back({"base." + e, "Constrained Baseline", with(x264, {"-profile:v", "baseline", "-pix_fmt", "yuv420p"})});
    clips.push_back({"main." + e, "Main", with(x264, {"-profile:v", "main", "-pix_fmt", "yuv420p"}), "30000/1001", true});
    clips.push_back({"high." + e, "High", with(x264, {"-profile:v", "high", "-pix_fmt", "yuv420p"}), "25", false, 90, true});
    clips.push_back({"high422." + e, "High 4:2:2", with(x264, {"-profile:v", "high422", "-pix_fmt", "yuv422p10le"}), "30000/1001"});
    clips.push_back({"hevc." + e, "Main", {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-pix_fmt", "yuv420p",
                                   "-x265-params", "log-level=error"}, "25", true, 180});
    clips.push_back({"hevc10." + e, "Main 10", {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hev1", "-pix_fmt",
                                     "yuv420p10le", "-x265-params", "log-level=error"}, "30000/1001", false, 270, true});
  }
  clips.push_back({"vp9.mp4", "Profile 0", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p"}});
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    std::string raw = dir.file("raw-" + c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=" + c.rate + ":duration=1"};
    if (c.audio) args = with(args, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"});
    args = with(args, c.enc);
    args = with(args, {"-metadata", "creation_time=2024-05-06T10:11:12Z"});
    if (c.faststart) args = with(args, {"-movflags", "+faststart"});
    args.push_back(c.rotate ? raw : dir.file(c.name));
    ff(args);
    if (c.rotate)
      ff({"-i", raw, "-c", "copy", "-metadata", "creation_time=2024-05-06T10:11:12Z", "-metadata:s:v:0",
          "rotate=" + std::to_string(c.rotate), dir.file(c.name)});
    std::string path = dir.file(c.name);
    Json p = probe(path);
    Json vs, as;
    for (const Json& s : p["streams"]) {
      if (s["codec_type"] == "video" && vs.is_null()) vs = s;
      if (s["codec_type"] == "audio" && as.is_null()) as = s;
    }
    auto got = videoInfoFor(path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    const videoInfo& v = **got;
    EXPECT_EQ(v.W, vs["coded_width"].get<int>());
    EXPECT_EQ(v.H, vs["coded_height"].get<int>());
    EXPECT_NEAR(v.Dur, std::stod(p["format"]["duration"].get<std::string>()), 0.001);
    EXPECT_NEAR(v.FPS, rate(vs["avg_frame_rate"].get<std::string>()), 0.001);
    ASSERT_TRUE(v.created.has_value());
    EXPECT_EQ(p["format"]["tags"]["creation_time"], "2024-05-06T10:11:12.000000Z");
    EXPECT_EQ(v.created->time_since_epoch().count(), 1714990272);
    int probeRot = 0;
    if (vs.contains("side_data_list"))
      for (const Json& sd : vs["side_data_list"])
        if (sd.contains("rotation")) probeRot = sd["rotation"].get<int>();
    EXPECT_EQ(v.Rotate, ((360 - probeRot) % 360 + 360) % 360);
    EXPECT_EQ(v.Rotate, (360 - c.rotate) % 360);  // ffmpeg's rotate tag turns the other way
    EXPECT_EQ(v.audioCodec, c.audio ? "AAC" : "");
    if (c.audio) {
      EXPECT_EQ(as["codec_name"], "aac");
    }
    std::string codec = vs["codec_name"];
    std::string profile = vs.value("profile", "");
    std::string pix = vs["pix_fmt"];
    EXPECT_EQ(profile, c.profile);
    if (codec == "vp9") {
      EXPECT_EQ(v.Codec, "vp09");
      continue;
    }
    // "Constrained Baseline" is ffprobe's name of Baseline with constraint_set1.
    std::string ours = v.Codec.substr(6);
    EXPECT_TRUE(profile.size() >= ours.size() && profile.compare(profile.size() - ours.size(), ours.size(), ours) == 0)
        << profile << " vs " << v.Codec;
    EXPECT_EQ(v.Codec.substr(0, 5), codec == "h264" ? "H.264" : "H.265");
    EXPECT_EQ(v.bitDepth, pix.find("10le") != std::string::npos ? 10 : 8);
    EXPECT_EQ(v.chroma, pix.substr(3, 3) == "422" ? "4:2:2" : pix.substr(3, 3) == "444" ? "4:4:4" : "4:2:0");
    // The profile and level of the codec string are those ffprobe reports.
    std::string cs = v.Mime.substr(v.Mime.find('"') + 1);
    cs.pop_back();
    int level = vs["level"].get<int>();
    if (codec == "h264") {
      EXPECT_EQ(cs.substr(0, 5), "avc1.");
      int prof = std::stoi(cs.substr(5, 2), nullptr, 16), lvl = std::stoi(cs.substr(9, 2), nullptr, 16);
      EXPECT_EQ(lvl, level);
      std::map<std::string, int> ids = {{"Baseline", 66}, {"Constrained Baseline", 66}, {"Main", 77}, {"High", 100},
                                        {"High 4:2:2", 122}};
      EXPECT_EQ(prof, ids[profile]);
    } else {
      EXPECT_EQ(cs.substr(0, 5), c.name.find("10") != std::string::npos ? "hev1." : "hvc1.");
      EXPECT_EQ(cs.substr(5, 2), profile == "Main" ? "1." : "2.");
      EXPECT_NE(cs.find(".L" + std::to_string(level)), std::string::npos) << cs;
    }
  }
}

TEST_F(VideoClips, AudioOnlyAndNoMoov) {
  std::string audio = dir.file("sound.mp4");
  ff({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audio});
  auto a = videoInfoFor(audio);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "no video track");
  std::string h264 = dir.file("clip.h264");
  ff({"-f", "lavfi", "-i", "testsrc=size=64x64:duration=0.2", "-c:v", "libx264", "-f", "h264", h264});
  auto n = videoInfoFor(h264);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "not a QuickTime/MP4 file (no moov box)");
}

// Camera boxes added to a clip whose moov is its last box, so no chunk offset moves.
TEST_F(VideoClips, CameraBoxes) {
  std::string base = dir.file("base.mov");
  ff({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.5", "-c:v", "libx264", "-preset", "ultrafast",
      base});
  std::string thumbSmall = dir.file("t160.jpg"), thumbLarge = dir.file("t640.jpg"), thmb = dir.file("thmb.jpg");
  ff({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", thumbSmall});
  ff({"-f", "lavfi", "-i", "testsrc=size=640x424", "-frames:v", "1", thumbLarge});
  ff({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", thmb});
  runTool({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5",
           "-DateTimeOriginal=2023:01:02 03:04:05", "-LensModel=RF24-105mm F4 L IS USM", thmb});
  std::string clip = readAll(base);
  // Find the moov, the last top-level box.
  size_t pos = 0, moovAt = std::string::npos;
  while (pos + 8 <= clip.size()) {
    uint32_t s = uint32_t(uint8_t(clip[pos])) << 24 | uint32_t(uint8_t(clip[pos + 1])) << 16 |
                 uint32_t(uint8_t(clip[pos + 2])) << 8 | uint8_t(clip[pos + 3]);
    if (clip.substr(pos + 4, 4) == "moov") moovAt = pos;
    if (s < 8) break;
    pos += s;
  }
  ASSERT_NE(moovAt, std::string::npos);
  ASSERT_EQ(pos, clip.size());
  auto tag = [](uint32_t t, uint16_t type, const std::string& v, uint16_t count) {
    return be32(t) + be16(type) + be16(count) + v;
  };
  auto withCamera = [&](bool nikon, bool canon) {
    std::string out = clip;
    if (nikon) {
      std::string nctg = tag(1, 2, std::string("NIKON CORPORATION\0", 18), 18) +
                         tag(2, 2, std::string("NIKON Z 8\0", 10), 10) +
                         tag(17, 2, std::string("2024:05:06 10:11:12\0", 20), 20) + tag(25, 8, be16(540), 1);
      std::string ncdt = box("NCDT", box("NCTG", nctg) + box("NCTH", readAll(thumbSmall)) +
                                         box("NCVW", readAll(thumbLarge)));
      std::string udta = box("udta", ncdt);
      out += udta;
      uint32_t moovSize = uint32_t(out.size() - moovAt);
      out.replace(moovAt, 4, be32(moovSize));
    }
    if (canon) {
      std::string uuid = std::string("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
      out += box("uuid", uuid + box("CNCV", "CanonCRM0001") + box("THMB", zeros(8) + readAll(thmb)));
    }
    return out;
  };
  std::string both = dir.write("both.mov", withCamera(true, true));
  std::string canon = dir.write("canon.mov", withCamera(false, true));
  ASSERT_TRUE(parseVideo(base).ok());
  auto b = parseVideo(both);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->Make, "NIKON CORPORATION");
  EXPECT_EQ(b->Model, "NIKON Z 8");
  EXPECT_EQ(b->DTO, "2024:05:06 10:11:12");
  EXPECT_EQ(b->TZ, "+09:00");
  EXPECT_EQ(b->Lens, "RF24-105mm F4 L IS USM");  // no Nikon lens tag, so the Canon EXIF's
  ASSERT_EQ(b->jpegs.size(), 3u);
  std::string bytes = readAll(both);
  std::vector<std::tuple<std::string, int, int, std::string>> want = {
      {"NCTH", 160, 120, readAll(thumbSmall)}, {"NCVW", 640, 424, readAll(thumbLarge)}, {"THMB", 160, 120, readAll(thmb)}};
  for (size_t i = 0; i < want.size(); i++) {
    const vjpeg& j = b->jpegs[i];
    EXPECT_EQ(j.Name, std::get<0>(want[i]));
    EXPECT_EQ(j.W, std::get<1>(want[i]));
    EXPECT_EQ(j.H, std::get<2>(want[i]));
    EXPECT_EQ(bytes.substr(size_t(j.Off), size_t(j.Len)), std::get<3>(want[i])) << j.Name;
  }
  // exiftool reads Nikon's boxes: the same camera facts, zone in minutes and the NCTH picture.
  Json n = Json::parse(runTool({"exiftool", "-j", "-G1", "-Nikon:all", both}))[0];
  EXPECT_EQ(n["Nikon:Make"], b->Make);
  EXPECT_EQ(n["Nikon:Model"], b->Model);
  EXPECT_EQ(n["Nikon:CreateDate"], b->DTO);
  EXPECT_EQ(n["Nikon:TimeZone"], 540);
  EXPECT_EQ(runTool({"exiftool", "-b", "-Nikon:ThumbnailImage", both}),
            bytes.substr(size_t(b->jpegs[0].Off), size_t(b->jpegs[0].Len)));
  auto c = parseVideo(canon);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Make, "Canon");
  EXPECT_EQ(c->Model, "Canon EOS R5");
  EXPECT_EQ(c->DTO, "2023:01:02 03:04:05");
  EXPECT_EQ(c->Lens, "RF24-105mm F4 L IS USM");
  EXPECT_EQ(c->TZ, "");
  // exiftool reads the same camera facts from the thumbnail's EXIF.
  Json e = Json::parse(runTool({"exiftool", "-j", "-Make", "-Model", "-DateTimeOriginal", "-LensModel", thmb}))[0];
  EXPECT_EQ(e["Make"], c->Make);
  EXPECT_EQ(e["Model"], c->Model);
  EXPECT_EQ(e["DateTimeOriginal"], c->DTO);
  EXPECT_EQ(e["LensModel"], c->Lens);
  Meta m = videoMetaOf(*b);
  EXPECT_EQ(m.Cam, shortModel("NIKON CORPORATION", "NIKON Z 8"));
  EXPECT_EQ(m.TS, "2024-05-06 10:11:12");
}

// A phone clip's QuickTime metadata keys, written by ffmpeg (an ISO meta box
// in udta) and read back by exiftool, in a .mov and an .mp4.
TEST_F(VideoClips, QuickTimeKeysOfAPhone) {
  for (const char* ext : {"mov", "mp4"}) {
    SCOPED_TRACE(ext);
    std::string clip = dir.file(std::string("phone.") + ext);
    ff({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.5", "-c:v", "libx264", "-preset", "ultrafast",
        "-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Apple", "-metadata",
        "com.apple.quicktime.model=iPhone 15 Pro", "-metadata", "com.apple.quicktime.creationdate=2024-05-06T10:11:12+0200",
        "-metadata", "com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/", "-metadata",
        "creation_time=2024-05-06T08:11:12Z", clip});
    auto v = parseVideo(clip);
    ASSERT_TRUE(v.ok()) << v.error().message();
    Json e = Json::parse(runTool({"exiftool", "-j", "-n", "-Keys:all", clip}))[0];
    EXPECT_EQ(v->Make, e["Make"]);
    EXPECT_EQ(v->Model, e["Model"]);
    EXPECT_EQ(v->DTO + v->TZ, e["CreationDate"]);  // 2024:05:06 10:11:12+02:00
    ASSERT_TRUE(v->position.has_value());
    std::string coords = e["GPSCoordinates"];  // "48.8584 2.2945 35"
    double lat = 0, lon = 0;
    ASSERT_EQ(sscanf(coords.c_str(), "%lf %lf", &lat, &lon), 2) << coords;
    EXPECT_DOUBLE_EQ(v->position->first, lat);
    EXPECT_DOUBLE_EQ(v->position->second, lon);
    Meta m = videoMetaOf(*v);
    EXPECT_EQ(m.Cam, shortModel("Apple", "iPhone 15 Pro"));
    EXPECT_EQ(m.TS, "2024-05-06 10:11:12");  // the phone's wall clock, not the UTC header time
    EXPECT_EQ(m.Geo, "gps");
    EXPECT_DOUBLE_EQ(m.Lat, 48.8584);
  }
}

// The keys as a phone writes them (a QuickTime meta box straight in moov),
// and the camera's own boxes first where both are present.
TEST(VideoInfo, QuickTimeKeysYieldToCameraBoxes) {
  auto keysMeta = [](const std::vector<std::pair<std::string, std::string>>& kv, uint32_t type = 1) {
    std::string keys = zeros(4) + be32(uint32_t(kv.size())), ilst;
    for (size_t i = 0; i < kv.size(); i++) {
      keys += be32(uint32_t(8 + kv[i].first.size())) + "mdta" + kv[i].first;
      ilst += box(be32(uint32_t(i + 1)), box("data", be32(type) + zeros(4) + kv[i].second));
    }
    return box("meta", hdlr("mdta") + box("keys", keys) + box("ilst", ilst));
  };
  std::vector<std::pair<std::string, std::string>> phone = {
      {"com.apple.quicktime.make", "Apple"},
      {"com.apple.quicktime.model", "iPhone 15 Pro"},
      {"com.apple.quicktime.creationdate", "2024-05-06T10:11:12-0500"},
      {"com.apple.quicktime.location.ISO6709", "-33.8568+151.2153/"},
  };
  auto v = parseBytes(movie(h264Trak() + keysMeta(phone)));
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->Make, "Apple");
  EXPECT_EQ(v->Model, "iPhone 15 Pro");
  EXPECT_EQ(v->DTO, "2024:05:06 10:11:12");
  EXPECT_EQ(v->TZ, "-05:00");
  ASSERT_TRUE(v->position.has_value());
  EXPECT_DOUBLE_EQ(v->position->first, -33.8568);
  EXPECT_DOUBLE_EQ(v->position->second, 151.2153);

  auto nikon = parseBytes(movie(h264Trak() + keysMeta(phone) + box("udta", nikonBoxes({}))));
  ASSERT_TRUE(nikon.ok());
  EXPECT_EQ(nikon->Make, "NIKON CORPORATION");
  EXPECT_EQ(nikon->Model, "NIKON Z 8");
  EXPECT_EQ(nikon->DTO, "2024:05:06 10:11:12");  // the Nikon boxes hold no time here

  // Values that are not UTF-8 text, an index past the keys, or a handler other than mdta: nothing.
  auto binary = parseBytes(movie(h264Trak() + keysMeta(phone, 21)));
  ASSERT_TRUE(binary.ok());
  EXPECT_EQ(binary->Make, "");
  std::string noKey = box("meta", hdlr("mdta") + box("keys", zeros(4) + be32(0)) +
                                      box("ilst", box(be32(1), box("data", be32(1) + zeros(4) + "Apple"))));
  auto none = parseBytes(movie(h264Trak() + noKey));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Make, "");
  std::string other = keysMeta(phone);
  other.replace(other.find("mdta"), 4, "mdir");
  auto mdir = parseBytes(movie(h264Trak() + other));
  ASSERT_TRUE(mdir.ok());
  EXPECT_EQ(mdir->Make, "");
}

TEST(VideoInfo, QuickTimeDatesAndPositions) {
  struct dateCase {
    std::string in, dto, tz;
    bool ok;
  } dates[] = {
      {"2024-05-06T10:11:12+0200", "2024:05:06 10:11:12", "+02:00", true},
      {"2024-05-06T10:11:12-05:30", "2024:05:06 10:11:12", "-05:30", true},
      {"2024-05-06T10:11:12.345Z", "2024:05:06 10:11:12", "+00:00", true},
      {"2024-05-06T10:11:12", "2024:05:06 10:11:12", "", true},
      {"2024-05-06 10:11:12", "", "", false},
      {"2024-13-06T10:11:12Z", "", "", false},
      {"2024-05-06T10:11:12+2", "", "", false},
      {"2024-05-06T10:11:12+02:00x", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : dates) {
    auto d = quickTimeDate(c.in);
    EXPECT_EQ(d.has_value(), c.ok) << c.in;
    if (d) {
      EXPECT_EQ(d->first, c.dto) << c.in;
      EXPECT_EQ(d->second, c.tz) << c.in;
    }
  }
  struct posCase {
    std::string in;
    bool ok;
    double lat, lon;
  } positions[] = {
      {"+48.8584+002.2945+035.000/", true, 48.8584, 2.2945},
      {"-33.8568+151.2153/", true, -33.8568, 151.2153},
      {"+48.8584-002.2945", true, 48.8584, -2.2945},
      {"+91.0+002.0/", false, 0, 0},
      {"+48.8584/", false, 0, 0},
      {"+00.0000+000.0000/", false, 0, 0},
      {"+4851+00217/x", false, 0, 0},
      {"48.8584+002.2945/", false, 0, 0},
  };
  for (const auto& c : positions) {
    auto p = iso6709(c.in);
    EXPECT_EQ(p.has_value(), c.ok) << c.in;
    if (p) {
      EXPECT_DOUBLE_EQ(p->first, c.lat) << c.in;
      EXPECT_DOUBLE_EQ(p->second, c.lon) << c.in;
    }
  }
}

#ifdef BRINDLEX_TEST_HOOKS
TEST_F(VideoClips, LargeFileReadsOnlyHeaders) {
  // A real clip's moov behind a 5 GiB mdat with a 64-bit size: the chunk
  // offsets point nowhere, which the reader never looks at.
  std::string src = dir.file("src.mp4");
  ff({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.5", "-c:v", "libx264", "-preset", "ultrafast",
      "-movflags", "+faststart", src});
  std::string clip = readAll(src);
  size_t moovAt = clip.find("moov") - 4;
  uint32_t moovSize = uint32_t(uint8_t(clip[moovAt])) << 24 | uint32_t(uint8_t(clip[moovAt + 1])) << 16 |
                      uint32_t(uint8_t(clip[moovAt + 2])) << 8 | uint8_t(clip[moovAt + 3]);
  std::string moov = clip.substr(moovAt, moovSize);
  const uint64_t mdat = uint64_t(5) << 30;
  std::string path = dir.file("big.mp4");
  {
    std::ofstream out(path, std::ios::binary);
    out << box("ftyp", "isomiso2avc1mp41") << be32(1) << "mdat" << be64(mdat);
  }
  int64_t head = int64_t(std::filesystem::file_size(path));
  std::filesystem::resize_file(path, uint64_t(head) - 16 + mdat);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out << moov;
  }
  vfs::testResetReadCount();
  auto v = videoInfoFor(path);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ((*v)->W, 320);
  vfs::readTally t = vfs::testReadCount();
  EXPECT_LE(t.calls, 80);
  EXPECT_LT(t.bytes, 64 << 10);
  vfs::testResetReadCount();
  auto again = videoInfoFor(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), v->get());
  EXPECT_EQ(vfs::testReadCount().calls, 0);
  auto later = std::filesystem::last_write_time(path) + std::chrono::seconds(2);
  std::filesystem::last_write_time(path, later);
  auto touched = videoInfoFor(path);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(touched->get(), v->get());
  EXPECT_GT(vfs::testReadCount().calls, 0);
}
#endif

}  // namespace
}  // namespace brindlex

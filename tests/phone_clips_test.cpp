// Phone clips through the real program: clips written by ffmpeg with a
// phone's QuickTime metadata keys get their camera, capture time and
// position, and take part in clock corrections like photos.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

// A half-second clip with the phone's keys; located adds its position.
void phoneClip(const std::string& path, const std::string& created, bool located) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25:duration=0.5", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "use_metadata_tags", "-metadata",
                                   "com.apple.quicktime.make=Apple", "-metadata",
                                   "com.apple.quicktime.model=iPhone 15 Pro", "-metadata",
                                   "com.apple.quicktime.creationdate=" + created};
  if (located) argv.insert(argv.end(), {"-metadata", "com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/"});
  argv.push_back(path);
  tool(argv);
}

std::map<std::string, Json> itemsOf(Served& s) {
  std::map<std::string, Json> out;
  Json state = jsonOf(s.get("api/state"));
  for (const Json& it : state["items"]) out[it.value("stem", "")] = it;
  return out;
}

std::string row(const Json& fields, const std::string& label) {
  for (const Json& f : fields)
    if (f.value("label", "") == label) return f.value("value", "");
  return "";
}

TEST(PhoneClips, CameraTimePositionAndClockCorrections) {
  for (const char* t : {"ffmpeg", "exiftool"})
    if (lookPath(t).empty()) GTEST_SKIP() << t << " is needed (scripts/setup installs it)";
  TempDir d, cfg;
  const std::string in = d.path() + "/in";
  fs::create_directories(in);
  phoneClip(in + "/IMG_0001.MOV", "2024-05-06T10:00:00+0200", false);
  phoneClip(in + "/IMG_0002.MOV", "2024-05-06T10:30:00+0200", true);
  // A camera photo with a position, of the moment the first clip showed as 10:00.
  spit(in + "/PXL_1.jpg", bareJPEG(64, 48));
  tool({"exiftool", "-q", "-n", "-overwrite_original", "-EXIF:Make=Google", "-EXIF:Model=Pixel 8",
       "-EXIF:DateTimeOriginal=2024:05:06 10:02:30", "-EXIF:GPSLatitude=45.764", "-EXIF:GPSLatitudeRef=N",
       "-EXIF:GPSLongitude=4.8357", "-EXIF:GPSLongitudeRef=E", in + "/PXL_1.jpg"});
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();

  auto items = itemsOf(s);
  ASSERT_EQ(items.size(), 3u) << s.get("api/state").body;
  const Json& clip = items["IMG_0001"];
  const std::string cam = clip.value("cam", "");
  EXPECT_NE(cam, "") << clip.dump();
  EXPECT_EQ(items["IMG_0002"].value("cam", ""), cam);
  EXPECT_EQ(clip.value("ts", ""), "2024-05-06 10:00:00");
  EXPECT_EQ(clip.value("geo", ""), "");
  EXPECT_EQ(items["IMG_0002"].value("geo", ""), "gps");
  EXPECT_DOUBLE_EQ(items["IMG_0002"].value("lat", 0.0), 48.8584);

  Json fields = jsonOf(s.get("api/exif?f=IMG_0001.MOV"))["fields"];
  EXPECT_EQ(row(fields, "Camera"), "Apple iPhone 15 Pro") << fields.dump();
  EXPECT_EQ(row(fields, "Taken"), "2024-05-06 10:00:00 (UTC+02:00)") << fields.dump();

  // The clip is the camera side of "same moment": its clock gets corrected
  // and it is placed where the located photo was taken.
  Json ref = {{"root", 0}, {"folder", ""}};
  Json body = {{"op", "same"}, {"photo", ref}, {"located", ref}};
  body["photo"]["stem"] = "IMG_0001";
  body["located"]["stem"] = "PXL_1";
  auto r = s.post("api/clock", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r)["cam"], cam);
  EXPECT_EQ(jsonOf(r)["offsetMs"], 150000);
  EXPECT_EQ(jsonOf(r)["photos"], 1);  // the other clip has its own position
  Json clocks = jsonOf(s.get("api/clock"))["clocks"];
  ASSERT_EQ(clocks.size(), 1u) << clocks.dump();
  EXPECT_EQ(clocks[0]["offset"], "+2m30s");
  items = itemsOf(s);
  EXPECT_EQ(items["IMG_0001"].value("geo", ""), "inferred") << items["IMG_0001"].dump();
  EXPECT_DOUBLE_EQ(items["IMG_0001"].value("lat", 0.0), 45.764);
}

}  // namespace
}  // namespace brindlex::e2e

// Camera clock corrections through the real program: "same" on photos made
// here with exiftool, the files it leaves, the listing and the refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

struct Photo {
  std::string stem;
  std::vector<std::string> tags;
};

const std::vector<std::string> kCanon = {"-EXIF:Make=Canon", "-EXIF:Model=Canon EOS R5"};
// EXIF latitude and longitude carry no sign, so the hemisphere goes into the Ref tags; the bare
// numbers and letters rely on -n in makePhotos.
const std::vector<std::string> kGPS = {"-EXIF:GPSLatitude=48.8584", "-EXIF:GPSLatitudeRef=N",
                                       "-EXIF:GPSLongitude=2.2945", "-EXIF:GPSLongitudeRef=E"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void makePhotos(const std::string& folder, const std::vector<Photo>& photos) {
  ASSERT_FALSE(lookPath("exiftool").empty()) << "exiftool is missing (scripts/setup installs it)";
  for (const Photo& p : photos) {
    std::string path = folder + "/" + p.stem + ".jpg";
    spit(path, bareJPEG(64, 48));
    // -n takes the values without conversion, and -overwrite_original leaves no _original copy in
    // the folder that the program will list.
    std::vector<std::string> argv = {"exiftool", "-q", "-n", "-overwrite_original"};
    argv.insert(argv.end(), p.tags.begin(), p.tags.end());
    argv.push_back(path);
    auto w = runProgram(argv, std::chrono::seconds(30));
    ASSERT_TRUE(w.ok() && w->exitCode == 0) << p.stem;
  }
}

// The camera photo, two more of its camera, a phone photo with GPS at the
// moment the camera showed as 10:00.
std::vector<Photo> outing() {
  // IMG_1 at 10:00 and PXL_1 at 11:30 show the same moment, so the camera runs 1h30m behind. IMG_2
  // and IMG_3 share the camera but are not named in the requests, which shows what a correction
  // does to the rest.
  return {{"IMG_1", with(kCanon, {"-EXIF:DateTimeOriginal=2024:05:06 10:00:00"})},
          {"IMG_2", with(kCanon, {"-EXIF:DateTimeOriginal=2024:05:06 10:05:00"})},
          {"IMG_3", with(kCanon, {"-EXIF:DateTimeOriginal=2024:05:06 10:20:00"})},
          {"PXL_1", with(with({"-EXIF:Make=Apple", "-EXIF:Model=iPhone 13", "-EXIF:DateTimeOriginal=2024:05:06 11:30:00"},
                              kGPS),
                         {})}};
}

Json ref(const std::string& stem) { return {{"root", 0}, {"folder", ""}, {"stem", stem}}; }
Json same(const std::string& photo, const std::string& located) {
  return {{"op", "same"}, {"photo", ref(photo)}, {"located", ref(located)}};
}

// Asks for the state anew on each call, so a result is a snapshot that later requests don't
// change; a stem that isn't listed gives a null Json.
Json itemOf(Served& s, const std::string& stem) {
  Json state = jsonOf(s.get("api/state"));
  for (const Json& it : state["items"])
    if (it.value("stem", "") == stem) return it;
  return nullptr;
}

TEST(ClockSame, CorrectsTheCameraAndPlacesItsPhoto) {
  TempDir d, cfg;
  std::string in = d.path() + "/in";
  makePhotos(in, outing());
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  ASSERT_TRUE(itemOf(s, "IMG_1").is_object()) << s.get("api/state").body;
  // The name is taken from the state because the program shortens the EXIF model, and its messages
  // and file keys build on the short form.
  std::string cam = itemOf(s, "IMG_1").value("cam", "");
  ASSERT_FALSE(cam.empty());
  EXPECT_EQ(itemOf(s, "IMG_1").value("geo", ""), "");

  EventStream other(s.url, "/api/events?c=tab2&code=" + kCode);
  // Waiting for hello makes sure the stream is connected before the first request, so its reload
  // is not missed.
  ASSERT_TRUE(other.waitFor("event: hello"));
  // Both orders have to give the same answer: the photo with GPS is the reference and the other is
  // corrected, whichever key names it. The second round repeats the correction, and the files
  // checked below still hold one entry. waitFor counts notices since the connection, hence 2 in
  // the second round.
  for (bool phoneFirst : {false, true}) {
    SCOPED_TRACE(phoneFirst ? "phone first" : "camera first");
    auto r = s.post("api/clock", phoneFirst ? same("PXL_1", "IMG_1") : same("IMG_1", "PXL_1"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = jsonOf(r);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["cam"], cam);
    // 11:30 minus 10:00 is 90 minutes, times 60000 ms.
    EXPECT_EQ(j["offsetMs"], 5400000);
    EXPECT_EQ(j["offset"], "+1h30m0s");
    // IMG_1 to IMG_3 share the camera: one is placed, and the message counts the other 2.
    EXPECT_EQ(j["photos"], 3);
    EXPECT_EQ(j["message"], cam + " clock +1h30m0s from 6 May 2024 10:00 on; IMG_1 placed. Infer locations (Map) "
                                  "to place the other 2 " + cam + " photos");
    EXPECT_TRUE(other.waitFor("\"kind\":\"reload\"", std::chrono::seconds(10), phoneFirst ? 2 : 1)) << other.body();
  }

  std::string key = "app/clock/" + asciiLower(cam);
  Json clocks = Json::parse(readAll(cfg.path() + "/Brindlex/clock.json"));
  ASSERT_EQ(clocks.size(), 1u);
  // "app/clock/" is 10 characters long: clock.json is keyed by the bare lower-case camera,
  // synced.json by the whole key.
  const Json& list = clocks[key.substr(10)];
  ASSERT_EQ(list.size(), 1u) << clocks;
  // 2024-05-06 10:00:00 read as UTC, in milliseconds: the camera's own reading, not the corrected
  // time.
  EXPECT_EQ(list[0]["camT"], 1714989600000);
  EXPECT_EQ(list[0]["offsetMs"], 5400000);
  EXPECT_EQ(list[0]["from"], "IMG_1 = PXL_1");
  Json synced = Json::parse(readAll(cfg.path() + "/Brindlex/synced.json"));
  EXPECT_EQ(synced[key]["v"], list);

  Json geo = Json::parse(readAll(in + "/.brindlex/geo.json"));
  ASSERT_EQ(geo.size(), 1u);
  const Json& g = geo["IMG_1"];
  Json phoneBefore = itemOf(s, "PXL_1");
  EXPECT_EQ(g["lat"], phoneBefore["lat"]);
  EXPECT_EQ(g["lon"], phoneBefore["lon"]);
  EXPECT_EQ(g["from"], "PXL_1");
  EXPECT_EQ(g["dt"], 0);
  EXPECT_EQ(g["how"], "same");
  std::string at = g.value("at", "");
  EXPECT_EQ(at.size(), 20u);
  EXPECT_EQ(at.back(), 'Z');
  std::vector<std::string> keys;
  for (auto& [k, v] : g.items()) keys.push_back(k);
  // The order counts: it isn't alphabetical, so both the file and the Json type have to keep keys
  // as they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"lat", "lon", "from", "dt", "how", "at"}));

  Json placed = itemOf(s, "IMG_1"), phone = itemOf(s, "PXL_1");
  EXPECT_EQ(placed["geo"], "inferred");
  EXPECT_EQ(placed["lat"], phone["lat"]);
  EXPECT_EQ(placed["lon"], phone["lon"]);
  EXPECT_EQ(phone["geo"], "gps");
  // IMG_2 is of the corrected camera too, but a location goes to the named photo alone.
  EXPECT_EQ(itemOf(s, "IMG_2").value("geo", ""), "");

  // The list, then by hand and cleared.
  Json listed = jsonOf(s.get("api/clock"));
  ASSERT_EQ(listed["clocks"].size(), 1u);
  EXPECT_EQ(listed["clocks"][0]["offset"], "+1h30m0s");
  // A from date adds a second row beside the first, starting at midnight because no time is given.
  auto set = s.post("api/clock", {{"op", "set"}, {"cam", cam}, {"offset", "-45s"}, {"from", "2024-05-07"}});
  ASSERT_EQ(set.status, 200) << set.body;
  Json rows = jsonOf(set)["clocks"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["since"], "2024-05-07 00:00");
  EXPECT_EQ(rows[1]["offsetMs"], -45000);
  // With n 0 the camera's whole list goes, both rows here.
  auto clear = s.post("api/clock", {{"op", "clear"}, {"cam", cam}, {"n", 0}});
  ASSERT_EQ(clear.status, 200) << clear.body;
  EXPECT_EQ(jsonOf(clear)["clocks"], Json::array());
  EXPECT_EQ(Json::parse(readAll(cfg.path() + "/Brindlex/synced.json"))[key]["v"], nullptr);
}

TEST(ClockSame, Refusals) {
  TempDir d;
  std::string in = d.path() + "/in";
  auto photos = outing();
  // It has a time and a camera as well as GPS, so pairing it with PXL_1 can fail on the two
  // locations alone.
  photos.push_back({"PXL_2", with({"-EXIF:Make=Apple", "-EXIF:Model=iPhone 13", "-EXIF:DateTimeOriginal=2024:05:06 12:00:00"}, kGPS)});
  photos.push_back({"NOTIME", kCanon});
  photos.push_back({"NOCAM", {"-EXIF:DateTimeOriginal=2024:05:06 10:00:00"}});
  makePhotos(in, photos);
  Served s({in}, kCode);
  ASSERT_FALSE(s.url.empty()) << s.err();
  // NOCAM has a time, so it gets past the capture-time check and fails on its camera. Root 1
  // doesn't exist, as the one open folder has index 0. 2562048h is more than 64-bit nanoseconds
  // can hold, about 2562047.8 hours.
  struct Case {
    Json body;
    std::string want;
  } cases[] = {
      {{{"op", "same"}, {"photo", ref("IMG_1")}}, "photo and located: {root, folder, stem}"},
      {{{"op", "same"}, {"located", ref("IMG_1")}, {"photo", nullptr}}, "photo and located: {root, folder, stem}"},
      {same("IMG_1", "IMG_404"), "those photos aren't in this set"},
      {{{"op", "same"}, {"photo", {{"root", 1}, {"folder", ""}, {"stem", "IMG_1"}}}, {"located", ref("PXL_1")}},
       "those photos aren't in this set"},
      {same("IMG_1", "IMG_2"), "one of the two needs a GPS location (a phone's photo)"},
      {same("PXL_1", "PXL_2"), "both have GPS: pick one photo without a location"},
      {same("NOTIME", "PXL_1"), "both need a capture time"},
      {same("NOCAM", "PXL_1"), "the camera of NOCAM isn't recorded, so its clock can't be corrected"},
      {{{"op", "erase"}}, "op: same, set, clear"},
      {{{"op", "set"}, {"cam", "R5"}, {"offset", "2562048h"}}, "clock set CAMERA +1h30m [from YYYY-MM-DD [HH:MM]] (camera time)"},
      {{{"op", "set"}, {"cam", "R5"}, {"offset", "1h"}, {"from", "6 May"}}, "from: YYYY-MM-DD [HH:MM], as the camera showed it"},
  };
  for (auto& c : cases) {
    auto r = s.post("api/clock", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(jsonOf(r).value("error", ""), c.want) << c.body;
  }
  auto bad = s.postRaw("api/clock", "{\"op\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(jsonOf(bad).value("error", "").empty());
  // None of the refused requests may leave a correction or a location behind.
  EXPECT_EQ(jsonOf(s.get("api/clock"))["clocks"], Json::array());
  EXPECT_FALSE(fs::exists(in + "/.brindlex/geo.json"));

  // Without a library only "same" is refused.
  Served none({}, kCode);
  ASSERT_FALSE(none.url.empty()) << none.err();
  EXPECT_EQ(none.post("api/clock", same("IMG_1", "PXL_1")).status, 409);
  // set works here without a photo of the camera: with no folder open there are no cameras to
  // check the name against.
  EXPECT_EQ(none.post("api/clock", {{"op", "set"}, {"cam", "R5"}, {"offset", "1m"}}).status, 200);
}

// A folder that cannot take its metadata folder fails the write; the correction stays.
TEST(ClockSame, LocationWriteFailsButTheCorrectionStays) {
  TempDir d, cfg;
  std::string in = d.path() + "/in";
  makePhotos(in, outing());
  // A plain file in the way stops the folder from being created even for root, whom permission
  // bits would not stop.
  spit(in + "/.brindlex", "a file where the metadata folder goes");
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto r = s.post("api/clock", same("IMG_1", "PXL_1"));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(jsonOf(r).value("error", "").empty());
  // The 400 doesn't undo the correction, so a caller can't take the error to mean that nothing
  // changed.
  Json clocks = Json::parse(readAll(cfg.path() + "/Brindlex/clock.json"));
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks.begin().value()[0]["offsetMs"], 5400000);
}

// A clock.json that cannot be replaced (a folder stands there): the change
// answers 400 with the error and stays in the running table.
TEST(ClockSet, FailedSaveAnswers400AndKeepsTheChange) {
  TempDir cfg;
  // A file can't replace a folder, so saving clock.json fails while the directory around it stays
  // writable for synced.json.
  fs::create_directories(cfg.path() + "/Brindlex/clock.json");
  Served s({}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto r = s.post("api/clock", {{"op", "set"}, {"cam", "R5"}, {"offset", "90m"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(jsonOf(r).value("error", "").find("clock.json"), std::string::npos) << r.body;
  Json rows = jsonOf(s.get("api/clock"))["clocks"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["offsetMs"], 5400000);
  // synced.json is a file of its own and gets the change even though clock.json did not.
  EXPECT_EQ(Json::parse(readAll(cfg.path() + "/Brindlex/synced.json"))["app/clock/r5"]["v"][0]["offsetMs"], 5400000);
}

// An immutable library never writes its input folders: success, no guess file, a log line.
TEST(ClockSame, ImmutableLibraryKeepsItsInputs) {
  TempDir d;
  std::string in = d.path() + "/in", out = d.path() + "/out";
  makePhotos(in, outing());
  Served s({"-immutable", "-output", out, in}, kCode);
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto r = s.post("api/clock", same("IMG_1", "PXL_1"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The correction itself still goes through; the placing is left out, and the message gives the
  // reason instead of "placed".
  EXPECT_EQ(jsonOf(r)["offsetMs"], 5400000);
  std::string cam = jsonOf(r)["cam"];
  EXPECT_EQ(jsonOf(r)["message"], cam + " clock +1h30m0s from 6 May 2024 10:00 on; IMG_1: not placed here: "
                                        "immutable mode keeps the input folders unchanged");
  EXPECT_FALSE(fs::exists(in + "/.brindlex/geo.json"));
  EXPECT_NE(s.err().find("places: " + in + ": "), std::string::npos) << s.err();
  EXPECT_EQ(itemOf(s, "IMG_1").value("geo", ""), "");
}

}  // namespace
}  // namespace brindlex::e2e

// Culling through the real program: decisions, ratings and votes over HTTP,
// undone to the last step, with a second tab hearing every change; and the
// EXIF facts of a file against exiftool's reading of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// The sign-in code the programs of these tests start with; the event streams and the raw requests
// repeat it in their addresses as code=.
const std::string kCode = "24680";

// The search goes on one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa". The needles used below cannot overlap themselves, so there each hit is one notice.
int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

// The map at mirrors what the program says of each photo. Each request is built from it and each
// reply is written back to it, because a move or a rating changes the folder or stem the next
// request has to name.
TEST(Culling, HundredPhotosIntoPilesRatedAndUndone) {
  TempDir photos;
  std::string in = photos.path() + "/in";
  for (int i = 1; i <= 100; i++) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    // Length and fill byte both depend on i, so no two photos hold the same bytes: photo 7 is 16
    // bytes of text and then 1007 bytes of value 7. A mix-up of names on the way back would leave
    // the wrong content under a stem.
    spit(in + "/" + stem + ".jpg", "jpeg of " + std::string(stem) + std::string(size_t(1000 + i), char(i)));
    // Photos 10, 20 and so on to 100 also get a raw and a sidecar, which have to travel with the
    // jpg.
    if (i % 10 == 0) {
      spit(in + "/" + stem + ".NEF", "raw of " + std::string(stem));
      spit(in + "/" + stem + ".NEF.xmp", "sidecar of " + std::string(stem));
    }
  }
  // Taken before the program starts, so the comparison after the undos is against the untouched
  // folder.
  auto original = inventory(in);
  Served run({in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto sessions = jsonOf(run.get("api/sessions?x=1"))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  std::string sid = sessions[0]["id"];
  // Both streams must have said hello before the first action, or the counts at the end would miss
  // the notices sent before they were connected. The requests below count as tab t1, so t2 is the
  // one that hears them.
  EventStream other(run.url, "/api/events?c=t2&ss=" + sid + "&code=" + kCode);
  EventStream self(run.url, "/api/events?c=t1&ss=" + sid + "&code=" + kCode);
  ASSERT_TRUE(other.waitFor("\"hello\":true")) << other.body();
  ASSERT_TRUE(self.waitFor("\"hello\":true")) << self.body();

  // Where each photo is now: stem -> (pile, stem).
  std::map<std::string, std::pair<std::string, std::string>> at;
  auto stemOf = [](int i) {
    char s[16];
    std::snprintf(s, sizeof s, "IMG_%04d", i);
    return std::string(s);
  };
  // An empty folder name stands for the opened folder itself, where no photo has a pile yet.
  for (int i = 1; i <= 100; i++) at[stemOf(i)] = {"", stemOf(i)};
  const char* words[] = {"good", "bad", "delete", "public"};
  const char* piles[] = {"Good", "Bad", "Delete", "Public"};
  // Counted by request, not by photo: a batch of ten is one undo step and one notice, just as a
  // single photo is.
  int singles = 0, batches = 0;

  // Sends one photo under its present folder and stem and stores the new ones from the reply. A
  // failed ASSERT leaves this lambda but not the test, and singles then does not count the
  // request.
  auto one = [&](const std::string& key, Json body) {
    body["folder"] = at[key].first;
    body["stem"] = at[key].second;
    body["root"] = 0;
    auto r = run.post("api/action", body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = jsonOf(r);
    ASSERT_TRUE(reply["item"].is_object()) << r.body;
    at[key] = {reply["item"]["folder"], reply["item"]["stem"]};
    ASSERT_TRUE(reply["counts"].is_object());
    singles++;
  };
  // Sends the photos as one request and matches the reply to them by position, so the program has
  // to answer the items in the order they were asked.
  auto many = [&](const std::vector<std::string>& keys, Json body) {
    Json items = Json::array();
    for (const std::string& k : keys) items.push_back({{"folder", at[k].first}, {"stem", at[k].second}, {"root", 0}});
    body["items"] = items;
    auto r = run.post("api/action", body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = jsonOf(r);
    // Failures of single photos come in this list and not as a status, so it has to be empty
    // before the items can be matched by index.
    ASSERT_EQ(reply["errors"], Json::array()) << r.body;
    ASSERT_EQ(reply["items"].size(), keys.size());
    for (size_t i = 0; i < keys.size(); i++) at[keys[i]] = {reply["items"][i]["folder"], reply["items"][i]["stem"]};
    batches++;
  };

  // Forty one by one, sixty in batches of ten, into the four piles.
  for (int i = 1; i <= 40; i++) {
    // The remainder picks the pile: photo 1 goes to Bad, photo 2 to Delete, photo 3 to Public and
    // photo 4 to Good, ten photos in each after forty.
    one(stemOf(i), {{"action", words[i % 4]}});
    EXPECT_EQ(at[stemOf(i)].first, piles[i % 4]);
  }
  // Batch 0 holds photos 41 to 50 and batch 5 holds 91 to 100. Six batches over four words means
  // good and bad come twice, delete and public once.
  for (int b = 0; b < 6; b++) {
    std::vector<std::string> keys;
    for (int i = 41 + 10 * b; i < 51 + 10 * b; i++) keys.push_back(stemOf(i));
    many(keys, {{"action", words[b % 4]}});
  }
  // Ratings and ann's votes, in whatever pile the photos lie.
  for (int i = 1; i <= 100; i += 5) one(stemOf(i), {{"action", "rate"}, {"rating", 1 + i % 5}});
  // Photos 2, 12 and so on to 92. A vote with a user is kept beside the plain rating and does not
  // replace it, as photo 12 shows below.
  for (int i = 2; i <= 100; i += 10) one(stemOf(i), {{"action", "rate"}, {"rating", 3}, {"user", "ann"}});
  std::vector<std::string> rated;
  // The multiples of 3 up to 30 cross the earlier rounds on purpose of coverage: 6 and 21 already
  // have a rating of 2, and 12 already has ann's vote.
  for (int i = 3; i <= 30; i += 3) rated.push_back(stemOf(i));
  many(rated, {{"action", "rate"}, {"rating", 4}});
  // Photo 10 was in none of the rating rounds, so it has its pile (10 % 4 is 2, delete) and its
  // plain stem.
  EXPECT_EQ(at[stemOf(10)], std::make_pair(std::string("Delete"), stemOf(10)));
  EXPECT_EQ(at[stemOf(11)].second, stemOf(11) + "__2");
  // The rating stands before the vote in the name although the vote was given first, so the order
  // of the suffixes does not follow the order of the requests.
  EXPECT_EQ(at[stemOf(12)].second, stemOf(12) + "__4__ann3");
  EXPECT_EQ(at[stemOf(9)], std::make_pair(std::string("Bad"), stemOf(9) + "__4"));
  EXPECT_TRUE(fs::exists(in + "/OK/IMG_0009__4.jpg"));
  // The raw and its sidecar have to follow the jpg of the same stem into the pile.
  EXPECT_TRUE(fs::exists(in + "/Delete/IMG_0010.NEF.xmp"));
  EXPECT_FALSE(fs::exists(in + "/IMG_0010.NEF"));

  // Undo everything, the newest first.
  int undos = 0;
  // The program says when it is done: 409 ends the loop, so the number of steps is found out here
  // and not assumed.
  for (;;) {
    auto r = run.post("api/undo", Json::object());
    if (r.status == 409) {
      EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");
      break;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = jsonOf(r);
    EXPECT_TRUE(reply["item"].is_object()) << r.body;
    // Keeps a program that never runs out of steps from holding the test forever. The real number
    // is 77, well below the limit.
    ASSERT_LT(++undos, 500);
  }
  // 40 decisions, 20 ratings and 10 votes make 70 singles; 6 batches of decisions and 1 of ratings
  // make 7.
  EXPECT_EQ(undos, singles + batches);
  EXPECT_EQ(inventory(in), original) << "every file back under its own name";

  // The other tab heard every change; the tab that made them heard none of its own.
  // A marker notice from a third tab comes after every notice of those
  // changes, so counting up to it sees late ones too.
  ASSERT_EQ(run.post("api/view", {{"on", false}}, "t3").status, 200);
  const std::string marker = "\"from\":\"t3\"";
  ASSERT_TRUE(other.waitFor(marker)) << other.body();
  ASSERT_TRUE(self.waitFor(marker)) << self.body();
  // What comes after the marker is cut off, so both counts end at the same point. The marker is
  // sure to be found, since waitFor has just seen it in each stream.
  std::string heard = other.body().substr(0, other.body().find(marker));
  std::string own = self.body().substr(0, self.body().find(marker));
  // A single photo is announced as an action with its details, a batch or an undo as a reload.
  // That makes 70 actions, 84 reloads and 154 notices from t1.
  EXPECT_EQ(count(heard, "\"kind\":\"action\""), singles);
  EXPECT_EQ(count(heard, "\"kind\":\"reload\""), batches + undos);
  EXPECT_EQ(count(heard, "\"from\":\"t1\""), singles + batches + undos);
  // The marker did arrive on this stream, so these zeros mean the notices were held back and not
  // that the stream was dead.
  EXPECT_EQ(count(own, "\"kind\":\"action\""), 0);
  EXPECT_EQ(count(own, "\"kind\":\"reload\""), 0);
  EXPECT_EQ(count(own, "\"from\":\"t1\""), 0);
  // A notice of one photo names it as asked and carries its new item and the counts.
  std::string first = other.body().substr(other.body().find("\"kind\":\"action\""));
  // rfind with position 0 asks whether the text starts this way. The comparison is by bytes, so
  // the order of the keys counts as well. Photo 1 went to Bad, since 1 % 4 is 1.
  EXPECT_EQ(
      first.rfind("\"kind\":\"action\",\"folder\":\"\",\"stem\":\"IMG_0001\",\"root\":0,\"item\":{\"folder\":\"Bad\"", 0),
      0u)
      << first.substr(0, 200);
  // The counts are those after the first move: one photo in bad and 99 still in the opened folder.
  EXPECT_NE(first.find("\"counts\":{\"bad\":1,\"delete\":0,\"good\":0,\"original\":99,\"public\":0},\"from\":\"t1\"}"),
            std::string::npos)
      << first.substr(0, 400);
}

// Two programs one after the other: the first has no folder open, the second has one folder with
// one photo. The undo steps at the end show which of the requests before them left a trace.
TEST(Culling, RefusalsOverHTTP) {
  TempDir photos;
  spit(photos.path() + "/in/IMG_1.jpg", "jpeg");
  {
    // Its own block ends this program's life before the next one is made.
    Served bare({}, kCode);
    ASSERT_FALSE(bare.url.empty()) << bare.err();
    for (const char* route : {"api/action", "api/undo"}) {
      auto r = bare.post(route, {{"stem", "IMG_1"}, {"action", "good"}});
      EXPECT_EQ(r.status, 409);
      EXPECT_EQ(jsonOf(r), Json::parse(R"({"error":"no folders open yet","setup":true})")) << r.body;
    }
  }
  Served run({photos.path() + "/in"}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  for (const char* route : {"api/action", "api/undo"}) {
    // A GET is answered in plain text, not with the JSON error the other refusals carry.
    auto r = run.get(std::string(route) + "?x=1");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "POST only\n");
  }
  // Sent as raw text, because run.post takes a Json value and that cannot be cut off in the
  // middle.
  auto r = http("POST", run.url + "api/action?code=" + kCode, {"Content-Type: application/json"}, "[1,");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(jsonOf(r)["error"].is_string()) << r.body;
  // IMG_2 was never written to the folder.
  r = run.post("api/action", {{"stem", "IMG_2"}, {"action", "good"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(jsonOf(r)["error"], "photo not found (moved outside Brindlex?)");
  r = run.post("api/action", {{"stem", "IMG_1"}, {"action", "rate"}, {"rating", 12}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "rating must be 0-9");
  // With items, the one photo named beside them is not looked at; with an empty list it is.
  r = run.post("api/action", {{"stem", "IMG_1"}, {"items", {{{"stem", "IMG_9"}}}}, {"action", "good"}});
  EXPECT_EQ(jsonOf(r)["errors"], Json::array({"IMG_9: photo not found (moved outside Brindlex?)"})) << r.body;
  // Had the stem beside the items been used, IMG_1 would have moved to Good by now.
  EXPECT_TRUE(fs::exists(photos.path() + "/in/IMG_1.jpg"));
  r = run.post("api/action", {{"stem", "IMG_1"}, {"items", Json::array()}, {"action", "good"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(photos.path() + "/in/Good/IMG_1.jpg"));
  EXPECT_EQ(run.post("api/undo", Json::object()).status, 200);  // the move
  EXPECT_EQ(run.post("api/undo", Json::object()).status, 200);  // the empty batch
  // Two steps were there to undo. The refused requests with 404 and 400 left none, while the batch
  // whose one photo was not found did leave one.
  r = run.post("api/undo", Json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");
}

// The information panel's rows, made from exiftool's numeric reading of a file.
std::string trimFloat(double v) {
  std::string s = fmt::format("{:.1f}", v);
  // A last ".0" is cut and other decimals stay: 8 gives "8.0" and then "8", 2.8 stays "2.8". The
  // size check keeps the position given to compare from wrapping below zero.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Rows are added in the panel's order, which matters because the test compares whole arrays. A
// fact the file lacks gives no row; the File row comes in any case.
Json expectedRows(const Json& x, const std::string& name, int64_t size) {
  Json rows = Json::array();
  auto add = [&](const std::string& label, const std::string& value) {
    rows.push_back({{"label", label}, {"value", value}});
  };
  // A missing tag reads as 0. Where 0 is a real value, as for exposure compensation, white
  // balance, flash and position, the code asks contains first.
  auto num = [&](const char* k) { return x.contains(k) ? x[k].get<double>() : 0.0; };
  // exiftool's JSON leaves out the quotes around text that looks like a number, and get would
  // throw on it. Texts in the fixtures therefore must not look like plain numbers.
  auto str = [&](const char* k) { return x.contains(k) ? x[k].get<std::string>() : std::string(); };
  std::string make = str("Make"), model = str("Model");
  if (!model.empty()) {
    // The added " x" makes sure there is a space to find: "Canon" becomes "Canon x" and gives
    // "Canon". An empty make gives an empty word, which fits the start of any model, so the model
    // then stands alone.
    std::string word = (make + " x").substr(0, (make + " x").find(' '));
    std::string um = model, uw = word;
    for (char& c : um) c = char(std::toupper((unsigned char)c));
    for (char& c : uw) c = char(std::toupper((unsigned char)c));
    // "Canon EOS R5" already begins with its make and stays as it is; "ILCE-7M3" does not and
    // becomes "SONY ILCE-7M3". Both sides are in capitals, so case makes no difference.
    add("Camera", um.rfind(uw, 0) == 0 ? model : make + " " + model);
  }
  if (!str("LensModel").empty()) add("Lens", str("LensModel"));
  // From one second up the time is shown in seconds, below it as a fraction: 2.5 gives "2.5 s",
  // 0.004 gives "1/250 s".
  if (double t = num("ExposureTime"); t > 0)
    add("Shutter", t >= 1 ? trimFloat(t) + " s" : fmt::format("1/{} s", int64_t(std::round(1 / t))));
  if (double f = num("FNumber"); f > 0) add("Aperture", "f/" + trimFloat(f));
  double iso = num("ISO");
  // 0 and 65535 are not taken as a speed; the recommended index stands in. The second fixture has
  // 65535 there and so shows 12800.
  if (iso == 0 || iso == 65535) iso = num("RecommendedExposureIndex");
  if (iso > 0) add("ISO", std::to_string(int64_t(iso)));
  if (double fl = num("FocalLength"); fl > 0) {
    std::string s = trimFloat(fl) + " mm";
    // The equivalent is left out when it is within half a millimetre of the real length. 50 with
    // 75 gives "50 mm (75 mm full-frame equiv.)".
    if (double ff = num("FocalLengthIn35mmFormat"); ff > 0 && std::fabs(ff - fl) > 0.5)
      s += fmt::format(" ({} mm full-frame equiv.)", int64_t(ff));
    add("Focal length", s);
  }
  if (x.contains("ExposureCompensation")) {
    // Values that would round to zero become a plain "0 EV", so no "+0.0" or "-0.0" appears.
    // Others keep their sign: -0.7 gives "-0.7 EV", 0.3333 gives "+0.3 EV".
    double ev = num("ExposureCompensation");
    add("Exposure comp.", std::fabs(ev) < 0.05 ? "0 EV" : fmt::format("{:+.1f} EV", ev));
  }
  const std::map<int, std::string> modes = {{1, "Manual"},   {2, "Program"}, {3, "Aperture priority"},
                                            {4, "Shutter priority"}, {5, "Creative"}, {6, "Action"},
                                            {7, "Portrait"}, {8, "Landscape"}};
  const std::map<int, std::string> metering = {{1, "Average"}, {2, "Centre-weighted"}, {3, "Spot"},
                                               {4, "Multi-spot"}, {5, "Matrix / evaluative"}, {6, "Partial"}};
  // A code outside the table gives no row, and neither does a missing tag, which reads as 0. The
  // second fixture covers this with program 0 and metering 255.
  if (auto m = modes.find(int(num("ExposureProgram"))); m != modes.end()) add("Mode", m->second);
  if (auto m = metering.find(int(num("MeteringMode"))); m != metering.end()) add("Metering", m->second);
  if (x.contains("WhiteBalance") && num("WhiteBalance") <= 1)
    add("White balance", num("WhiteBalance") == 0 ? "Auto" : "Manual");
  // The lowest bit alone tells whether it fired: 16 has it clear, 25 has it set.
  if (x.contains("Flash")) add("Flash", (int64_t(num("Flash")) & 1) ? "Fired" : "Did not fire");
  if (std::string t = str("DateTimeOriginal"); !t.empty()) {
    // Only the colons of the date are replaced, so "2024:05:01 09:30:00" becomes "2024-05-01
    // 09:30:00". The text must have at least eight characters.
    t[4] = '-';
    t[7] = '-';
    if (!str("OffsetTimeOriginal").empty()) t += " (UTC" + str("OffsetTimeOriginal") + ")";
    add("Taken", t);
  }
  if (double w = num("ImageWidth"), h = num("ImageHeight"); w > 0)
    add("Size", fmt::format("{} \u00d7 {} ({:.1f} MP)", int64_t(w), int64_t(h), w * h / 1000000));
  // Both halves are needed; the second fixture has a latitude alone and gets no row. The reference
  // letters give the sign, so 2.2945 with W becomes -2.29450.
  if (x.contains("GPSLatitude") && x.contains("GPSLongitude")) {
    double lat = num("GPSLatitude") * (str("GPSLatitudeRef") == "S" ? -1 : 1);
    double lon = num("GPSLongitude") * (str("GPSLongitudeRef") == "W" ? -1 : 1);
    add("GPS", fmt::format("{:.5f}, {:.5f}", lat, lon));
  }
  if (!str("Software").empty()) add("Firmware", str("Software"));
  if (!str("Artist").empty()) add("Artist", str("Artist"));
  if (!str("Copyright").empty()) add("Copyright", str("Copyright"));
  add("File", fmt::format("{} ({:.1f} MB)", name, double(size) / 1048576));
  return rows;
}

TEST(Culling, ExifRowsAsExiftoolReadsThem) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
  // unnoticed.
  if (lookPath("exiftool").empty()) GTEST_FAIL() << "exiftool is missing (scripts/setup installs it)";
  TempDir photos;
  std::string in = photos.path() + "/in";
  struct Fixture {
    std::string name;
    std::vector<std::string> tags;
  };
  std::vector<Fixture> fixtures = {
      {"Canon.jpg",
       {"-EXIF:Make=Canon", "-EXIF:Model=Canon EOS R5", "-EXIF:LensModel=RF24-105mm F4 L IS USM",
        "-EXIF:ExposureTime=0.004", "-EXIF:FNumber=2.8", "-EXIF:ISO=400", "-EXIF:FocalLength=50",
        "-EXIF:FocalLengthIn35mmFormat=75", "-EXIF:ExposureCompensation=-0.7", "-EXIF:ExposureProgram=3",
        "-EXIF:MeteringMode=5", "-EXIF:WhiteBalance=0", "-EXIF:Flash=16",
        "-EXIF:DateTimeOriginal=2024:05:01 09:30:00", "-EXIF:OffsetTimeOriginal=+02:00",
        "-EXIF:GPSLatitude=48.8584", "-EXIF:GPSLatitudeRef=N", "-EXIF:GPSLongitude=2.2945",
        "-EXIF:GPSLongitudeRef=W", "-EXIF:Software=Firmware 1.8", "-EXIF:Artist=Ann", "-EXIF:Copyright=(c) Ann"}},
      {"Good/sony.jpg",
       {"-EXIF:Make=SONY", "-EXIF:Model=ILCE-7M3", "-EXIF:ExposureTime=2.5", "-EXIF:FNumber=8", "-EXIF:ISO=65535",
        "-EXIF:RecommendedExposureIndex=12800", "-EXIF:FocalLength=35", "-EXIF:ExposureCompensation=0.3333",
        "-EXIF:ExposureProgram=0", "-EXIF:MeteringMode=255", "-EXIF:WhiteBalance=1", "-EXIF:Flash=25",
        "-EXIF:DateTimeOriginal=2023:12:31 23:59:59", "-EXIF:GPSLatitude=10.5", "-EXIF:GPSLatitudeRef=N"}},
  };
  for (const Fixture& f : fixtures) {
    std::string path = in + "/" + f.name;
    spit(path, bareJPEG(640, 427));
    // With -n the values are written as the raw numbers given in the tags. Without
    // -overwrite_original exiftool would leave a second copy of each picture in the folder.
    std::vector<std::string> argv = {"exiftool", "-q", "-n", "-overwrite_original"};
    argv.insert(argv.end(), f.tags.begin(), f.tags.end());
    argv.push_back(path);
    auto w = runProgram(argv, std::chrono::seconds(30));
    ASSERT_TRUE(w.ok() && w->exitCode == 0) << f.name;
  }
  // Exactly 1 MiB of text under a photo's name: there is no EXIF to read, and the File row has to
  // show 1.0 MB.
  spit(in + "/big.jpg", std::string(1048576, 'x'));
  // A video holding the bytes of a photo: its rows must not come from the photo reader.
  fs::copy_file(in + "/Canon.jpg", in + "/clip.mp4");
  fs::create_symlink(in + "/Canon.jpg", in + "/link.jpg");
  fs::create_directories(in + "/dir.jpg");

  Served run({in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  for (const Fixture& f : fixtures) {
    std::string path = in + "/" + f.name;
    auto read = runProgram({"exiftool", "-n", "-j", "-EXIF:all", "-File:ImageWidth", "-File:ImageHeight", path},
                           std::chrono::seconds(30));
    ASSERT_TRUE(read.ok() && read->exitCode == 0);
    // exiftool answers with an array of one object for each file, and one file was asked.
    Json facts = Json::parse(read->out)[0];
    std::string base = fs::path(f.name).filename().string();
    // A photo in a pile is asked by its bare name with the pile in d, not by a path.
    std::string q = f.name.rfind("Good/", 0) == 0 ? "api/exif?f=" + base + "&d=Good" : "api/exif?f=" + base;
    auto r = run.get(q);
    ASSERT_EQ(r.status, 200) << f.name << ": " << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json");
    // Comparing the whole array also catches a missing row, an extra row or a changed order.
    EXPECT_EQ(jsonOf(r)["fields"], expectedRows(facts, base, int64_t(fs::file_size(path)))) << f.name;
  }
  Json big = jsonOf(run.get("api/exif?f=big.jpg"))["fields"];
  // back() needs at least one row, so the test stops here if there is none.
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big.back()["value"], "big.jpg (1.0 MB)");
  Json video = jsonOf(run.get("api/exif?f=clip.mp4"))["fields"];
  // Its facts cannot be read as a clip's: the route's File row alone.
  ASSERT_EQ(video.size(), 1u) << video;
  EXPECT_EQ(video.back()["label"], "File");

  // Paths that leave or go below the folder, a hidden name, a pile in the wrong case, a folder
  // number beyond the one opened, a link and a directory are refused alike, so the reply does not
  // tell which reason applied.
  for (const char* q : {"api/exif?f=../in/Canon.jpg", "api/exif?f=.hidden.jpg", "api/exif?f=sony.jpg&d=good",
                        "api/exif?f=Canon.jpg&r=1", "api/exif?f=notes.txt", "api/exif?f=link.jpg",
                        "api/exif?f=dir.jpg", "api/exif?f=a/b/c.jpg", "api/exif?f=sub/x.jpg", "api/exif?f="}) {
    auto r = run.get(q);
    EXPECT_EQ(r.status, 404) << q;
    EXPECT_EQ(r.body, "404 page not found\n") << q;
  }
}

}  // namespace
}  // namespace brindlex::e2e

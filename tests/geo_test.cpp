// Geo-only folders and inferred locations through the real program, on
// photos made here with exiftool and heif-enc.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Each Served in this file is started with this code, and the raw requests that bypass Served must
// put it in their query themselves.
const std::string kCode = "13579";

// Runs a tool for up to 60 seconds and returns its standard output. A failure is recorded without
// ending the test, so callers go on with whatever was printed, or with an empty string if the tool
// could not be run. For a shell pipeline the exit code is that of the last command.
std::string run1(const std::vector<std::string>& argv) {
  auto w = runProgram(argv, std::chrono::seconds(60));
  EXPECT_TRUE(w.ok() && w->exitCode == 0) << argv[0] << " " << argv.back();
  return w.ok() ? w->out : "";
}

// EXIF stores a coordinate as an unsigned number and its hemisphere in a separate Ref tag, hence
// fabs and the letter. For example, a latitude of -10.5 becomes 10.500000 with S.
std::vector<std::string> gps(double lat, double lon) {
  return {"-EXIF:GPSLatitude=" + std::to_string(std::fabs(lat)),
          std::string("-EXIF:GPSLatitudeRef=") + (lat < 0 ? "S" : "N"),
          "-EXIF:GPSLongitude=" + std::to_string(std::fabs(lon)),
          std::string("-EXIF:GPSLongitudeRef=") + (lon < 0 ? "W" : "E")};
}

// A JPEG at path with the capture time "YYYY:MM:DD hh:mm:ss" and the tags.
void jpeg(const std::string& path, const std::string& when, std::vector<std::string> tags = {}) {
  // exiftool edits a file that exists, so the bare picture is written first; spit also creates the
  // parent folder.
  spit(path, bareJPEG(64, 48));
  // -n makes exiftool take the coordinates as plain numbers. Without -overwrite_original it would
  // leave a backup beside each photo, and the folder would hold files the test did not ask for.
  std::vector<std::string> argv = {"exiftool", "-q", "-n", "-overwrite_original", "-EXIF:DateTimeOriginal=" + when};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(path);
  run1(argv);
}

// A HEIC made by heif-enc from a real JPEG that carries the tags.
void heic(const std::string& path, const std::string& when, std::vector<std::string> tags) {
  // The source lies next to the target, so the target's folder must exist before the call: ffmpeg
  // does not create it.
  std::string src = path + ".src.jpg";
  // heif-enc has to decode its input, and bareJPEG lacks the tables a decoder needs, so ffmpeg
  // draws a real picture here.
  run1({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", src});
  std::vector<std::string> argv = {"exiftool", "-q", "-n", "-overwrite_original", "-EXIF:DateTimeOriginal=" + when};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(src);
  run1(argv);
  run1({"heif-enc", "-q", "50", "-o", path, src});
  // Left in place, the source would count as one more JPEG with a position and a time.
  fs::remove(src);
}

// A phone's trip: two GPS photos, one without, a HEIC, a RAW file, a sidecar, a video,
// a deeper folder and a dot folder.
void phoneFolder(const std::string& dir) {
  // Gives 5 photos outside the dot folder (PXL_1, PXL_2, IMG_0001, DSC_1, PXL_3), of which PXL_1,
  // IMG_0001 and PXL_3 have a position. The tests below rely on both numbers.
  jpeg(dir + "/PXL_1.jpg", "2024:05:06 10:00:00", gps(48.5, 2.25));
  jpeg(dir + "/PXL_2.jpg", "2024:05:06 10:05:00");
  heic(dir + "/IMG_0001.HEIC", "2024:05:06 12:00:00", gps(49, 3));
  spit(dir + "/PXL_1.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  spit(dir + "/VID_1.mp4", "not really a video");
  // Plain text under a RAW extension: it still counts as a photo, but not as a located one.
  spit(dir + "/DSC_1.NEF", "a RAW file without a position");
  jpeg(dir + "/sub/PXL_3.jpg", "2024:05:06 10:10:00", gps(48.6, 2.35));
  // This one has a position and a time, so a scan that entered the dot folder would report 6
  // photos and 4 located.
  jpeg(dir + "/.trash/PXL_9.jpg", "2024:05:06 11:00:00", gps(10, 10));
}

// Counts photos with find, independently of the program. The prune covers dot entries directly
// below dir, not those deeper down. dir goes into a single-quoted shell string and must not
// contain a quote; extra is added as further find conditions.
int findCount(const std::string& dir, const std::string& extra) {
  std::string out = run1({"sh", "-c",
                          "find '" + dir + "' -path '" + dir +
                              "/.*' -prune -o -type f \\( -iname '*.jpg' -o -iname '*.heic' -o -iname '*.nef' \\) " +
                              extra + " -print | wc -l"});
  return std::atoi(out.c_str());
}

Json rowOf(const Json& listing, const std::string& dir) {
  // With no folders at all the reply holds null in place of a list, so there is nothing to loop
  // over.
  if (!listing["folders"].is_array()) return nullptr;
  for (const Json& r : listing["folders"])
    if (r.value("dir", "") == dir) return r;
  return nullptr;
}

Json geoOnlyOp(Served& s, const std::string& op, const std::string& dir, int want = 200) {
  // The keys are spelt Op and DIR here but op and dir in a later test; both must work, which
  // checks that the case of field names does not matter.
  auto r = s.post("api/geoonly", {{"Op", op}, {"DIR", dir}});
  EXPECT_EQ(r.status, want) << op << " " << dir << ": " << r.body;
  return jsonOf(r);
}

TEST(GeoOnly, SavedAndOptionFolders) {
  TempDir d, cfg;
  // Folder c is never created, so that the list has a missing folder to report.
  std::string in = d.path() + "/in", a = d.path() + "/a", b = d.path() + "/b", c = d.path() + "/c";
  spit(in + "/IMG_1.jpg", bareJPEG(8, 8));
  phoneFolder(a);
  fs::create_directories(b);
  const std::string untouched = snapshot(a);
  // One option value carries two folders with a space and empty pieces between commas, and the
  // option is given twice. Together they must yield exactly a, b and c, in that order.
  Served s({"-geoonly", a + ", " + b + ",,", "-geoonly", c, in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();

  Json l = jsonOf(s.get("api/geoonly"));
  ASSERT_EQ(l["folders"].size(), 3u) << l.dump();
  EXPECT_EQ(l["folders"][0]["dir"], a);
  EXPECT_EQ(l["folders"][2]["dir"], c);
  Json ra = rowOf(l, a);
  std::vector<std::string> keys;
  for (auto& [k, v] : ra.items()) keys.push_back(k);
  // The expected order is not alphabetical, so this checks the order of the keys in the reply as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "saved", "photos", "located", "from", "to"}));
  // Compared with find first and then with the fixed number, so that a mistake in phoneFolder and
  // one in the program can be told apart.
  EXPECT_EQ(ra["photos"], findCount(a, "")) << ra.dump();
  EXPECT_EQ(ra["photos"], 5);
  EXPECT_EQ(ra["located"], 3);
  // exiftool -r passes over dot folders too.
  std::string tagged = run1({"sh", "-c",
                            "exiftool -q -r -n -ext jpg -ext heic -ext nef -if '$GPSLatitude and $DateTimeOriginal' "
                            "-p '$FileName' '" + a + "' | wc -l"});
  EXPECT_EQ(ra["located"], std::atoi(tagged.c_str()));
  // The earliest is PXL_1 at 10:00, the latest the HEIC at 12:00.
  EXPECT_EQ(ra["from"], "2024-05-06 10:00");
  EXPECT_EQ(ra["to"], "2024-05-06 12:00");
  // An existing folder without photos has neither a time range nor a missing mark.
  EXPECT_EQ(rowOf(l, b).dump(), Json({{"dir", b}, {"saved", false}, {"photos", 0}, {"located", 0}}).dump());
  EXPECT_EQ(rowOf(l, c).value("missing", false), true);

  // Saved and given: listed once, as saved; the file is indented by one space.
  l = geoOnlyOp(s, "add", a + "/sub/../ ");
  // The path sent goes through sub and back and ends in a slash and a space. It must reduce to a;
  // otherwise a fourth row would appear.
  EXPECT_EQ(l["folders"].size(), 3u);
  EXPECT_EQ(rowOf(l, a).value("saved", false), true);
  EXPECT_EQ(readAll(cfg.path() + "/Brindlex/geoonly.json"), "{\n \"dirs\": [\n  \"" + a + "\"\n ]\n}");

  // Removing an option folder keeps it listed, unsaved.
  l = geoOnlyOp(s, "remove", a);
  // The fallback is the opposite of the expected value, so a row without the key fails too.
  EXPECT_EQ(rowOf(l, a).value("saved", true), false);
  // b was never saved, yet removing it is answered with 200 and changes nothing.
  l = geoOnlyOp(s, "remove", b);
  EXPECT_EQ(l["folders"].size(), 3u);

  // The message quotes the folder as it was sent: the second case keeps its outer spaces, although
  // spaces are trimmed when a folder is added.
  struct Refusal {
    std::string op, dir, error;
  } refusals[] = {
      {"add", a + "/PXL_1.jpg", "not a folder: " + a + "/PXL_1.jpg"},
      {"add", " " + d.path() + "/nowhere ", "not a folder:  " + d.path() + "/nowhere "},
      {"x", a, "op: add, remove, clear"},
  };
  for (const Refusal& f : refusals) EXPECT_EQ(geoOnlyOp(s, f.op, f.dir, 400)["error"], f.error) << f.dir;
  // JSON cut off in the middle must still get an answer that is itself JSON with an error.
  auto bad = s.postRaw("api/geoonly", "{\"op\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(jsonOf(bad).contains("error")) << bad.body;

  // Clear: dirs null, only the option's folders remain.
  std::string extra = d.path() + "/extra";
  // Unlike a, b and c this folder is not given as an option, so it is listed only while it is
  // saved: 4 rows after the add, 3 after the clear.
  fs::create_directories(extra);
  l = geoOnlyOp(s, "add", extra);
  EXPECT_EQ(l["folders"].size(), 4u);
  l = geoOnlyOp(s, "clear", "");
  EXPECT_EQ(l["folders"].size(), 3u);
  EXPECT_TRUE(rowOf(l, extra).is_null());
  std::string dirs = run1({"jq", "-c", ".dirs", cfg.path() + "/Brindlex/geoonly.json"});
  EXPECT_EQ(dirs, "null\n");
  EXPECT_EQ(untouched, snapshot(a)) << "a geo-only folder is only read";
}

TEST(GeoOnly, NoFoldersListNull) {
  TempDir d, cfg;
  spit(d.path() + "/in/IMG_1.jpg", bareJPEG(8, 8));
  Served s({d.path() + "/in"}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  EXPECT_EQ(s.get("api/geoonly").body, "{\"folders\":null}\n");
}

// A settings file that can't be written (a folder stands in its place):
// 500 with the reason, and the list in memory changed all the same.
TEST(GeoOnly, FailedSaveKeepsTheChangeForTheRun) {
  TempDir d, cfg;
  std::string in = d.path() + "/in", a = d.path() + "/a";
  spit(in + "/IMG_1.jpg", bareJPEG(8, 8));
  fs::create_directories(a);
  // create_directories makes geoonly.json itself a folder, so the program finds a folder where its
  // file should go.
  fs::create_directories(cfg.path() + "/Brindlex/geoonly.json");
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto r = s.post("api/geoonly", {{"op", "add"}, {"dir", a}});
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_FALSE(jsonOf(r).value("error", "").empty()) << r.body;
  Json l = jsonOf(s.get("api/geoonly"));
  ASSERT_EQ(l["folders"].size(), 1u) << l.dump();
  EXPECT_EQ(l["folders"][0]["dir"], a);
  // Marked as saved although the write failed: the mark follows the list in memory.
  EXPECT_EQ(l["folders"][0]["saved"], true);
}

TEST(GeoOnly, ScanFollowsTheFolderAndAgesOut) {
#ifndef BRINDLEX_TEST_HOOKS
  // GTEST_SKIP returns from the test, so nothing below runs in a build without the hooks.
  GTEST_SKIP() << "needs the test hooks";
#endif
  TempDir d, cfg;
  std::string in = d.path() + "/in", a = d.path() + "/a", clock = d.path() + "/clock";
  spit(in + "/IMG_1.jpg", bareJPEG(8, 8));
  phoneFolder(a);
  // The file holds the seconds to add to the clock. The program gets its path through the
  // environment, which Program copies when it spawns, so the variable is set just before and
  // removed right after; later tests do not inherit it.
  spit(clock, "0");
  ::setenv("BRINDLEX_TEST_GEOONLY_CLOCK", clock.c_str(), 1);
  Served s({"-geoonly", a, in}, kCode, cfg.path());
  ::unsetenv("BRINDLEX_TEST_GEOONLY_CLOCK");
  ASSERT_FALSE(s.url.empty()) << s.err();
  // Each call asks the server again; a row without a count gives -1, which matches no expectation.
  auto photos = [&] { return rowOf(jsonOf(s.get("api/geoonly")), a).value("photos", -1); };
  ASSERT_EQ(photos(), 5);
  jpeg(a + "/PXL_4.jpg", "2024:05:06 13:00:00", gps(1, 1));
  // A new entry in a changes the modification time of a itself. The photo added to sub next
  // changes that of sub and leaves a as it was.
  EXPECT_EQ(photos(), 6) << "an entry of the folder itself is seen at once";
  jpeg(a + "/sub/PXL_5.jpg", "2024:05:06 13:00:00", gps(1, 1));
  EXPECT_EQ(photos(), 6) << "a deeper one waits for the cache";
  // The hook adds to the real clock, and on a loaded machine seconds pass
  // between the scan and this check: stay well inside the ten minutes.
  spit(clock, "300");
  EXPECT_EQ(photos(), 6);
  spit(clock, "600");
  // 600 seconds plus the real time since the last scan is at least ten minutes, so the folder is
  // read again and PXL_5 appears: 5 + 2 = 7.
  EXPECT_EQ(photos(), 7);
  EXPECT_EQ(findCount(a, ""), 7);
}

// --- inferred locations -------------------------------------------------

Json itemOf(Served& s, const std::string& stem) {
  // Fetches the state anew on each call, so a result shows the latest change. The first item with
  // the stem is returned, or null if there is none.
  Json state = jsonOf(s.get("api/state"));
  for (const Json& it : state["items"])
    if (it.value("stem", "") == stem) return it;
  return nullptr;
}

// Library photos: phone A and B ten minutes apart, a camera photo 3 minutes
// after A, one 1 minute after the geo-only HEIC, one far from everything.
void outing(const std::string& in) {
  // CAM_1 lies 3 of 10 minutes from A to B, so its position is 3/10 of the way: latitude 40 + 0.3
  // * 10 = 43, longitude 10 + 0.3 * 10 = 13. CAM_2 is a day earlier and has no library photo near
  // it.
  jpeg(in + "/PXL_A.jpg", "2024:05:07 10:00:00", gps(40, 10));
  jpeg(in + "/PXL_B.jpg", "2024:05:07 10:10:00", gps(50, 20));
  jpeg(in + "/CAM_1.jpg", "2024:05:07 10:03:00");
  jpeg(in + "/CAM_2.jpg", "2024:05:06 12:01:00");
  jpeg(in + "/CAM_3.jpg", "2024:05:09 08:00:00");
}

HttpReply geoPost(Served& s, const std::string& cmd, int minutes) {
  return s.post("api/geo", {{"Cmd", cmd}, {"MINUTES", minutes}});
}

TEST(Geo, InferListForgetOverHTTP) {
  TempDir d, cfg;
  std::string in = d.path() + "/in", a = d.path() + "/a";
  outing(in);
  fs::create_directories(a);
  heic(a + "/IMG_0001.HEIC", "2024:05:06 12:00:00", gps(49, 3));
  Served s({"-geoonly", a, in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();

  Json g = jsonOf(s.get("api/geo"));
  // PXL_A and PXL_B. The HEIC in the geo-only folder is not counted, though it serves as a source
  // for CAM_2.
  EXPECT_EQ(g["gps"], 2) << g.dump();
  EXPECT_EQ(g["inferred"], 0);
  EXPECT_EQ(g["inferable"], 2);
  EXPECT_EQ(g["minutes"], 15);
  ASSERT_EQ(g["points"].size(), 2u);
  EXPECT_EQ(g["points"][0]["stem"], "PXL_A");
  std::vector<std::string> keys;
  for (auto& [k, v] : g["points"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "stem", "root", "file", "v", "lat", "lon", "t"}));

  EventStream other(s.url, "/api/events?c=tab2&code=" + kCode);
  // The stream must be open before the post, or the reload event could be sent before this client
  // is listening.
  ASSERT_TRUE(other.waitFor("event: hello"));
  auto r = geoPost(s, "infer", 15);
  ASSERT_EQ(r.status, 200) << r.body;
  g = jsonOf(r);
  EXPECT_EQ(g["inferred"], 2);
  EXPECT_EQ(g["inferable"], 0);
  EXPECT_TRUE(other.waitFor("\"kind\":\"reload\"")) << other.body();
  ASSERT_EQ(g["points"].size(), 4u);
  // CAM_2 was taken on 6 May, a day before PXL_A.
  EXPECT_EQ(g["points"][0]["stem"], "CAM_2");  // by capture time
  EXPECT_EQ(g["points"][0]["inferred"], true);

  Json cam1 = itemOf(s, "CAM_1");
  EXPECT_EQ(cam1.value("geo", ""), "inferred");
  EXPECT_NEAR(cam1.value("lat", 0.0), 43, 1e-6);
  EXPECT_NEAR(cam1.value("lon", 0.0), 13, 1e-6);
  EXPECT_EQ(itemOf(s, "CAM_3").value("geo", ""), "");

  // The guess file: stems ascending, the keys in order, mode 0644.
  std::string file = in + "/.brindlex/geo.json";
  // keys_unsorted keeps the order of the file; jq's keys would sort and hide a wrong order.
  EXPECT_EQ(run1({"jq", "-r", "keys_unsorted|join(\",\")", file}), "CAM_1,CAM_2\n");
  EXPECT_EQ(run1({"jq", "-r", ".CAM_1|keys_unsorted|join(\",\")", file}), "lat,lon,from,dt,how,at\n");
  // dt is the distance in seconds to the nearer neighbour: 180 to PXL_A against 420 to PXL_B.
  EXPECT_EQ(run1({"jq", "-r", ".CAM_1|[.from,.how,.dt]|join(\"|\")", file}), "PXL_A \u2192 PXL_B|between|180\n");
  EXPECT_EQ(run1({"jq", "-r", ".CAM_2|[.from,.how,.dt]|join(\"|\")", file}), "IMG_0001 (geo-only)|near|60\n");
  EXPECT_EQ(readAll(file).substr(0, 12), "{\n \"CAM_1\": ");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The window.
  struct Window {
    std::string how;
    int minutes;
    int want;
  } windows[] = {{"post", 5000, 1440}, {"post", 0, 15}, {"post", -3, 15}, {"post", 30, 30}};
  // Above 1440, the minutes in a day, the window is cut to 1440; zero and negative values fall
  // back to 15.
  for (const Window& w : windows) {
    auto rr = geoPost(s, "infer", w.minutes);
    EXPECT_EQ(jsonOf(rr)["minutes"], w.want) << w.minutes << rr.body;
  }
  struct Query {
    std::string q;
    int want;
  } queries[] = {{"abc", 15}, {"-5", 15}, {"2000", 1440}, {"0", 15}, {"45", 45}};
  for (const Query& q : queries) EXPECT_EQ(jsonOf(s.get("api/geo?minutes=" + q.q))["minutes"], q.want) << q.q;
  // The window is given twice, and the one in the query wins: 2000 becomes 1440, where the body's
  // would have given 30. postRaw adds its own question mark, so the URL is put together here.
  auto both = http("POST", s.url + "api/geo?minutes=2000&code=" + s.code(),
                   {"Content-Type: application/json", "X-BD-Client: t1"}, "{\"cmd\":\"infer\",\"minutes\":30}");
  EXPECT_EQ(jsonOf(both)["minutes"], 1440) << both.body;

  auto erase = geoPost(s, "erase", 15);
  EXPECT_EQ(erase.status, 400);
  EXPECT_EQ(jsonOf(erase)["error"], "cmd: infer, clear");
  std::string pad(5000, 'x');
  // The body is 5024 bytes long and is refused; the one below has 4024 and passes, even with an
  // unknown key and no minutes.
  EXPECT_EQ(s.postRaw("api/geo", "{\"cmd\":\"clear\",\"pad\":\"" + pad + "\"}").status, 400);
  std::string fits = "{\"cmd\":\"infer\",\"pad\":\"" + std::string(4000, 'x') + "\"}";
  EXPECT_EQ(s.postRaw("api/geo", fits).status, 200);

  // A guess file edited by hand with a new modification time is read again.
  spit(file, "{\"CAM_1\":{\"lat\":1.5,\"lon\":2.5,\"from\":\"hand\",\"dt\":0,\"how\":\"near\","
             "\"at\":\"2024-01-01T00:00:00Z\"}}");
  // A fixed time in 2033 differs from that of the program's own write, however fast the test runs
  // or coarse the file times are.
  struct timespec ts[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  g = jsonOf(s.get("api/geo"));
  // The edited file names CAM_1 alone, so CAM_2 is open to inference again.
  EXPECT_EQ(g["inferred"], 1) << g.dump();
  EXPECT_EQ(g["inferable"], 1);
  EXPECT_NEAR(itemOf(s, "CAM_1").value("lat", 0.0), 1.5, 1e-9);

  r = geoPost(s, "clear", 15);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r)["inferred"], 0);
  // With no guesses left the file is deleted, not written empty.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(itemOf(s, "CAM_1").value("geo", ""), "");
}

TEST(Geo, SwitchedOffLeavesGeoOnlyFolders) {
  TempDir d, cfg;
  spit(d.path() + "/in/IMG_1.jpg", bareJPEG(8, 8));
  Served s({"-off", "location", d.path() + "/in"}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto r = s.get("api/geo");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r).value("off", ""), "location") << r.body;
  EXPECT_EQ(geoPost(s, "infer", 15).status, 409);
  // The geo-only list still answers while the location feature is off.
  EXPECT_EQ(s.get("api/geoonly").status, 200);
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(Geo, ImmutableInputsAreNeverChanged) {
  // Immutable mode is switched on by an option in the first pass and by a file in the folder above
  // the input in the second; both must behave alike.
  for (const std::string how : {"flag", "directive"}) {
    SCOPED_TRACE(how);
    TempDir d, cfg;
    std::string top = d.path() + "/top", in = top + "/in", out = d.path() + "/out";
    outing(in);
    jpeg(in + "/CAM_4.jpg", "2024:05:07 10:04:00");
    std::vector<std::string> args = {"-output", out, in};
    if (how == "flag") args.insert(args.begin(), "-immutable");
    else spit(top + "/.immutable", "#! brindlex: immutable-mode\n");
    Served s(args, kCode, cfg.path());
    ASSERT_FALSE(s.url.empty()) << s.err();
    // Rating CAM_4 as good puts a copy of it in the output folder, the one place here where a
    // guess may be stored.
    ASSERT_EQ(s.post("api/action", {{"folder", ""}, {"stem", "CAM_4"}, {"root", 0}, {"action", "good"}, {"rating", 0}})
                  .status,
              200);
    ASSERT_TRUE(fs::exists(out + "/Good/CAM_4.jpg"));
    // Taken after the rating, so that it covers just what infer and clear do to the input.
    const std::string before = snapshot(top);
    Json g = jsonOf(s.get("api/geo"));
    // CAM_1 would fit between A and B as well, but it lies in the immutable input, so CAM_4 alone
    // counts.
    EXPECT_EQ(g["inferable"], 1) << g.dump();

    const std::string line = "places: " + in + ": immutable mode: inferred positions are not stored here";
    auto r = geoPost(s, "infer", 15);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(jsonOf(r)["inferred"], 1);
    EXPECT_EQ(jsonOf(r)["inferable"], 0);
    EXPECT_EQ(before, snapshot(top));
    EXPECT_EQ(run1({"jq", "-r", "keys|join(\",\")", out + "/Good/.brindlex/geo.json"}), "CAM_4\n");
    EXPECT_EQ(itemOf(s, "CAM_4").value("geo", ""), "inferred");
    EXPECT_EQ(itemOf(s, "CAM_1").value("geo", ""), "");

    r = geoPost(s, "clear", 15);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(jsonOf(r)["inferred"], 0);
    EXPECT_FALSE(fs::exists(out + "/Good/.brindlex/geo.json"));
    EXPECT_EQ(before, snapshot(top));
    // Two lines by the end of the pass, after one infer and one clear; reading the list must not
    // add more.
    EXPECT_EQ(count(s.err(), line), 2u) << s.err();
  }
}

}  // namespace
}  // namespace brindlex::e2e

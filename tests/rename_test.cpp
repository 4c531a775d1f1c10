// Renaming by capture date through the real program: the names ls shows,
// what exiftool reads of the photos and of the sidecars we write, the
// renames logs (as jq reads them), undo, immutable mode and names from
// outside that would lead out of the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "13579";

std::string ls(const std::string& folder) {
  if (!fs::exists(folder)) return "(none)";
  std::string out = tool({"ls", "-1", folder});
  std::replace(out.begin(), out.end(), '\n', ' ');
  return trimmed(out);
}

// A JPEG whose capture time and camera exiftool wrote ("" leaves the time out).
void photo(const std::string& path, const std::string& when, const std::string& subsec, const std::string& model) {
  spit(path, bareJPEG(40, 30));
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original", "-Model=" + model};
  if (!when.empty()) argv.push_back("-DateTimeOriginal=" + when);
  if (!subsec.empty()) argv.push_back("-SubSecTimeOriginal=" + subsec);
  argv.push_back(path);
  tool(argv);
}

// What exiftool makes of the capture time: 20201214T101819.940.
std::string exifDate(const std::string& path) {
  std::string t = trimmed(tool({"exiftool", "-s3", "-d", "%Y%m%dT%H%M%S", "-DateTimeOriginal", path}));
  std::string sub = trimmed(tool({"exiftool", "-s3", "-SubSecTimeOriginal", path}));
  while (sub.size() < 3) sub += "0";
  return t + "." + sub.substr(0, 3);
}

std::string preserved(const std::string& sidecar) {
  if (!fs::exists(sidecar)) return "(none)";
  return trimmed(tool({"exiftool", "-s3", "-XMP-xmpMM:PreservedFileName", sidecar}));
}

// Every line of the log with its keys as jq lists them, in order.
std::string logKeys(const std::string& folder) {
  std::string log = folder + "/.brindlex/renames.jsonl";
  if (!fs::exists(log)) return "(none)";
  return trimmed(tool({"jq", "-c", "keys_unsorted", log}));
}

size_t lines(const std::string& path) {
  if (!fs::exists(path)) return 0;
  std::string s = readAll(path);
  return size_t(std::count(s.begin(), s.end(), '\n'));
}

class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args) : Served(std::move(args), kCode) {}
  HttpReply rename(const std::vector<std::pair<std::string, std::string>>& photos, const std::string& to) {
    Json items = Json::array();
    for (const auto& [folder, stem] : photos) items.push_back({{"folder", folder}, {"stem", stem}, {"root", 0}});
    return post("api/rename", {{"items", items}, {"to", to}});
  }
};

// The stems of a reply's items and its errors: "A B errors=null".
std::string stems(const HttpReply& r) {
  Json j = jsonOf(r);
  std::string out;
  for (const Json& it : j["items"]) out += (it.is_null() ? std::string("null") : it.value("stem", "")) + " ";
  return out + "errors=" + j["errors"].dump();
}

const char* kAllKeys = R"(["time","folder","from","to","files","camera","shot","taken"])";

TEST(Rename, ByDateTable) {
  TempDir d;
  std::string in = d.path() + "/101NZ7_2";
  photo(in + "/DSC_4155__3__ann2.jpg", "2020:12:14 10:18:19", "940", "Z7ii");
  photo(in + "/A_0001.jpg", "2021:01:02 03:04:05", "006", "Z7ii");
  photo(in + "/B_0001.jpg", "2021:01:02 03:04:05", "006", "Z7ii");
  photo(in + "/NOTIME_1.jpg", "", "", "Z7ii");
  photo(in + "/C_7.jpg", "2022:02:03 04:05:06", "100", "Z7ii");
  std::string camDate = exifDate(in + "/DSC_4155__3__ann2.jpg");
  ASSERT_EQ(camDate, "20201214T101819.940");
  Prog run({in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  EventStream other(run.url, "/api/events?c=tab2&code=" + kCode);
  ASSERT_TRUE(other.waitFor("\"hello\":true")) << other.body();

  // The star tags the photo "best" and moves it to Good.
  auto b = run.post("api/best", {{"items", {{{"folder", ""}, {"stem", "DSC_4155__3__ann2"}, {"root", 0}}}}, {"on", true}});
  ASSERT_EQ(b.status, 200) << b.body;
  std::string starred = jsonOf(b)["items"][0].value("stem", "");
  ASSERT_EQ(starred, "DSC_4155_best___3__ann2");
  std::string dated = camDate + "_Z7ii_101_4155_best___3__ann2";

  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> photos;
    std::string to;
    std::string reply;    // stems of the items and the errors
    std::string folder;   // ls afterwards
    std::string listing;
  } rows[] = {
      {"to date with tag and votes", {{"Good", starred}}, "date", dated + " errors=null", in + "/Good",
       dated + ".jpg " + dated + ".xmp"},
      {"a date name stays", {{"Good", dated}}, "date", dated + " errors=null", in + "/Good",
       dated + ".jpg " + dated + ".xmp"},
      {"and back", {{"Good", dated}}, "original", starred + " errors=null", in + "/Good",
       starred + ".jpg " + starred + ".xmp"},
      {"same millisecond", {{"", "A_0001"}, {"", "B_0001"}}, "date",
       "20210102T030405.006_Z7ii_101_0001 20210102T030405.006_Z7ii_101_0001-1 errors=null", "", ""},
      {"no capture time", {{"", "NOTIME_1"}}, "date", "null errors=[\"NOTIME_1: no capture time recorded\"]", "", ""},
      {"bad folder", {{"Nope", "C_7"}}, "date", "null errors=[\"C_7: bad folder\"]", "", ""},
      {"missing photo", {{"", "GONE_1"}}, "date",
       "null errors=[\"GONE_1: photo not found (moved outside Brindlex?)\"]", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto reply = run.rename(r.photos, r.to);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(stems(reply), r.reply);
    EXPECT_TRUE(jsonOf(reply)["counts"].is_object());
    if (!r.folder.empty()) {
      EXPECT_EQ(ls(r.folder), r.listing);
    }
  }
  EXPECT_EQ(preserved(in + "/20210102T030405.006_Z7ii_101_0001.xmp"), "A_0001.jpg");
  EXPECT_EQ(preserved(in + "/20210102T030405.006_Z7ii_101_0001-1.xmp"), "B_0001.jpg");
  EXPECT_EQ(exifDate(in + "/20210102T030405.006_Z7ii_101_0001-1.jpg"), "20210102T030405.006");
  ASSERT_TRUE(other.waitFor("\"kind\":\"reload\"")) << other.body();

  // Undo of the pair names both back, the newest first; then the Good photo's two steps.
  auto u = run.post("api/undo", Json::object());
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_TRUE(fs::exists(in + "/A_0001.jpg") && fs::exists(in + "/B_0001.jpg")) << ls(in);
  EXPECT_FALSE(fs::exists(in + "/20210102T030405.006_Z7ii_101_0001.xmp")) << ls(in);
  ASSERT_EQ(run.post("api/undo", Json::object()).status, 200);
  EXPECT_EQ(ls(in + "/Good"), dated + ".jpg " + dated + ".xmp");
  ASSERT_EQ(run.post("api/undo", Json::object()).status, 200);
  EXPECT_EQ(ls(in + "/Good"), starred + ".jpg " + starred + ".xmp");
  EXPECT_EQ(preserved(in + "/Good/" + starred + ".xmp"), "");

  // Without its sidecar the photo goes back by the renames log.
  ASSERT_EQ(stems(run.rename({{"", "C_7"}}, "date")), "20220203T040506.100_Z7ii_101_7 errors=null");
  fs::remove(in + "/20220203T040506.100_Z7ii_101_7.xmp");
  EXPECT_EQ(stems(run.rename({{"", "20220203T040506.100_Z7ii_101_7"}}, "original")), "C_7 errors=null");
  EXPECT_EQ(ls(in), "A_0001.jpg B_0001.jpg C_7.jpg Good NOTIME_1.jpg");

  // The log's lines, with the Part's keys in order.
  std::string keys = logKeys(in);
  size_t n = 0;
  for (size_t at = 0; at <= keys.size(); ++n) {
    size_t end = keys.find('\n', at);
    if (end == std::string::npos) end = keys.size();
    EXPECT_EQ(keys.substr(at, end - at), kAllKeys);
    at = end + 1;
  }
  EXPECT_EQ(n, 10u) << keys;  // 2+2 of the Good photo and its undo, 2+2 of the pair, 2 of C_7
  Json first = jsonDecode(readAll(in + "/.brindlex/renames.jsonl").substr(0, readAll(in + "/.brindlex/renames.jsonl").find('\n'))).valueOr(Json());
  EXPECT_EQ(first.value("folder", ""), "Good");
  EXPECT_EQ(first.value("from", ""), "DSC_4155");
  EXPECT_EQ(first.value("to", ""), camDate + "_Z7ii_101_4155");
  EXPECT_EQ(first["files"].dump(), "[[\"" + starred + ".jpg\",\"" + dated + ".jpg\"],[\"" + starred + ".xmp\",\"" +
                                       dated + ".xmp\"]]");
  EXPECT_EQ(first.value("taken", ""), "2020-12-14 10:18:19.940");

  EXPECT_EQ(http("GET", run.url + "api/rename?code=" + kCode).status, 405);
  EXPECT_EQ(http("GET", run.url + "api/rename?code=" + kCode).body, "POST only\n");
  auto bad = run.post("api/rename", {{"items", Json::array()}, {"to", "later"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(jsonOf(bad).value("error", ""), "\"to\" must be \"date\" or \"original\"");
}

TEST(Rename, ImmutableModeAndTwoRoots) {
  TempDir d;
  std::string in1 = d.path() + "/100CAM", in2 = d.path() + "/raws", out = d.path() + "/out";
  photo(in1 + "/P_12.jpg", "2023:05:06 07:08:09", "010", "X1");
  photo(in2 + "/P_12.jpg", "2023:05:06 07:08:09", "010", "X1");
  {
    Prog run({"-immutable", "-output", out, in1});
    ASSERT_FALSE(run.url.empty()) << run.err();
    EXPECT_EQ(stems(run.rename({{"", "P_12"}}, "date")),
              "null errors=[\"P_12: in immutable mode originals keep their names; rename them in Good\"]");
    ASSERT_EQ(run.post("api/action", {{"folder", ""}, {"stem", "P_12"}, {"root", 0}, {"action", "good"}}).status, 200);
    // Good lies in the output folder, beyond the roots: the last root names the import folder.
    EXPECT_EQ(stems(run.rename({{"Good", "P_12"}}, "date")), "20230506T070809.010_X1_100_12 errors=null");
    EXPECT_EQ(ls(in1), "P_12.jpg");
    EXPECT_EQ(ls(out + "/Good"), "20230506T070809.010_X1_100_12.jpg 20230506T070809.010_X1_100_12.xmp");
    EXPECT_EQ(lines(out + "/.brindlex/renames.jsonl"), 1u);
  }
  fs::remove_all(in1 + "/.brindlex");
  Prog run({in1, in2});
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto r = run.rename({{"", "P_12"}}, "date");
  // The display file's root names the import folder: 100 of 100CAM.
  EXPECT_EQ(stems(r), "20230506T070809.010_X1_100_12 errors=null");
  for (const std::string& in : {in1, in2}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ls(in), "20230506T070809.010_X1_100_12.jpg 20230506T070809.010_X1_100_12.xmp");
    EXPECT_EQ(preserved(in + "/20230506T070809.010_X1_100_12.xmp"), "P_12.jpg");
    EXPECT_EQ(lines(in + "/.brindlex/renames.jsonl"), 1u);
    std::string log;
    for (const auto& e : fs::directory_iterator(in + "/.brindlex"))
      if (e.path().filename().string().rfind("log-", 0) == 0) log += readAll(e.path().string());
    EXPECT_NE(log.find("\"action\":\"rename\""), std::string::npos) << log;
  }
  EXPECT_EQ(stems(run.rename({{"", "20230506T070809.010_X1_100_12"}}, "original")), "P_12 errors=null");
  EXPECT_EQ(ls(in1), "P_12.jpg");
  EXPECT_EQ(ls(in2), "P_12.jpg");
}

// Names from outside (a sidecar any program may write, a log that came
// with the folder) that would lead out of the folder are passed over.
TEST(Rename, UnsafeRecoveredNamesStayInTheFolder) {
  TempDir d;
  // One folder deeper than the names lead up, so that an escape lands in the inventory.
  std::string in = d.path() + "/deep/in";
  photo(in + "/D_1.jpg", "2024:01:02 03:04:05", "000", "Q");
  photo(in + "/E_2.jpg", "2024:01:02 03:04:06", "000", "Q");
  Prog run({in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  ASSERT_EQ(stems(run.rename({{"", "D_1"}, {"", "E_2"}}, "date")),
            "20240102T030405.000_Q_1 20240102T030406.000_Q_2 errors=null");
  std::string d1 = "20240102T030405.000_Q_1", e2 = "20240102T030406.000_Q_2";
  // D_1's sidecar now names a place outside; its log line still holds D_1.
  tool({"exiftool", "-q", "-overwrite_original", "-XMP-xmpMM:PreservedFileName=../../x.jpg", in + "/" + d1 + ".xmp"});
  ASSERT_EQ(preserved(in + "/" + d1 + ".xmp"), "../../x.jpg");
  // E_2 has no safe name left: sidecar gone, its log lines say "..", "." and "../x".
  fs::remove(in + "/" + e2 + ".xmp");
  std::string log = in + "/.brindlex/renames.jsonl";
  std::string text = readAll(log);
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (line.find("\"from\":\"E_2\"") == std::string::npos) kept += line + "\n";
    at = end + 1;
  }
  for (const char* from : {"..", ".", "../x"})
    kept += std::string(R"({"time":"2024-01-01T00:00:00Z","folder":"","from":")") + from + R"(","to":")" + e2 +
            R"(","files":[]})" + "\n";
  spit(log, kept);
  auto before = inventory(d.path());
  auto r = run.rename({{"", d1}, {"", e2}}, "original");
  EXPECT_EQ(stems(r), "D_1 null errors=[\"" + e2 + ": original name not found (no XMP sidecar or log entry)\"]");
  auto after = inventory(d.path());
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, hash] : after) EXPECT_EQ(path.rfind("deep/in/", 0), 0u) << path;
  EXPECT_EQ(ls(in), e2 + ".jpg D_1.jpg D_1.xmp");
}

}  // namespace
}  // namespace brindlex::e2e

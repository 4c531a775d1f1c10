// Capture times on the corrected clock through the real program: what the
// state reply, the capture-facts panel and renaming by date make of a
// correction set by hand with the model name the camera writes, the notices
// other tabs get, and the refusal of a camera no photo was taken with.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "35791";

// 2024-05-06 10:00:00 read as UTC, the camera's wall clock.
constexpr int64_t k10 = 1714989600000;
constexpr int64_t kMin = 60000;

void photo(const std::string& path, const std::string& make, const std::string& model, const std::string& dto) {
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", "64x48", "gradient:red-blue", path});
  tool({"exiftool", "-q", "-overwrite_original", "-EXIF:Make=" + make, "-EXIF:Model=" + model,
        "-EXIF:DateTimeOriginal=" + dto, path});
}

// Two cameras whose raw times interleave: S1 C1 S2 C2, a minute apart.
void outing(const std::string& in) {
  ASSERT_FALSE(lookPath("exiftool").empty()) << "exiftool is missing (scripts/setup installs it)";
  photo(in + "/S1.jpg", "SONY", "ILCE-7M4", "2024:05:06 10:00:00");
  photo(in + "/C1.jpg", "Canon", "Canon EOS R5", "2024:05:06 10:01:00");
  photo(in + "/S2.jpg", "SONY", "ILCE-7M4", "2024:05:06 10:02:00");
  photo(in + "/C2.jpg", "Canon", "Canon EOS R5", "2024:05:06 10:03:00");
}

struct Shown {
  int64_t t = 0;
  std::optional<int64_t> ct;
  std::string cam;
};
std::map<std::string, Shown> shown(Served& s) {
  std::map<std::string, Shown> out;
  Json state = jsonOf(s.get("api/state"));
  for (const Json& it : state["items"]) {
    Shown v{it.value("t", int64_t(0)), std::nullopt, it.value("cam", "")};
    if (it.contains("ct")) v.ct = it["ct"].get<int64_t>();
    out[it.value("stem", "")] = v;
  }
  return out;
}

int occurrences(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

std::string taken(Served& s, const std::string& file) {
  Json reply = jsonOf(s.get("api/exif?f=" + file));
  for (const Json& f : reply["fields"])
    if (f.value("label", "") == "Taken") return f.value("value", "");
  return "";
}

TEST(ClockOrder, ACorrectionByTheCamerasModelNameMovesItsPhotos) {
  TempDir d, cfg;
  std::string in = d.path() + "/in";
  outing(in);
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  auto before = shown(s);
  ASSERT_EQ(before.size(), 4u) << s.get("api/state").body;
  EXPECT_EQ(before["S1"].cam, "ILCE7M4");
  for (auto& [stem, v] : before) EXPECT_FALSE(v.ct) << stem;
  EXPECT_EQ(taken(s, "S1.jpg"), "2024-05-06 10:00:00");

  EventStream other(s.url, "/api/events?c=tab2&code=" + kCode);
  ASSERT_TRUE(other.waitFor("event: hello"));
  auto set = s.post("api/clock", {{"op", "set"}, {"cam", "ILCE-7M4"}, {"offset", "+2m30s"}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(jsonOf(set)["clocks"][0]["cam"], "ilce7m4");
  EXPECT_TRUE(other.waitFor("\"kind\":\"reload\"")) << other.body();

  // t stays the camera's reading; ct puts S1 after C1 and S2 after C2.
  auto after = shown(s);
  struct Want {
    const char* stem;
    int64_t t;
    std::optional<int64_t> ct;
  } wants[] = {{"S1", k10, k10 + 150000},
               {"C1", k10 + kMin, std::nullopt},
               {"S2", k10 + 2 * kMin, k10 + 2 * kMin + 150000},
               {"C2", k10 + 3 * kMin, std::nullopt}};
  for (const Want& w : wants) {
    EXPECT_EQ(after[w.stem].t, w.t) << w.stem;
    EXPECT_EQ(after[w.stem].ct, w.ct) << w.stem;
  }
  EXPECT_EQ(taken(s, "S1.jpg"), "2024-05-06 10:02:30 (camera clock 2024-05-06 10:00:00, corrected by +2m30s)");
  EXPECT_EQ(taken(s, "C1.jpg"), "2024-05-06 10:01:00");

  // Other spellings reach the same camera; one no photo has is refused with those that are there.
  struct Typed {
    const char* cam;
    int status;
    const char* error;
  } typed[] = {
      {"Sony ILCE-7M4", 200, ""},
      {"canon eos r5", 200, ""},
      {"Nikon Z6", 400, "no photo of the open folders was taken with Nikon Z6; their cameras: ILCE7M4, R5"},
      {"ILCE-7M3", 400, "no photo of the open folders was taken with ILCE-7M3; their cameras: ILCE7M4, R5"},
  };
  for (const Typed& t : typed) {
    auto r = s.post("api/clock", {{"op", "set"}, {"cam", t.cam}, {"offset", "+2m30s"}});
    EXPECT_EQ(r.status, t.status) << t.cam << " " << r.body;
    EXPECT_EQ(jsonOf(r).value("error", ""), t.error) << t.cam;
  }
  Json keys = Json::parse(readAll(cfg.path() + "/Brindlex/clock.json"));
  std::vector<std::string> cams;
  for (auto& [k, v] : keys.items()) cams.push_back(k);
  EXPECT_EQ(cams, (std::vector<std::string>{"ilce7m4", "r5"})) << keys;
  auto clear = s.post("api/clock", {{"op", "clear"}, {"cam", "r5"}, {"n", 0}});
  ASSERT_EQ(clear.status, 200) << clear.body;

  // An export's picture and its gallery page carry the corrected time too.
  std::string sid = jsonOf(s.get("api/sessions?x=1"))["sessions"][0].value("id", "");
  std::string events, out = d.path() + "/out";
  Json fin = s.postAndAwaitJob(
      "api/export",
      {{"op", "copy"}, {"dest", out}, {"items", Json::array({Json{{"folder", ""}, {"stem", "S1"}, {"root", 0}}})},
       {"maxw", 32}, {"gallery", true}},
      sid, events);
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_EQ(trimmed(tool({"exiftool", "-s3", "-DateTimeOriginal", out + "/S1_resized.jpg"})), "2024:05:06 10:02:30");
  std::string page = readAll(out + "/index.html");
  EXPECT_NE(page.find("\"ts\":\"2024-05-06 10:02:30\""), std::string::npos);
  EXPECT_NE(page.find("2024-05-06 10:02:30 (camera clock 2024-05-06 10:00:00, corrected by +2m30s)"), std::string::npos);

  // Renaming by date names the photo by the corrected time.
  auto r = s.post("api/rename", {{"items", {{{"folder", ""}, {"stem", "S1"}, {"root", 0}}}}, {"to", "date"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r)["items"][0].value("stem", ""), "20240506T100230.000_ILCE7M4_1") << r.body;
  EXPECT_TRUE(fs::exists(in + "/20240506T100230.000_ILCE7M4_1.jpg"));

  // Clearing the correction gives the photos their camera's times back, and tells the other tab.
  int reloads = occurrences(other.body(), "\"kind\":\"reload\"");
  auto gone = s.post("api/clock", {{"op", "clear"}, {"cam", "ilce7m4"}, {"n", 0}});
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_TRUE(other.waitFor("\"kind\":\"reload\"", std::chrono::seconds(10), reloads + 1)) << other.body();
  for (auto& [stem, v] : shown(s)) EXPECT_FALSE(v.ct) << stem;
  EXPECT_EQ(taken(s, "S2.jpg"), "2024-05-06 10:02:00");
}

}  // namespace
}  // namespace brindlex::e2e

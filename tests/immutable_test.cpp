// Immutable libraries, erasing Delete and the history through the real
// program: the input folders never change, two programs over one output
// keep each other's decisions, and the history of two devices in one folder
// lists every change once.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "13579";

// The program over a library, with its calls on photos.
class Library : public Served {
 public:
  explicit Library(std::vector<std::string> args, const std::string& cfg = "") : Served(std::move(args), kCode, cfg) {}
  HttpReply get(const std::string& route, const std::string& query = "") {
    // The query is joined as it stands, so callers pass it already encoded.
    return Served::get(query.empty() ? route : route + "?" + query);
  }
  // Root is fixed at 0, the first input folder. The rating goes out with every action, as 0 where
  // it plays no part.
  HttpReply act(const std::string& folder, const std::string& stem, const std::string& action, int rating = 0,
                const std::string& user = "") {
    return post("api/action",
                {{"folder", folder}, {"stem", stem}, {"root", 0}, {"action", action}, {"rating", rating},
                 {"user", user}});
  }
  std::vector<std::string> rootStems() {
    std::vector<std::string> out;
    Json state = jsonOf(get("api/state"));
    // An item without a folder counts as a root photo too. Duplicates are kept, so a photo listed
    // twice fails the comparisons below; sorting makes them independent of the reply's order.
    for (const Json& it : state["items"])
      if (it.value("folder", "") == "") out.push_back(it.value("stem", ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// One run over a library opened with -immutable, through the immutable
// switch, and in event mode.
void cullRateUndoErase(const std::string& way) {
  // The same checks run for three ways of opening, so a failure has to name its way.
  SCOPED_TRACE(way);
  TempDir d;
  std::string top = d.path() + "/in", out = d.path() + "/out";
  // In event mode the photos of an input lie in its Good folder.
  std::string in = way == "event" ? top + "/Good" : top;
  // Each photo gets its own content, so a copy made from the wrong original shows up.
  for (const char* s : {"IMG_1", "IMG_2", "IMG_3", "IMG_4"}) spit(in + "/" + s + ".jpg", std::string("jpeg ") + s);
  spit(in + "/IMG_1.xmp", "<x/>");
  // Taken before the program starts, so writes at startup count as well. It covers top rather than
  // in, which in event mode also catches files put beside Good.
  const std::string before = snapshot(top);
  // For "switch" the arguments stay empty: the program starts without a library and opens one over
  // HTTP below.
  std::vector<std::string> args;
  if (way == "flag") args = {"-immutable", "-output", out, top};
  if (way == "event") args = {"-event", out, top};
  Library run(args);
  ASSERT_FALSE(run.url.empty()) << run.err();
  if (way == "switch") {
    // The switch is set before the library is opened, so the opening already runs under it.
    auto set = run.post("api/settings", {{"switches", {{"immutable", true}}}});
    ASSERT_EQ(set.status, 200) << set.body;
    auto opened = run.post("api/open", {{"inputs", {top}}, {"output", out}});
    ASSERT_EQ(opened.status, 200) << opened.body;
  }
  ASSERT_EQ(jsonOf(run.get("api/state"))["opts"].value("immutable", false), true);

  // One rating without a user and one by ann on the same photo; both end up in the name of its
  // copy.
  ASSERT_EQ(run.act("", "IMG_1", "rate", 3).status, 200);
  ASSERT_EQ(run.act("", "IMG_1", "rate", 2, "ann").status, 200);
  // Ratings alone copy nothing; only a decision makes a pile folder.
  EXPECT_FALSE(fs::exists(out + "/Good"));
  // The three arrays go together by index: at i = 1, "bad" on IMG_2 must land in OK.
  const char* words[] = {"good", "bad", "delete", "public"};
  const char* piles[] = {"Good", "OK", "Delete", "Public"};
  const char* stems[] = {"IMG_1", "IMG_2", "IMG_3", "IMG_4"};
  for (int i = 0; i < 4; i++) {
    auto r = run.act("", stems[i], words[i]);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  for (const char* ext : {".jpg", ".xmp"}) {
    // The copy's name carries the rating 3 and then ann's 2, giving IMG_1__3__ann2; the sidecar
    // must follow under the same stem.
    std::string copy = out + "/Good/IMG_1__3__ann2" + ext, orig = in + "/IMG_1" + ext;
    EXPECT_EQ(readAll(copy), readAll(orig));
    struct stat a {}, b {};
    ::stat(copy.c_str(), &a);
    ::stat(orig.c_str(), &b);
    EXPECT_EQ(a.st_mode, b.st_mode);
    // Copies keep the original's modification time down to the nanosecond.
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  }
  // Starts at 1 because IMG_1 was checked above; the unrated photos keep their plain stem.
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(readAll(out + "/" + piles[i] + "/" + stems[i] + ".jpg"), std::string("jpeg ") + stems[i]);
  // Decided photos leave the root listing although their originals still lie in the input.
  EXPECT_EQ(run.rootStems(), std::vector<std::string>{});
  EXPECT_EQ(before, snapshot(top));

  // Undo the four copies and the two ratings.
  for (int i = 0; i < 6; i++) {
    auto r = run.post("api/undo", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // Undo goes newest first: rounds 0 to 3 take back the copies, so after i = 3 all four are at
    // the root again, and rounds 4 and 5 take back the ratings.
    if (i == 3) {
      EXPECT_EQ(run.rootStems(), (std::vector<std::string>{"IMG_1", "IMG_2", "IMG_3", "IMG_4"}));
    }
  }
  EXPECT_FALSE(fs::exists(out + "/Good/IMG_1__3__ann2.jpg"));
  EXPECT_EQ(jsonOf(run.post("api/undo", Json::object()))["error"], "nothing to undo");
  // Compared byte for byte: undone photos may leave no empty entries behind.
  EXPECT_EQ(readAll(out + "/.brindlex/state.json"), "{\n \"photos\": {}\n}");

  // Erasing Delete.
  Json empty = jsonOf(run.get("api/erase"));
  EXPECT_EQ(empty["dirs"], Json::array());
  EXPECT_EQ(empty["photos"], 0);
  EXPECT_EQ(empty["files"], 0);
  ASSERT_EQ(run.act("", "IMG_3", "delete").status, 200);
  Json seen = jsonOf(run.get("api/erase"));
  ASSERT_EQ(seen["files"], 1) << seen;
  EXPECT_EQ(seen["dirs"][0]["dir"], out + "/Delete");
  EXPECT_EQ(run.postRaw("api/erase", "{\"files\": ").status, 400);
  EXPECT_EQ(run.postRaw("api/erase", std::string(2000, ' ')).status, 400);
  // Sent without the helper class, so the access code is added to the address by hand.
  auto put = http("PUT", run.url + "api/erase?code=" + kCode);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body.substr(0, 11), "GET or POST");
  // Erasing needs the count and the token of a preceding GET. Here the token is right but the
  // count is 2 while Delete holds 1, so nothing may be erased.
  auto stale = run.post("api/erase", {{"files", 2}, {"token", seen["token"]}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(jsonOf(stale)["error"], "Delete now holds 1 files, not the 2 confirmed; check again");
  // The refused attempt does not use up the token; it works again with the right count.
  auto done = run.post("api/erase", {{"files", 1}, {"token", seen["token"]}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(jsonOf(done)["photos"], 1);
  EXPECT_EQ(jsonOf(done)["errors"], Json::array());
  EXPECT_FALSE(fs::exists(out + "/Delete/IMG_3.jpg"));
  // The decision outlives its copy: IMG_3 does not return to the root listing.
  EXPECT_EQ(run.rootStems(), (std::vector<std::string>{"IMG_1", "IMG_2", "IMG_4"}));
  EXPECT_EQ(jsonOf(run.post("api/undo", Json::object()))["error"], "nothing to undo");
  EXPECT_EQ(before, snapshot(top));
}

TEST(Immutable, CullRateUndoAndEraseOverHTTP) {
  // A failed ASSERT leaves only the helper, so the remaining ways still run.
  for (const char* way : {"flag", "switch", "event"}) cullRateUndoErase(way);
}

TEST(Immutable, TwoProgramsOverOneOutputKeepEachOthersDecisions) {
  TempDir d;
  std::string in = d.path() + "/in", out = d.path() + "/out";
  for (int i = 1; i <= 4; i++) spit(in + "/IMG_" + std::to_string(i) + ".jpg", "jpeg " + std::to_string(i));
  const std::string before = snapshot(in);
  Library a({"-immutable", "-output", out, in});
  Library b({"-immutable", "-output", out, in});
  ASSERT_FALSE(a.url.empty() || b.url.empty());
  // The writes alternate between two running programs. If one saved only what it knew itself, the
  // other's entries would vanish from the shared state file.
  ASSERT_EQ(a.act("", "IMG_1", "rate", 1).status, 200);
  ASSERT_EQ(b.act("", "IMG_2", "rate", 2).status, 200);
  ASSERT_EQ(a.act("", "IMG_3", "good").status, 200);
  ASSERT_EQ(b.act("", "IMG_4", "rate", 4, "bob").status, 200);
  auto j = jsonDecode(readAll(out + "/.brindlex/state.json"));
  ASSERT_TRUE(j.ok());
  Json photos = (*j)["photos"];
  // Entries are keyed by the original's path without its extension. A rating without a user is
  // stored as "rating", a named user's under "votes".
  EXPECT_EQ(photos[in + "/IMG_1"]["rating"], 1);
  EXPECT_EQ(photos[in + "/IMG_2"]["rating"], 2);
  EXPECT_EQ(photos[in + "/IMG_3"]["decided"], true);
  EXPECT_EQ(photos[in + "/IMG_4"]["votes"]["bob"], 4);
  // Each program sees the other's decisions.
  EXPECT_EQ(b.rootStems(), (std::vector<std::string>{"IMG_1", "IMG_2", "IMG_4"}));
  EXPECT_EQ(a.rootStems(), (std::vector<std::string>{"IMG_1", "IMG_2", "IMG_4"}));
  // Another program saves the copy again: its original shows in the next reply.
  spit(out + "/Good/IMG_3.jpg", "reworked, and longer");
  // The date is set back to 2017, so the change must be noticed even though the copy's time is not
  // newer.
  struct timespec ts[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/Good/IMG_3.jpg").c_str(), ts, 0), 0);
  EXPECT_EQ(a.rootStems(), (std::vector<std::string>{"IMG_1", "IMG_2", "IMG_3", "IMG_4"}));
  EXPECT_EQ(before, snapshot(in));
}

TEST(History, TwoDevicesInOneFolder) {
  TempDir d;
  std::string in = d.path() + "/in";
  for (int i = 1; i <= 3; i++) spit(in + "/DSC_207" + std::to_string(i) + ".jpg", "jpeg " + std::to_string(i));
  Library a({in});
  Library b({in});
  ASSERT_FALSE(a.url.empty() || b.url.empty());
  ASSERT_EQ(a.act("", "DSC_2071", "good").status, 200);
  ASSERT_EQ(b.act("", "DSC_2072", "rate", 3, "ann").status, 200);
  ASSERT_EQ(b.post("api/undo", Json::object()).status, 200);
  ASSERT_EQ(a.act("", "DSC_2073", "delete").status, 200);
  for (Library* r : {&a, &b}) {
    Json entries = jsonOf(r->get("api/history"))["entries"];
    std::vector<std::string> got;
    std::set<std::string> devices;
    for (const Json& e : entries) {
      got.push_back(e.value("action", "") + ":" + e.value("stem", ""));
      devices.insert(e.value("device", ""));
      EXPECT_FALSE(e.contains("undo"));
      EXPECT_FALSE(e.contains("history"));
    }
    // Newest first and the same from both programs. The undo is an entry of its own and the rating
    // it took back stays listed, which makes four.
    EXPECT_EQ(got, (std::vector<std::string>{"delete:DSC_2073", "undo:DSC_2072", "rate:DSC_2072", "good:DSC_2071"}));
    EXPECT_EQ(devices.size(), 2u);
  }
  auto q = [&](const std::string& query) {
    std::vector<std::string> got;
    Json reply = jsonOf(a.get("api/history", query));
    for (const Json& e : reply["entries"])
      got.push_back(e.value("action", "") + ":" + e.value("stem", ""));
    return got;
  };
  // The stem matches whatever its case, and part of the action's name is enough.
  EXPECT_EQ(q("stem=dsc_2072&action=r"), std::vector<std::string>{"rate:DSC_2072"});
  // The undo of ann's rating was posted without a user, so it is not found here.
  EXPECT_EQ(q("user=ann"), std::vector<std::string>{"rate:DSC_2072"});
  EXPECT_EQ(q("limit=1"), std::vector<std::string>{"delete:DSC_2073"});
  // A limit that is no number or is negative does not fail the request; all four entries come
  // back.
  EXPECT_EQ(q("limit=abc").size(), 4u);
  EXPECT_EQ(q("limit=-5").size(), 4u);
  EXPECT_EQ(q("since=3d&until=2099-01-01").size(), 4u);
  EXPECT_EQ(q("until=2020-01-01").size(), 0u);
  // Words for times are case-sensitive: "today" is accepted, "Today" is refused.
  auto bad = a.get("api/history", "since=Today");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(jsonOf(bad)["error"], "time \"Today\": use 2h, 3d, today, 2026-12-16 or an RFC 3339 time");
  EXPECT_EQ(a.get("api/history", "until=Today").status, 400);
}

}  // namespace
}  // namespace brindlex::e2e

// File names that are ordinary on Linux but look odd elsewhere (a backslash,
// an emoji) through the real program over HTTP: listed, shown under /img/ in
// every size, culled, rated and undone (also after a restart), with a
// content inventory showing that every file came back whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/media/media_test_util.h"
#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
using testutil::withMPF;
const std::string kCode = "13579";

// Every byte but the unreserved ones percent-encoded, as a browser sends a name.
std::string urlEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A three-component JPEG of w × h made by vips.
std::string vipsJPEG(const std::string& dir, int w, int h) {
  std::string base = dir + "/v" + std::to_string(w) + "x" + std::to_string(h);
  for (std::vector<std::string> argv :
       {std::vector<std::string>{"vips", "gaussnoise", base + ".v", std::to_string(w), std::to_string(h)},
        std::vector<std::string>{"vips", "bandjoin", base + ".v " + base + ".v " + base + ".v",
                                 base + ".jpg[strip,Q=90]"}}) {
    auto r = runProgram(argv, std::chrono::seconds(30));
    EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[1] << " failed (scripts/setup installs libvips-tools)";
  }
  return readAll(base + ".jpg");
}

const std::string kSlash = "back\\slash", kEmoji = "\xF0\x9F\x93\xB7 Strand";

TEST(Names, BackslashAndEmojiAreOrdinaryNames) {
  TempDir photos, cfg, scratch;
  const std::string in = photos.path() + "/in";
  std::string preview = vipsJPEG(scratch.path(), 1620, 1080);
  std::string cam = withMPF(vipsJPEG(scratch.path(), 96, 64), {preview});
  std::string other = withMPF(vipsJPEG(scratch.path(), 80, 60), {preview});
  // The twin holds the same bytes under a plain name: what /img/ answers for
  // it is what it must answer for the odd name.
  spit(in + "/" + kSlash + ".jpg", cam);
  spit(in + "/" + kSlash + ".NEF", "raw of the backslash photo");
  spit(in + "/twin.jpg", cam);
  spit(in + "/" + kEmoji + ".jpg", other);
  spit(in + "/" + kEmoji + ".jpg.xmp", "<x:xmpmeta/>");
  const auto original = inventory(in);

  {
    Served run({in}, kCode, cfg.path());
    ASSERT_FALSE(run.url.empty()) << run.err();
    Json state = jsonOf(run.get("api/state"));
    std::map<std::string, Json> byStem;
    for (const Json& it : state["items"]) byStem[it["stem"]] = it;
    ASSERT_EQ(byStem.size(), 3u) << state.dump();
    ASSERT_TRUE(byStem.count(kSlash)) << state.dump();
    ASSERT_TRUE(byStem.count(kEmoji)) << state.dump();
    EXPECT_EQ(byStem[kSlash]["file"], kSlash + ".jpg");
    EXPECT_EQ(byStem[kSlash]["files"].size(), 2u) << byStem[kSlash].dump();
    EXPECT_EQ(byStem[kEmoji]["files"].size(), 2u) << byStem[kEmoji].dump();

    // Every size answers for the odd names as for the plain twin.
    struct Size {
      const char* query;
      int status;
      const char* rendition;
    } sizes[] = {{"", 200, "original"},     {"?s=thumb", 200, "rendered"}, {"?s=preview", 200, "rendered"},
                 {"?s=full", 200, "original"}, {"?s=dev", 415, ""},         {"?s=video", 404, ""}};
    auto picture = [&](const std::string& file, const std::string& pile, const std::string& query) {
      std::string q = query;
      if (!pile.empty()) q += (q.empty() ? "?d=" : "&d=") + pile;
      return run.get("img/" + urlEscape(file) + q);
    };
    for (const Size& sz : sizes) {
      auto twin = picture("twin.jpg", "", sz.query);
      for (const std::string& name : {kSlash + ".jpg", kEmoji + ".jpg"}) {
        auto r = picture(name, "", sz.query);
        EXPECT_EQ(r.status, sz.status) << name << sz.query << ": " << r.body;
        EXPECT_EQ(r.headers["x-brindlex-rendition"], sz.rendition) << name << sz.query;
        if (name == kSlash + ".jpg") {
          EXPECT_EQ(r.body, twin.body) << name << sz.query;
        }
      }
    }

    // Culled into piles and rated: each pile's picture is served under its new name.
    auto act = [&](const std::string& folder, const std::string& stem, Json body) {
      body["folder"] = folder;
      body["stem"] = stem;
      body["root"] = 0;
      auto r = run.post("api/action", body);
      EXPECT_EQ(r.status, 200) << r.body;
      return jsonOf(r)["item"];
    };
    Json slash = act("", kSlash, {{"action", "good"}});
    EXPECT_EQ(slash["folder"], "Good");
    EXPECT_TRUE(fs::exists(in + "/Good/" + kSlash + ".NEF"));
    slash = act("Good", kSlash, {{"action", "rate"}, {"rating", 3}});
    EXPECT_EQ(slash["stem"], kSlash + "__3");
    Json emoji = act("", kEmoji, {{"action", "delete"}});
    EXPECT_EQ(emoji["folder"], "Delete");
    EXPECT_TRUE(fs::exists(in + "/Delete/" + kEmoji + ".jpg.xmp"));
    for (const char* q : {"", "?s=thumb", "?s=preview"}) {
      EXPECT_EQ(picture(kSlash + "__3.jpg", "Good", q).status, 200) << q;
      EXPECT_EQ(picture(kEmoji + ".jpg", "Delete", q).status, 200) << q;
      EXPECT_EQ(picture(kSlash + ".jpg", "", q).status, 404) << q << ": moved away";
    }
    // The log names the files as they are called.
    std::string logs;
    for (const auto& e : fs::directory_iterator(in + "/.brindlex"))
      if (e.path().filename().string().rfind("log-", 0) == 0) logs += readAll(e.path().string());
    EXPECT_NE(logs.find("back\\\\slash.jpg"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("back/slash"), std::string::npos) << logs;
    // One step undone now, the others after a restart, from the log.
    auto r = run.post("api/undo", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(fs::exists(in + "/" + kEmoji + ".jpg"));
  }
  {
    Served run({in}, kCode, cfg.path());
    ASSERT_FALSE(run.url.empty()) << run.err();
    int undone = 0;
    for (;;) {
      auto r = run.post("api/undo", Json::object());
      if (r.status == 409) break;
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_LT(++undone, 10);
    }
    EXPECT_EQ(undone, 2);
    EXPECT_EQ(run.get("img/" + urlEscape(kSlash + ".jpg") + "?s=thumb").status, 200);
  }
  EXPECT_EQ(inventory(in), original) << "every file back under its own name";
}

}  // namespace
}  // namespace brindlex::e2e

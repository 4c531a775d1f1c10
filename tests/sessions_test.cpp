// Sessions, folder opening, recents and browsing through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

// Opens folders in the real program, at start-up and over HTTP, and checks what it logs, stores
// and replies. Each test builds a small photo tree and a config folder of its own, then compares
// log lines, file modes and JSON replies with paths made from those folders. The steps of the
// first test build on one another: the session opened later changes the lists of sessions, recents
// and folders read after it.
const std::string kCode = "11223";

// The parent folders come first because ofstream doesn't create them. The content "x" is no real
// JPEG.
void file(const std::string& p) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p) << "x";
}

// The mask keeps the setuid, setgid and sticky bits, so comparing with 0600 is exact. A file that
// can't be examined gives 0 and fails the comparison as well.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

TEST(Sessions, StartUpOpensTheDefaultSession) {
  TempDir cfg, photos;
  file(photos.path() + "/in/a.jpg");
  // The test never creates out, yet the folder listing further down expects it: the program makes
  // it.
  std::string in = photos.path() + "/in", out = photos.path() + "/out";
  Program p({"-no-browser", "-keep-running", "-code", kCode, "-output", out, "-immutable", in},
            {{"XDG_CONFIG_HOME", cfg.path()}});
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  std::string log = p.err();
  EXPECT_NE(log.find("Input folder: " + in + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Output folder: " + out + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Immutable: input folders are not changed; photos are copied\n"), std::string::npos) << log;
  std::string recents = cfg.path() + "/Brindlex/recents.json";
  EXPECT_EQ(modeOf(recents), 0600u);
  EXPECT_EQ(modeOf(cfg.path() + "/Brindlex"), 0700u);

  std::vector<std::string> json = {"Content-Type: application/json", "X-BD-Client: t1"};
  auto list = jsonOf(http("GET", url + "api/sessions?code=" + kCode))["sessions"];
  ASSERT_EQ(list.size(), 1u);
  // The id is chosen by the program, so it is read here and compared later.
  std::string def = list[0]["id"];
  EXPECT_EQ(list[0]["default"], true);
  EXPECT_EQ(list[0]["opts"], Json::parse(R"({"inputs":[")" + in + R"("],"output":")" + out + R"(","immutable":true})"));

  // A new session on other folders; the default keeps its own.
  file(photos.path() + "/other/b.jpg");
  auto opened = http("POST", url + "api/open?code=" + kCode, json,
                     R"({"inputs":[")" + photos.path() + R"(/other"],"new":true})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string fresh = jsonOf(opened)["session"];
  EXPECT_NE(fresh, def);
  // The X-BD-Session header decides which session is reported as current; the new one stands
  // second, after the default.
  list = jsonOf(http("GET", url + "api/sessions?code=" + kCode, {"X-BD-Session: " + fresh}))["sessions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], fresh);
  EXPECT_EQ(list[1]["current"], true);
  EXPECT_EQ(list[1]["default"], false);
  auto recent = jsonOf(http("GET", url + "api/recents?code=" + kCode))["recents"];
  ASSERT_EQ(recent.size(), 2u);
  // The folder opened last comes first.
  EXPECT_EQ(recent[0]["inputs"][0], photos.path() + "/other");

  auto browse = jsonOf(http("GET", url + "api/browse?code=" + kCode + "&path=" + photos.path()));
  EXPECT_EQ(browse["dirs"], Json::parse(R"(["in","other","out"])")) << browse;
  // Counts photos lying directly in the folder; both photos here are one level down.
  EXPECT_EQ(browse["photos"], 0);
  // A folder that doesn't exist gives an empty event, not an error.
  auto event = http("GET", url + "api/event?code=" + kCode + "&dir=" + photos.path() + "/nothing");
  EXPECT_EQ(event.body, "{\"created\":\"\",\"updated\":\"\",\"inputs\":[]}\n");
  auto sync = http("POST", url + "api/sync?code=" + kCode, json, R"({"key":"bd.sort","value":"name"})");
  EXPECT_EQ(sync.body, "{\"ok\":true}\n");
  EXPECT_EQ(modeOf(cfg.path() + "/Brindlex/synced.json"), 0600u);
  auto settings = jsonOf(http("GET", url + "api/settings?code=" + kCode));
  EXPECT_EQ(settings["middlePile"], "OK");
  p.signal(SIGTERM);
  // A stop by SIGTERM ends with 130, a code set by the program itself.
  EXPECT_EQ(p.wait(), 130);
}

TEST(Sessions, EventFolderAtStartUp) {
  TempDir cfg, photos;
  // The command line names ann, but an event works on the Good folder inside it, as the logged
  // input folder shows.
  file(photos.path() + "/ann/Good/a.jpg");
  Program p({"-no-browser", "-keep-running", "-event", photos.path() + "/ev", photos.path() + "/ann"},
            {{"XDG_CONFIG_HOME", cfg.path()}});
  ASSERT_FALSE(waitForURL(p).empty()) << p.err();
  EXPECT_NE(p.err().find("Input folder: " + photos.path() + "/ann/Good\n"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("Event: " + photos.path() + "/ev (over the inputs' Good photos; inputs aren't changed)\n"),
            std::string::npos)
      << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 130);
  // Without Good folders the event cannot open: a fatal start.
  auto bad = run({"-no-browser", "-event", photos.path() + "/ev2", photos.path() + "/none"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  // The program has to end by itself here, without a signal.
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("input folder: "), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace brindlex::e2e

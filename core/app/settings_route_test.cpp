/*
 * Drives the settings route and the event route through the test server and checks the exact
 * replies, then looks at what was really stored. Refused requests matter as much as accepted ones:
 * each must leave the stored settings or the folder's own pile as they were. The choices stored by
 * one step are expected by the next, so the order within a test counts.
 */
#include "core/app/app_test_util.h"
#include "core/app/switches.h"
#include "core/library/piles.h"

namespace brindlex {
namespace {

using apptest::request;
using brindlex::testing::slurp;
using brindlex::testing::touch;

class Settings : public apptest::ServerTest {
 protected:
  apptest::Reply post(const std::string& body, std::vector<std::pair<std::string, std::string>> h = {}) {
    return call(&server::handleSettings, request("POST", "/api/settings", body, h));
  }
};

TEST_F(Settings, MiddlePileAndSwitches) {
  auto get = call(&server::handleSettings, request("GET", "/api/settings"));
  ASSERT_EQ(get.status, 200);
  auto j = get.json();
  EXPECT_EQ(j["middlePile"], "OK");
  EXPECT_EQ(j["profile"], "");
  EXPECT_EQ(j["switches"].size(), capSwitches().size());

  // An empty reply means the body isn't compared. The order matters: the accepted "Bad" is the
  // value expected after the loop, and the sticky case is refused because no session exists yet.
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"middlePile":"ok"})", 400, "middlePile is \"OK\" or \"Bad\"\n"},
      {R"({"switches":{"faces":false,"warp":true}})", 400, "no switch warp\n"},
      {R"({"switches":{"faces":"no"}})", 400, ""},
      {"{", 400, "unexpected EOF\n"},
      {R"({"middlePile":"Bad"})", 200, "{\"middlePile\":\"Bad\"}\n"},
      {R"({"sticky":true,"middlePile":"Bad"})", 400, "no library open\n"},
  };
  for (auto& c : cases) {
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.body;
    }
    if (c.status != 200) {
      EXPECT_EQ(r.contentType, "text/plain; charset=utf-8") << c.body;
    }
  }
  // The refused request named faces, a known switch, beside the unknown warp; faces must not have
  // been stored either.
  EXPECT_EQ(getAppSettings().switches.size(), 0u) << "a refused switch changes nothing";
  EXPECT_EQ(getAppSettings().middlePile, "Bad");

  // Switches: stored with the middle pile, the background flag follows.
  setSwitchChoicesSource([](const std::string& id) { return appSwitchChoice(id); });
  auto sw = post(R"({"switches":{"background":false}})");
  ASSERT_EQ(sw.status, 200);
  EXPECT_EQ(sw.json()["middlePile"], "Bad");
  EXPECT_FALSE(backgroundOn());
  EXPECT_EQ(getAppSettings().switches, (std::map<std::string, bool>{{"background", false}}));
  EXPECT_EQ(post(R"({"switches":{"background":true}})").status, 200);
  EXPECT_TRUE(backgroundOn());
  // Looks in the file itself: storing switches must not lose the middle pile chosen earlier.
  EXPECT_NE(slurp(settings / "app-settings.json").find("\"middlePile\": \"Bad\""), std::string::npos);
  setSwitchChoicesSource({});
}

// A folder's own pile is set, refused and cleared through the session's library, where root 0 is
// the only folder.
TEST_F(Settings, FolderOwnMiddlePile) {
  std::string a = folder("a");
  auto lib = *srv->sess.open({a}, "", false, false, false, "");
  auto s = srv->sess.add(lib, true);
  auto r = post(R"({"sticky":true,"middlePile":"Bad","root":0})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"middlePile\":\"OK\"}\n") << "the reply names the global choice";
  EXPECT_EQ(stickyPile(a), "Bad");
  // The folder's own pile is held to the same exact spelling as the global one.
  EXPECT_EQ(post(R"({"sticky":true,"middlePile":"bad","root":0})").status, 400);
  EXPECT_EQ(post(R"({"sticky":true,"middlePile":"Bad","root":1})").body, "no such folder\n");
  EXPECT_EQ(post(R"({"sticky":false,"root":0})", {{"X-BD-Session", s->ID}}).status, 200);
  EXPECT_EQ(stickyPile(a), "");
  // The session is the default and would have accepted this, so the 409 comes from the unknown id
  // alone.
  auto stale = post(R"({"sticky":true,"middlePile":"Bad"})", {{"X-BD-Session", "0123456789ab"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stickyPile(a), "");
}

// A folder without an event is answered with empty fields, not an error; a path that is a file
// gives 400. Opening a library with an event folder is enough to create the event that the route
// then reports.
TEST_F(Settings, EventRoute) {
  auto none = call(&server::handleEvent, request("GET", "/api/event?dir=" + photos / "no-event"));
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"created\":\"\",\"updated\":\"\",\"inputs\":[]}\n");
  std::string in = folder("in/Good");
  auto lib = srv->sess.open({photos / "in"}, "", false, false, false, photos / "ev");
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  auto j = call(&server::handleEvent, request("GET", "/api/event?dir=" + photos / "ev")).json();
  EXPECT_FALSE(j["created"].get<std::string>().empty());
  EXPECT_EQ(j["inputs"], Json::parse("[{\"dir\":\"" + photos / "in" + "\",\"on\":true}]"));
  touch(photos / "file");
  auto bad = call(&server::handleEvent, request("GET", "/api/event?dir=" + photos / "file"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], photos / "file" + " is not a folder");
}

}  // namespace
}  // namespace brindlex

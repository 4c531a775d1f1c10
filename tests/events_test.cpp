// Event streams through the real program: notices, pings and closing tabs.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "13579";

// The text before the first occurrence of marker.
std::string before(const std::string& text, const std::string& marker) { return text.substr(0, text.find(marker)); }

int tabsOf(const std::string& url, const std::string& id) {
  auto list = jsonOf(http("GET", url + "api/sessions?code=" + kCode))["sessions"];
  for (auto& s : list)
    if (s["id"] == id) return s["tabs"].get<int>();
  return -1;
}

TEST(Events, NoticesReachEveryTabOfTheLibrary) {
  TempDir cfg, photos;
  std::ofstream(photos.path() + "/a.jpg") << "x";
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
#ifdef BRINDLEX_TEST_HOOKS
  env["BRINDLEX_TEST_PING_MS"] = "300";
#endif
  Program p({"-no-browser", "-keep-running", "-code", kCode, photos.path()}, env);
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  EXPECT_NE(p.err().find("Input folder: " + photos.path() + "\n"), std::string::npos) << p.err();
  auto sessions = jsonOf(http("GET", url + "api/sessions?code=" + kCode))["sessions"];
  ASSERT_EQ(sessions.size(), 1u) << p.err();
  std::string id = sessions[0]["id"];

  // One tab names its session, the other names none and lands in the default one.
  EventStream a(url, "/api/events?c=tabA&ss=" + id + "&code=" + kCode);
  EventStream b(url, "/api/events?c=tabB&code=" + kCode);
  for (EventStream* s : {&a, &b}) {
    ASSERT_TRUE(s->waitFor("\"hello\":true")) << s->head() << s->body();
    EXPECT_NE(s->head().find("Content-Type: text/event-stream"), std::string::npos) << s->head();
    EXPECT_EQ(s->body().rfind("retry: 1000\nevent: hello\ndata: {}\n\n", 0), 0u);
  }
  EXPECT_EQ(tabsOf(url, id), 2);

  auto view = http("POST", url + "api/view?code=" + kCode, {"X-BD-Client: tabC", "Content-Type: application/json"},
                   R"({"on":true,"state":{"stem":"a","zoom":2}})");
  ASSERT_EQ(view.status, 200) << view.body;
  std::string notice = "event: changed\ndata: {\"kind\":\"view\",\"on\":true,\"state\":{\"stem\":\"a\",\"zoom\":2},\"from\":\"tabC\"}\n\n";
  EXPECT_TRUE(a.waitFor(notice)) << a.body();
  EXPECT_TRUE(b.waitFor(notice)) << b.body();
  // The causing tab itself is skipped.
  auto fromA = http("POST", url + "api/view?code=" + kCode, {"X-BD-Client: tabA", "Content-Type: application/json"},
                    R"({"on":false})");
  ASSERT_EQ(fromA.status, 200);
  EXPECT_TRUE(b.waitFor("\"on\":false,\"state\":null,\"from\":\"tabA\"")) << b.body();
  // A marker notice from a third tab comes after anything the hub gave tab A
  // for its own change: once it is there, nothing of tab A's came before it.
  auto marker = http("POST", url + "api/view?code=" + kCode, {"X-BD-Client: tabM", "Content-Type: application/json"},
                     R"({"on":false})");
  ASSERT_EQ(marker.status, 200);
  ASSERT_TRUE(a.waitFor("\"from\":\"tabM\"")) << a.body();
  EXPECT_EQ(before(a.body(), "\"from\":\"tabM\"").find("\"from\":\"tabA\""), std::string::npos) << a.body();

#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_TRUE(a.waitFor(": ping\n\n", std::chrono::seconds(20), 2)) << a.body();
#endif

  // A closed tab leaves the hub before the program logs it.
  a.close();
  EXPECT_TRUE(p.waitForErr("Browser tab disconnected (1 open)")) << p.err();
  EXPECT_EQ(tabsOf(url, id), 1);
  EXPECT_FALSE(b.ended());

  // A tab from before a restart is told to reload before anything else it is sent.
  EventStream stale(url, "/api/events?c=tabD&ss=0123456789ab&code=" + kCode);
  ASSERT_TRUE(stale.waitFor("\"hello\":true")) << stale.body();
  EXPECT_EQ(stale.body().find("event: changed\ndata: {\"kind\":\"reload\",\"from\":\"\"}\n\n"),
            std::string("retry: 1000\nevent: hello\ndata: {}\n\n").size())
      << stale.body();
  auto refused = http("POST", url + "api/view?code=" + kCode,
                      {"X-BD-Client: tabD", "X-BD-Session: 0123456789ab", "Content-Type: application/json"},
                      R"({"on":true,"state":1})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"error\":\"this tab's session ended when Brindlex restarted; reload the page\"}\n");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 130);
}

}  // namespace
}  // namespace brindlex::e2e

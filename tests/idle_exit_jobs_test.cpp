// The idle exit after the last tab closed never cuts a running job in half:
// a multi-output run held half-way keeps the program up, the log says why,
// and once the run is done the program ends by itself with a whole PDF.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "97531";

TEST(IdleExitJobs, TheLastTabClosingWaitsForARunningExport) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#else
  TempDir d, cfg;
  std::string in = d.path() + "/in", dest = d.path() + "/exports", hold = d.path() + "/hold";
  fs::create_directories(in);
  for (const char* s : {"A", "B"})
    tool({"convert", "-size", "300x200", "gradient:red-blue", "-quality", "90", in + "/" + s + ".jpg"});
  spit(hold, "held");
  Program p({"-no-browser", "-code", kCode, in}, {{"XDG_CONFIG_HOME", cfg.path()},
                                                  {"HOME", d.path()},
                                                  {"BRINDLEX_TEST_PRESENCE_CLOCK", "1"},
                                                  {"BRINDLEX_TEST_MULTI_HOLD", hold}});
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  auto ping = http("GET", url + "api/ping?code=" + kCode);
  ASSERT_EQ(ping.status, 204);
  ASSERT_EQ(ping.setCookies.size(), 1u);
  std::string cookie = "Cookie: " + ping.setCookies[0].substr(0, ping.setCookies[0].find(';'));

  Json items = Json::array();
  for (const char* s : {"A", "B"}) items.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
  Json run{{"cmd", "run"}, {"items", items}, {"title", "Trip"}, {"dest", dest}, {"PDF", {{"on", true}, {"page", "a4"}}}};
  auto r = http("POST", url + "api/exports?code=" + kCode, {"Content-Type: application/json", "X-BD-Client: t1"},
                jsonCompact(run));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(http("POST", url + "api/bye", {"Content-Type: text/plain", cookie}, "bye").status, 204);

  // Past the grace, the run is held: the program says so and stays.
  ASSERT_TRUE(p.waitForErr("Not exiting yet: waiting for the running export to finish", std::chrono::seconds(60)))
      << p.err();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.err().find("Exiting: "), std::string::npos) << p.err();

  fs::remove(hold);
  EXPECT_EQ(p.wait(std::chrono::seconds(120)), 0) << p.err();
  std::string log = p.err();
  size_t done = log.find("The running work has finished"), exiting = log.find("Exiting: browser tab closed.");
  ASSERT_NE(done, std::string::npos) << log;
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(done, exiting);
  std::string pdf = dest + "/Trip/Trip.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << log;
  EXPECT_NE(tool({"qpdf", "--check", pdf}).find("No syntax or stream encoding errors"), std::string::npos);
#endif
}

}  // namespace
}  // namespace brindlex::e2e

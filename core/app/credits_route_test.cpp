// /api/credits and the "app/credits" synchronised setting, through the route
// handler and the process-wide synchronised store.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/app/app_test_util.h"
#include "core/app/synced.h"
#include "core/export/credits.h"
#include "core/library/test_tree.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

using apptest::request;
using testing::slurp;

std::string thisYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_year + 1900);
}

class CreditsRoute : public apptest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetCreditsForTest();
  }
  void TearDown() override {
    resetCreditsForTest();
    ServerTest::TearDown();
  }
  apptest::Reply post(const std::string& body) {
    return call(&server::handleCredits, request("POST", "/api/credits", body));
  }
  apptest::Reply get() { return call(&server::handleCredits, request("GET", "/api/credits")); }
  std::string file() { return slurp(creditsPath()); }
};

TEST_F(CreditsRoute, SavedAndEffective) {
  auto r = get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.json(), Json::parse(R"({"credits":{},"effective":{"copyright":"Copyright )" + thisYear() + R"("}})"));
  EXPECT_FALSE(std::filesystem::exists(creditsPath()));

  setCreditOptions({"", "", "", "", true});
  r = post(R"({"Photographer":"  Ann Lee  ","EMAIL":"ann@example.com","noLocation":false,"x":{}})");
  EXPECT_EQ(r.status, 200);
  // The run's -nogps shows only under "effective".
  EXPECT_EQ(r.json(), Json::parse(R"({"credits":{"photographer":"Ann Lee","email":"ann@example.com"},)"
                                  R"("effective":{"copyright":"Copyright )" +
                                  thisYear() + R"( Ann Lee","photographer":"Ann Lee","email":"ann@example.com",)"
                                               R"("noLocation":true}})"));
  EXPECT_EQ(file(), "{\n \"photographer\": \"Ann Lee\",\n \"email\": \"ann@example.com\"\n}");
  // Every other method only reads.
  r = call(&server::handleCredits, request("PUT", "/api/credits", R"({"url":"u"})"));
  EXPECT_EQ(r.json()["credits"], Json::parse(R"({"photographer":"Ann Lee","email":"ann@example.com"})"));
}

TEST_F(CreditsRoute, TextsAreTrimmedAndCutOnWholeCharacters) {
  std::string email(250, 'm');
  std::string name = std::string(199, 'n') + "é";  // é at bytes 199-200
  Json body = {{"email", email}, {"photographer", "  " + name + "  "}, {"copyright", "\t© {year} me\n"}};
  auto r = post(jsonCompact(body));
  ASSERT_EQ(r.status, 200);
  Json saved = r.json()["credits"];
  EXPECT_EQ(saved["email"], std::string(200, 'm'));
  EXPECT_EQ(saved["photographer"], std::string(199, 'n'));
  EXPECT_EQ(saved["copyright"], "© {year} me");
  EXPECT_EQ(r.json()["effective"]["copyright"], "© " + thisYear() + " me");
  // The file decodes to the same texts, with no replacement character.
  auto back = creditsFromJson(file());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Photographer, std::string(199, 'n'));
  EXPECT_EQ(back->Email, std::string(200, 'm'));
  EXPECT_EQ(file().find("\\ufffd"), std::string::npos);
}

TEST_F(CreditsRoute, RefusedBodiesChangeNothing) {
  ASSERT_EQ(post(R"({"url":"https://a"})").status, 200);
  std::string before = file();
  std::string big = R"({"url":"https://b","pad":")" + std::string(kCreditsBodyLimit, 'x') + "\"}";
  const std::string rows[] = {R"({"url": 1})", R"({"url": "x)", "[]", "", big};
  for (const std::string& body : rows) {
    SCOPED_TRACE(body.substr(0, 40));
    auto r = post(body);
    EXPECT_EQ(r.status, 400);
    std::string msg = r.json().value("error", "");
    if (body.size() > kCreditsBodyLimit) {
      EXPECT_EQ(msg, "http: request body too large");
    } else {
      EXPECT_EQ(msg, creditsFromJson(body).error().message());
    }
  }
  EXPECT_EQ(file(), before);
  // Exactly at the limit is read.
  std::string edge = R"({"url":"https://c","pad":")";
  edge += std::string(kCreditsBodyLimit - edge.size() - 2, 'x') + "\"}";
  ASSERT_EQ(edge.size(), kCreditsBodyLimit);
  EXPECT_EQ(post(edge).status, 200);
  EXPECT_EQ(loadCredits().URL, "https://c");
}

TEST_F(CreditsRoute, AFailedSaveAnswers500) {
  std::filesystem::create_directories(creditsPath() + "/in-the-way");
  auto r = post(R"({"url":"https://a"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.json().value("error", "").empty());
  EXPECT_EQ(get().json()["credits"], Json::parse(R"({"url":"https://a"})"));
}

class CreditsSynced : public CreditsRoute {
 protected:
  void SetUp() override {
    CreditsRoute::SetUp();
    static bool installed = [] {
      installSyncedSettings();
      installCreditsApplier();
      return true;
    }();
    (void)installed;
  }
  std::string synced() { return slurp(settings / "synced.json"); }
  void merge(const std::string& raw) {
    ASSERT_EQ(syncMerge({{"app/credits", syncVal{raw, nowUnixMillis() + 1000 + ++seq, "ffffffffffffffff"}}}, false)
                  .size(),
              1u);
  }
  int64_t seq = 0;
};

TEST_F(CreditsSynced, RouteChangesArePublishedMergedOnesStored) {
  ASSERT_EQ(post(R"({"copyright":"© me"})").status, 200);
  Json s = Json::parse(synced());
  EXPECT_EQ(s["app/credits"]["v"], Json::parse(R"({"copyright":"© me"})"));
  EXPECT_EQ(s["app/credits"]["d"], selfID());

  merge(R"({"url":"https://phone","from":"phone"})");
  EXPECT_EQ(loadCredits(), (creditsConf{"", "", "", "https://phone", false}));
  EXPECT_EQ(file(), "{\n \"url\": \"https://phone\"\n}");
  EXPECT_EQ(Json::parse(synced())["app/credits"]["d"], "ffffffffffffffff");

  merge("null");
  EXPECT_EQ(loadCredits(), creditsConf{});
  EXPECT_EQ(file(), "{}");
  EXPECT_EQ(Json::parse(synced())["app/credits"]["d"], "ffffffffffffffff");
}

TEST_F(CreditsSynced, RacingChangesLeaveTheLastValueInTheFile) {
  for (int round = 0; round < 100; round++) {
    std::barrier start(2);
    std::thread route([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 3; i++) post(R"({"photographer":"route )" + std::to_string(round * 10 + i) + "\"}");
    });
    std::thread device([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 3; i++) merge(R"({"photographer":"device )" + std::to_string(round * 10 + i) + "\"}");
    });
    route.join();
    device.join();
    ASSERT_EQ(file(), jsonEncode(creditsJson(loadCredits()), {1, false, true})) << "round " << round;
  }
}

}  // namespace
}  // namespace brindlex

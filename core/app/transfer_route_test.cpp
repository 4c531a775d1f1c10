// /api/transfer and the "app/transfer" synchronised setting, through the
// route handler and the process-wide synchronised store.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/app_test_util.h"
#include "core/app/synced.h"
#include "core/cull/transfer.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

using apptest::request;

// A file that cannot be opened gives an empty string, so a missing file and an empty one look
// alike here.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The setting is held in memory for the whole process, so it is reset before and after each test.
// The server fixture is set up first and torn down last, which keeps it in place around both
// resets.
class TransferRoute : public apptest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetTransferForTest();
  }
  void TearDown() override {
    resetTransferForTest();
    ServerTest::TearDown();
  }
  apptest::Reply post(const std::string& body) {
    return call(&server::handleTransfer, request("POST", "/api/transfer", body));
  }
  std::string file() { return slurp(transferPath()); }
};

// Off is the default and is written as an empty object, both in the reply and in the file. Reading
// alone must not create the file.
TEST_F(TransferRoute, RepliesAndFile) {
  auto r = call(&server::handleTransfer, request("GET", "/api/transfer"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_FALSE(std::filesystem::exists(transferPath()));

  // The unknown member is accepted but reaches neither the reply nor the file.
  r = post(R"({"verifyAll": true, "unknown": {"x": 1}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"verifyAll\":true}\n");
  EXPECT_EQ(file(), "{\n \"verifyAll\": true\n}");
  // Methods without a body only read.
  r = call(&server::handleTransfer, request("DELETE", "/api/transfer", R"({"verifyAll": false})"));
  EXPECT_EQ(r.body, "{\"verifyAll\":true}\n");

  r = post(R"({"verifyAll": false})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");
  EXPECT_EQ(file(), "{}");
}

// Starts from true because the oversized row asks for false: had it been accepted, the value and
// the file would both show it.
TEST_F(TransferRoute, RefusedBodiesChangeNothing) {
  ASSERT_EQ(post(R"({"verifyAll": true})").status, 200);
  std::string before = file();
  struct row {
    std::string body, error;
  };
  std::string big = R"({"verifyAll": false, "pad": ")" + std::string(65536, 'x') + "\"}";
  // An empty error means that the text is not fixed here, just that there is one; short bodies are
  // compared with the parser's own message below.
  const row rows[] = {
      {R"({"verifyAll": "no"})", ""},
      {R"({"verifyAll": fals)", ""},
      {"[false]", ""},
      {"", ""},
      {big, "http: request body too large"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto r = post(c.body);
    EXPECT_EQ(r.status, 400);
    std::string msg = r.json().value("error", "");
    EXPECT_FALSE(msg.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(msg, c.error);
    }
    // Leaves out the oversized body, which is refused for its length before the parser sees it.
    if (c.body.size() < 100) {
      EXPECT_EQ(msg, transferConfFromJson(c.body).error().message());
    }
  }
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(loadTransfer());
  // Exactly at the limit is read.
  std::string edge = R"({"verifyAll": false, "pad": ")";
  // The 2 leaves room for the closing quote and brace, so the whole body is exactly
  // kTransferBodyLimit bytes.
  edge += std::string(kTransferBodyLimit - edge.size() - 2, 'x') + "\"}";
  ASSERT_EQ(edge.size(), kTransferBodyLimit);
  EXPECT_EQ(post(edge).status, 200);
  EXPECT_FALSE(loadTransfer());
}

TEST_F(TransferRoute, AFailedWriteAnswers500) {
  // Puts a directory that is not empty where the file belongs, so the write must fail.
  std::filesystem::create_directories(transferPath() + "/in-the-way");
  auto r = post(R"({"verifyAll": true})");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.json().value("error", "").empty());
  // The value in memory has changed all the same.
  EXPECT_EQ(call(&server::handleTransfer, request("GET", "/api/transfer")).body, "{\"verifyAll\":true}\n");
}

// A GET leaves the broken text as it is; the next POST replaces the whole file.
TEST_F(TransferRoute, AMalformedFileReadsAsOffUntilTheNextChange) {
  std::ofstream(transferPath(), std::ios::binary) << "{\"verifyAll\": true,";
  EXPECT_EQ(call(&server::handleTransfer, request("GET", "/api/transfer")).body, "{}\n");
  EXPECT_EQ(file(), "{\"verifyAll\": true,");
  EXPECT_EQ(post(R"({"verifyAll": true})").status, 200);
  EXPECT_EQ(file(), "{\n \"verifyAll\": true\n}");
}

class TransferSynced : public TransferRoute {
 protected:
  void SetUp() override {
    TransferRoute::SetUp();
    // A static local is initialised once per process, so the applier is installed a single time
    // however many tests use this fixture.
    static bool installed = [] {
      installSyncedSettings();
      installTransferApplier();
      return true;
    }();
    (void)installed;
  }
  std::string synced() { return slurp(settings / "synced.json"); }
  // Another device's change, newer than anything recorded here.
  void merge(const std::string& raw) {
    ASSERT_EQ(syncMerge({{"app/transfer", syncVal{raw, nowUnixMillis() + 1000 + ++seq, "ffffffffffffffff"}}}, false)
                  .size(),
              1u);
  }
  int64_t seq = 0;
};

// Follows the setting in both directions: a POST is recorded under this device's id, while a
// merged value changes memory and file but leaves the entry under the sender's.
TEST_F(TransferSynced, RouteChangesArePublishedMergedOnesStored) {
  ASSERT_EQ(post(R"({"verifyAll": true})").status, 200);
  Json s = Json::parse(synced());
  EXPECT_EQ(s["app/transfer"]["v"], Json::parse(R"({"verifyAll":true})"));
  EXPECT_EQ(s["app/transfer"]["d"], selfID());

  // Spelled otherwise than this device would write it, so that recording
  // it back would show as a change of the stored entry.
  merge(R"({"verifyAll":false,"from":"phone"})");
  EXPECT_FALSE(loadTransfer());
  EXPECT_EQ(file(), "{}");
  s = Json::parse(synced());
  // The entry stays the other device's: nothing was recorded back.
  EXPECT_EQ(s["app/transfer"]["d"], "ffffffffffffffff");
  EXPECT_EQ(s["app/transfer"]["v"], Json::parse(R"({"verifyAll":false,"from":"phone"})"));

  // A value that does not decode is kept by the store and ignored here.
  merge(R"({"verifyAll":"on"})");
  EXPECT_FALSE(loadTransfer());
  EXPECT_EQ(file(), "{}");
  merge(R"({"verifyAll":true})");
  EXPECT_TRUE(loadTransfer());
  EXPECT_EQ(file(), "{\n \"verifyAll\": true\n}");
  EXPECT_EQ(Json::parse(synced())["app/transfer"]["d"], "ffffffffffffffff");
}

// Either thread may come last, so the test does not say which value wins, just that memory and
// file agree once both are done.
TEST_F(TransferSynced, RacingChangesLeaveTheLastValueInTheFile) {
  for (int round = 0; round < 150; round++) {
    // Holds both threads until the other has started, so that their writes overlap.
    std::barrier start(2);
    std::thread route([&] {
      start.arrive_and_wait();
      // For the same round and i the two threads ask for opposite values: in round 0 the route
      // begins with false and the device with true.
      for (int i = 0; i < 3; i++) post((round + i) % 2 ? R"({"verifyAll": true})" : R"({"verifyAll": false})");
    });
    std::thread device([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 3; i++) merge((round + i) % 2 ? "{}" : R"({"verifyAll":true})");
    });
    // Both joins come before the reads, so no write is still under way.
    route.join();
    device.join();
    std::string want = loadTransfer() ? "{\n \"verifyAll\": true\n}" : "{}";
    ASSERT_EQ(file(), want) << "round " << round;
  }
}

}  // namespace
}  // namespace brindlex

// The outgoing note hook: every change made through the route reaches an
// installed hook, and a hook that blocks does not hold back the reply.
#include "core/app/notes_route.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/app/app_test_util.h"
#include "core/library/library.h"

namespace brindlex {
namespace {

class NotesRoute : public apptest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    apptest::touch(photos / "IMG_1.jpg", "photo one");
    auto lib = std::make_shared<Library>("dev-a");
    ASSERT_TRUE(lib->OpenOpts({photos.path()}, "", false, false, true, "").ok());
    srv->sess.add(lib, true);
  }
  void TearDown() override {
    setNoteHook(nullptr);
    ServerTest::TearDown();
  }
  apptest::Reply post(const Json& body) {
    return call(&server::handleNotes,
                apptest::request("POST", "/api/notes", jsonCompact(body), {{"Content-Type", "application/json"}}));
  }

  // Held by the hook's tasks too, which may still be ending after a test.
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<noteEvent> heard;
    bool release = false;
    int running = 0;
  };
  std::shared_ptr<shared> st = std::make_shared<shared>();
};

TEST_F(NotesRoute, AHookHearsEveryChange) {
  setNoteHook([st = st](server&, const noteEvent& e) {
    std::lock_guard lock(st->mu);
    st->heard.push_back(e);
    st->cv.notify_all();
  });
  auto add = post({{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "one"}});
  ASSERT_EQ(add.status, 200) << add.body;
  std::string id = add.json()["notes"][0]["id"];
  ASSERT_EQ(post({{"f", "IMG_1.jpg"}, {"op", "edit"}, {"id", id}, {"text", "two"}}).status, 200);
  ASSERT_EQ(post({{"f", "IMG_1.jpg"}, {"op", "delete"}, {"id", id}}).status, 200);
  // A refused change is not sent.
  ASSERT_EQ(post({{"f", "IMG_1.jpg"}, {"op", "delete"}, {"id", id}}).status, 400);
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return st->heard.size() >= 3; });
  std::set<std::string> ops;
  for (const noteEvent& e : st->heard) {
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.device, "dev-a");
    ops.insert(e.op);
  }
  EXPECT_EQ(ops, (std::set<std::string>{"add", "edit", "delete"}));
  EXPECT_EQ(st->heard.size(), 3u);
}

TEST_F(NotesRoute, ABlockedHookDoesNotHoldTheReply) {
  setNoteHook([st = st](server&, const noteEvent&) {
    std::unique_lock lock(st->mu);
    st->running++;
    st->cv.notify_all();
    st->cv.wait(lock, [&] { return st->release; });
    st->running--;
    st->cv.notify_all();
  });
  apptest::Reply r;
  bool replied = false;
  std::thread caller([&] {
    apptest::Reply got = post({{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "one"}});
    std::lock_guard lock(st->mu);
    r = got;
    replied = true;
    st->cv.notify_all();
  });
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return st->running == 1; });
  // The hook is blocked now; the reply must come all the same. The limit only
  // keeps a reply that waits for the hook from hanging the test.
  bool came = st->cv.wait_for(lock, std::chrono::seconds(60), [&] { return replied; });
  EXPECT_TRUE(came) << "the reply waited for the hook";
  EXPECT_EQ(st->running, 1);
  st->release = true;
  st->cv.notify_all();
  st->cv.wait(lock, [&] { return st->running == 0 && replied; });
  lock.unlock();
  caller.join();
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace brindlex

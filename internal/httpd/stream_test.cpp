#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "internal/httpd/server.h"
#include "internal/httpd/test_client.h"

namespace brindlex::httpd {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// Streams the handler hands over, as an event hub keeps them.
struct Hub {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> streams;
  std::atomic<int> closed{0};

  void add(std::shared_ptr<Stream> s) {
    s->onClose([this] { closed++; });
    std::lock_guard lk(mu);
    streams.push_back(std::move(s));
    cv.notify_all();
  }
  std::shared_ptr<Stream> waitFor(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 60s, [&] { return streams.size() >= n; });
    return streams.size() >= n ? streams[n - 1] : nullptr;
  }
};

Handler eventsHandler(Hub& hub) {
  return [&hub](const Request&, Response& w) {
    w.setHeader("Content-Type", "text/event-stream");
    w.setHeader("Cache-Control", "no-store");
    auto s = w.startStream();
    s->send("retry: 1000\nevent: hello\ndata: {}\n\n");
    hub.add(s);
  };
}

// Waits for a condition the server reaches on its own threads.
bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

TEST(Stream, WrittenFromAnotherThreadAndEndedByTheClient) {
  Hub hub;
  Server srv;
  auto l = srv.listen("127.0.0.1:0", eventsHandler(hub));
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/api/events")));
  auto head = c->readUntil("\r\n\r\n", 60s);
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(head->find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(head->find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(head->find("Content-Length"), std::string::npos);
  ASSERT_TRUE(c->readUntil("data: {}\n\n", 60s));

  auto s = hub.waitFor(1);
  ASSERT_TRUE(s);
  std::thread writer([s] {
    for (int i = 0; i < 3; i++) s->send("event: changed\ndata: {\"n\":" + std::to_string(i) + "}\n\n");
  });
  writer.join();
  for (int i = 0; i < 3; i++) EXPECT_TRUE(c->readUntil("data: {\"n\":" + std::to_string(i) + "}\n\n", 60s)) << i;

  c->close();
  EXPECT_TRUE(waitUntil([&] { return hub.closed == 1; }));
  EXPECT_TRUE(s->closed());
  EXPECT_FALSE(s->send("after"));
  EXPECT_TRUE(waitUntil([&] { return srv.openConnections() == 0; }));
}

TEST(Stream, OwnerCloseEndsTheResponse) {
  Hub hub;
  Server srv;
  auto l = srv.listen("127.0.0.1:0", eventsHandler(hub));
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/")));
  auto s = hub.waitFor(1);
  ASSERT_TRUE(s);
  s->write("last words\n");  // written but never flushed: still sent
  s->close();
  auto r = c->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "retry: 1000\nevent: hello\ndata: {}\n\nlast words\n");
  EXPECT_TRUE(c->closedByPeer(60s));
  EXPECT_TRUE(waitUntil([&] { return hub.closed == 1; }));
}

TEST(Stream, DroppingTheLastReferenceEndsIt) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request&, Response& w) {
    auto s = w.startStream();
    s->send("only\n");
  });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/")));
  auto r = c->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "only\n");
}

TEST(Stream, OpenStreamsHoldNoWorker) {
  // Two workers serve fifty open streams: the handlers return at once.
  ServerOptions o;
  o.maxWorkers = 2;
  Hub hub;
  Server srv(o);
  auto l = srv.listen("127.0.0.1:0", eventsHandler(hub));
  ASSERT_TRUE(l.ok());
  std::vector<std::unique_ptr<RawClient>> cs;
  for (int i = 0; i < 50; i++) {
    cs.push_back(RawClient::connect("127.0.0.1", l->port));
    ASSERT_TRUE(cs.back()->send(testing::get("/")));
  }
  for (auto& c : cs) ASSERT_TRUE(c->readUntil("data: {}\n\n", 60s));
  ASSERT_TRUE(hub.waitFor(50));
  {
    std::lock_guard lk(hub.mu);
    for (auto& s : hub.streams) s->send("ping\n");
  }
  for (auto& c : cs) EXPECT_TRUE(c->readUntil("ping\n", 60s));
  EXPECT_LE(srv.workerThreads(), 2u);
}

int processThreads() {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  int n = -1;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "Threads: %d", &n) == 1) break;
  if (f) fclose(f);
  return n;
}

TEST(Stream, ThousandsOfStreamsWithoutAThreadEach) {
  constexpr int kStreams = 2000;
  struct rlimit rl;
  // Each stream takes two descriptors here (client and server side).
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < 2 * kStreams + 100) GTEST_SKIP() << "too few descriptors";
  Hub hub;
  Server srv;
  auto l = srv.listen("127.0.0.1:0", eventsHandler(hub));
  ASSERT_TRUE(l.ok());
  std::vector<std::unique_ptr<RawClient>> cs;
  for (int i = 0; i < kStreams; i++) {
    cs.push_back(RawClient::connect("127.0.0.1", l->port));
    ASSERT_TRUE(cs.back() && cs.back()->send(testing::get("/api/events"))) << i;
  }
  ASSERT_TRUE(hub.waitFor(kStreams));
  for (auto& c : cs) ASSERT_TRUE(c->readUntil("data: {}\n\n", 60s));
  EXPECT_LT(processThreads(), 100);
  {
    std::lock_guard lk(hub.mu);
    for (auto& s : hub.streams) s->send("event: changed\ndata: {\"kind\":\"reload\"}\n\n");
  }
  for (auto& c : cs) ASSERT_TRUE(c->readUntil("{\"kind\":\"reload\"}", 60s));
  cs.clear();
  EXPECT_TRUE(waitUntil([&] { return hub.closed == kStreams; }, 60s));
}

TEST(Stream, StalledReaderMissesWhatDoesNotFitAndStaysOpen) {
  Hub hub;
  Server srv;  // the default bound of 4 MiB
  auto l = srv.listen("127.0.0.1:0", eventsHandler(hub));
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/")));
  ASSERT_TRUE(c->readUntil("data: {}\n\n", 60s));
  auto s = hub.waitFor(1);
  ASSERT_TRUE(s);
  // The reader stops; 150 notices of 60 KB are more than the bound and the
  // socket buffers hold. Every write returns at once and the stream stays.
  std::string pad(60 << 10, 'x');
  auto notice = [&](int i) {
    return "event: changed\ndata: {\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}\n\n";
  };
  for (int i = 0; i < 150; i++) ASSERT_TRUE(s->send(notice(i))) << i;
  EXPECT_FALSE(s->closed());
  EXPECT_EQ(hub.closed, 0);
  // Reading again: what fitted comes whole and in order, then a notice sent
  // once there is room. (Each is sent after some bytes went, so that a
  // dropped one is followed by another.)
  const std::string next = "event: changed\ndata: {\"n\":\"next\"}\n\n";
  while (c->buffered().find(next) == std::string::npos) {
    ASSERT_TRUE(s->send(next));
    ASSERT_TRUE(c->fill(60s));
  }
  auto got = c->readUntil(next, 0ms);
  ASSERT_TRUE(got);
  // Strip the chunk framing: the events are what is left between "event:" lines.
  int seen = 0, last = -1;
  size_t at = 0;
  while ((at = got->find("data: {\"n\":", at)) != std::string::npos) {
    at += 11;
    if ((*got)[at] == '"') break;  // the next notice
    int n = std::stoi(got->substr(at));
    EXPECT_GT(n, last);
    last = n;
    size_t end = got->find("\"}\n\n", at);
    ASSERT_NE(end, std::string::npos);
    size_t start = got->find("\"pad\":\"", at) + 7;
    // Whole: the chunk framing may cut a notice, so count only its letters.
    std::string padSeen;
    for (size_t i = start; i < end; i++)
      if ((*got)[i] == 'x') padSeen.push_back('x');
    EXPECT_EQ(padSeen.size(), pad.size()) << n;
    seen++;
  }
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, 150);
  EXPECT_FALSE(s->closed());
}

TEST(Stream, HeartbeatTicks) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request&, Response& w) {
    auto s = w.startStream();
    s->setHeartbeat(50ms, ": ping\n\n");
    // Kept open by its own close callback's owner: here a detached copy.
    static std::vector<std::shared_ptr<Stream>> keep;
    static std::mutex mu;
    std::lock_guard lk(mu);
    keep.push_back(s);
  });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/")));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(c->readUntil(": ping\n\n", 30s)) << i;
}

TEST(Stream, ResponseMadeByHandCollectsTheStream) {
  Response w;
  auto s = w.startStream();
  EXPECT_TRUE(w.streaming());
  EXPECT_EQ(w.startStream(), s);
  s->send("a");
  s->write("b");
  EXPECT_EQ(s->takePending(), "ab");
  bool called = false;
  s->onClose([&] { called = true; });
  s->close();
  EXPECT_TRUE(called);
  bool late = false;
  s->onClose([&] { late = true; });
  EXPECT_TRUE(late);
}

}  // namespace
}  // namespace brindlex::httpd

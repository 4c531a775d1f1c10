// A request's context ends when its client goes away while the handler
// runs, and only then.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "internal/httpd/server.h"
#include "internal/httpd/test_client.h"

namespace brindlex::httpd {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// What the handlers saw, per path, and a door the test opens for "/hold".
struct Probe {
  std::mutex mu;
  std::condition_variable_any cv;
  std::map<std::string, int> entered;
  std::map<std::string, bool> cancelled;  // at the handler's return
  std::vector<std::string> returned;      // in order
  std::vector<Context> kept;              // contexts of finished handlers
  bool open = false;

  void enter(const std::string& path) {
    std::lock_guard lk(mu);
    entered[path]++;
    cv.notify_all();
  }
  void leave(const Request& r) {
    std::lock_guard lk(mu);
    cancelled[r.path()] = r.context().cancelled();
    returned.push_back(r.path());
    kept.push_back(r.context());
    cv.notify_all();
  }
  // Waits until the context ends or, with door, the test opens it.
  void waitOn(const Context& ctx, bool door) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, ctx.stop, 60s, [&] { return door && open; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  bool waitEntered(const std::string& path) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, [&] { return entered[path] > 0; });
  }
  bool waitReturned(size_t n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return returned.size() >= n; });
  }
};

Handler probeHandler(Probe& p) {
  return [&p](const Request& r, Response& w) {
    const std::string& path = r.path();
    p.enter(path);
    if (path == "/wait") {
      p.waitOn(r.context(), false);
      w.write("waited");
    } else if (path == "/hold") {
      p.waitOn(r.context(), true);
      w.write("held");
    } else if (path == "/fixed") {
      // The head is out, the body waits for something that never comes.
      w.beginBody(5);
      p.waitOn(r.context(), false);
      w.sendBody("fixed");
    } else if (path == "/stream") {
      auto s = w.startStream();
      s->send("data: 1\n\n");
      p.waitOn(r.context(), false);
    } else if (path == "/slow") {
      std::this_thread::sleep_for(100ms);
      w.write("slow");
    } else {
      w.write(path.substr(1));
    }
    p.leave(r);
  };
}

bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Every request also passes a gate, so that a body's head is looked at first.
bool passGate(const Request&, Response&) { return true; }

TEST(Cancel, ClientGoingMidHandlerEndsItsContext) {
  enum class Leave { Close, Reset, HalfClose };
  struct Case {
    const char* name;
    std::string request;
    std::string path;
    Leave leave;
    std::string headSeen;  // what the client waits for before leaving
  };
  const Case cases[] = {
      {"close", testing::get("/wait"), "/wait", Leave::Close, ""},
      {"reset", testing::get("/wait"), "/wait", Leave::Reset, ""},
      {"body then close",
       "POST /wait HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", "/wait", Leave::Close, ""},
      // Going is going, also when the client still reads: the answer then still comes.
      {"half close", testing::get("/wait"), "/wait", Leave::HalfClose, ""},
      {"fixed body", testing::get("/fixed"), "/fixed", Leave::Close, "Content-Length: 5"},
      {"stream", testing::get("/stream"), "/stream", Leave::Close, "data: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    Server srv;
    auto l = srv.listen("127.0.0.1:0", probeHandler(p), passGate);
    ASSERT_TRUE(l.ok());
    auto cl = RawClient::connect("127.0.0.1", l->port);
    ASSERT_TRUE(cl);
    ASSERT_TRUE(cl->send(c.request));
    ASSERT_TRUE(p.waitEntered(c.path));
    if (!c.headSeen.empty()) {
      ASSERT_TRUE(cl->readUntil(c.headSeen, 30s));
    }
    auto t0 = std::chrono::steady_clock::now();
    switch (c.leave) {
      case Leave::Close: cl->close(); break;
      case Leave::Reset: cl->reset(); break;
      case Leave::HalfClose: cl->shutdownWrite(); break;
    }
    ASSERT_TRUE(p.waitReturned(1)) << "the handler never learned the client went";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    std::lock_guard lk(p.mu);
    EXPECT_TRUE(p.cancelled[c.path]);
    if (c.leave == Leave::HalfClose) {
      auto r = cl->read(30s);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "waited");
      EXPECT_TRUE(cl->closedByPeer(30s));
    }
  }
}

TEST(Cancel, PipelinedRequestIsKeptNotTakenForAClose) {
  struct Case {
    const char* name;
    bool together;   // both requests in one send, before the handler starts
    bool halfClose;  // the client says it sends no more after them
  };
  const Case cases[] = {
      {"while the first runs", false, false},
      {"with the first", true, false},
      {"then half close", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    Server srv;
    auto l = srv.listen("127.0.0.1:0", probeHandler(p));
    ASSERT_TRUE(l.ok());
    auto cl = RawClient::connect("127.0.0.1", l->port);
    ASSERT_TRUE(cl);
    if (c.together) {
      ASSERT_TRUE(cl->send(testing::get("/hold") + testing::get("/second")));
      ASSERT_TRUE(p.waitEntered("/hold"));
    } else {
      ASSERT_TRUE(cl->send(testing::get("/hold")));
      ASSERT_TRUE(p.waitEntered("/hold"));
      ASSERT_TRUE(cl->send(testing::get("/second")));
    }
    if (c.halfClose) cl->shutdownWrite();
    // Time for the server to read what came while the first handler runs.
    std::this_thread::sleep_for(300ms);
    {
      std::lock_guard lk(p.mu);
      EXPECT_EQ(p.returned.size(), 0u);
      EXPECT_EQ(p.entered["/second"], 0) << "answered out of order";
    }
    p.release();
    auto r1 = cl->read(30s);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->body, "held");
    auto r2 = cl->read(30s);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "second");
    ASSERT_TRUE(p.waitReturned(2));
    {
      std::lock_guard lk(p.mu);
      EXPECT_FALSE(p.cancelled["/hold"]);
      EXPECT_EQ(p.returned, (std::vector<std::string>{"/hold", "/second"}));
    }
    if (c.halfClose) {
      EXPECT_TRUE(cl->closedByPeer(30s));
    } else {
      // The connection goes on serving.
      ASSERT_TRUE(cl->send(testing::get("/third")));
      auto r3 = cl->read(30s);
      ASSERT_TRUE(r3);
      EXPECT_EQ(r3->body, "third");
    }
  }
}

TEST(Cancel, AnsweredRequestsKeepTheirContextOverKeepAlive) {
  Probe p;
  Server srv;
  auto l = srv.listen("127.0.0.1:0", probeHandler(p));
  ASSERT_TRUE(l.ok());
  auto cl = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(cl);
  for (std::string path : {"/a", "/slow", "/b", "/slow", "/c"}) {
    ASSERT_TRUE(cl->send(testing::get(path)));
    auto r = cl->read(30s);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->body, path.substr(1));
    // An idle pause between requests, as a browser makes.
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(p.waitReturned(5));
  // Closing after the answers ends no handler's context: none was running.
  cl->close();
  ASSERT_TRUE(waitFor([&] { return srv.openConnections() == 0; }));
  std::lock_guard lk(p.mu);
  ASSERT_EQ(p.kept.size(), 5u);
  for (size_t i = 0; i < p.kept.size(); i++) {
    EXPECT_FALSE(p.kept[i].cancelled()) << p.returned[i];
    EXPECT_FALSE(p.cancelled[p.returned[i]]) << p.returned[i];
  }
}

TEST(Cancel, RequestMadeByHandNeverEnds) {
  Request r;
  EXPECT_FALSE(r.context().cancelled());
  EXPECT_FALSE(r.context().stop.stop_possible());
}

}  // namespace
}  // namespace brindlex::httpd

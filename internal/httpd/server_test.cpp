/*
 * Drives a real Server over loopback sockets and checks what comes back on the wire. Each test
 * calls listen on port 0 with lambdas as handlers, reads the chosen port from the result, then
 * talks to it through RawClient or curl. Handlers run on server threads, so what they share with
 * the test body is atomic or guarded by a mutex. Timeout tests swap in a hand-moved clock and wait
 * on the server's counters before each move, because a move made too early would count against the
 * wrong deadline.
 */
#include "internal/httpd/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <thread>

#include "internal/base/runner.h"
#include "internal/httpd/test_client.h"

namespace brindlex::httpd {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// Sends one request that touches most accessors of Request, and has the handler echo them as lines
// of the body, so a single string comparison covers them all.
TEST(Server, RequestFieldsAndResponseHeaders) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request& r, Response& w) {
    // Header names are matched without regard to case: the two spellings of X-Multi must end up as
    // two values of one header, and deleting "x-gone" must remove "X-Gone".
    w.setHeader("x-echo-method", r.method());
    w.addHeader("X-Multi", "1");
    w.addHeader("x-multi", "2");
    w.setHeader("X-Gone", "yes");
    w.delHeader("x-gone");
    w.setHeader("Content-Type", "text/plain");
    w.write("target=" + r.target() + "\npath=" + r.path() + "\nraw=" + r.rawQuery() + "\nq=" + r.query("q") +
            "\nua=" + r.header("USER-AGENT") + "\nhost=" + r.host() + "\ncookie=" + r.cookie("b").value_or("-") +
            "\nip=" + r.remoteIP() + "\nremote=" + r.remoteAddr() + "\nlocal=" + r.localAddr() + "\nbody=" +
            r.body() + "\nvalues=" + std::to_string(r.headerValues("x-twice").size()));
  });
  ASSERT_TRUE(l.ok()) << l.error().message();
  // The address was given with port 0, so the system picks a free port; the result must carry that
  // port, not the 0 that was asked for.
  EXPECT_EQ(l->addr, "127.0.0.1:" + std::to_string(l->port));
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send("POST /a%20b/c?q=x+y%21&z HTTP/1.1\r\nHost: localhost:99\r\nUser-Agent: tester\r\n"
                      "Cookie: a=1; b=\"two\"\r\nX-Twice: 1\r\nx-twice: 2\r\nContent-Length: 5\r\n\r\nhello"));
  auto r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.get("X-Echo-Method"), "POST");
  EXPECT_EQ(r->headers.values("X-Multi").size(), 2u);
  EXPECT_FALSE(r->headers.has("X-Gone"));
  EXPECT_FALSE(r->headers.get("Date").empty());
  // The client's local port is the server's remote port, which is how the expected "remote=" line
  // can be known here.
  std::string port = std::to_string(c->localPort());
  // Target and raw query stay as sent, while path and query("q") are decoded: "/a%20b/c" becomes
  // "/a b/c", and "x+y%21" becomes "x y!" since a plus in a query stands for a space. The cookie
  // loses its quotes, and the two X-Twice fields count as 2 values.
  EXPECT_EQ(r->body, "target=/a%20b/c?q=x+y%21&z\npath=/a b/c\nraw=q=x+y%21&z\nq=x y!\nua=tester\nhost=localhost:99\n"
                     "cookie=two\nip=127.0.0.1\nremote=127.0.0.1:" + port + "\nlocal=" + l->addr +
                     "\nbody=hello\nvalues=2");
}

// Persistence is checked from both ends: curl reports how many connections it opened, and the
// handler records the peer address of each request. Equal addresses, port included, mean the same
// socket was used.
TEST(Server, KeepAliveReusesTheConnection) {
  Server srv;
  std::mutex mu;
  std::vector<std::string> peers;
  auto l = srv.listen("127.0.0.1:0", [&](const Request& r, Response& w) {
    if (r.path() == "/last") w.setHeader("Connection", "close");
    std::lock_guard lk(mu);
    peers.push_back(r.remoteAddr());
    w.write("ok");
  });
  ASSERT_TRUE(l.ok());
  std::string url = "http://127.0.0.1:" + std::to_string(l->port) + "/x";
  // curl reuses one connection for URLs of one host when the server keeps it open.
  auto run = runProgram({"curl", "-s", "-w", "%{num_connects}\n", url, url, url}, 60s);
  // num_connects is the number of new connections a transfer needed, so three requests over one
  // socket print 1, 0, 0, each after the "ok" of its body.
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->exitCode, 0) << run->err;
  EXPECT_EQ(run->out, "ok1\nok0\nok0\n");
  std::vector<std::string> seen;
  {
    // Copied under the lock because the handler appends from server threads; the assertions then
    // work on the copy.
    std::lock_guard lk(mu);
    seen = peers;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]);

  // A client asking for close gets it.
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/x", "Connection: close\r\n")));
  auto r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.get("Connection"), "close");
  EXPECT_TRUE(c->closedByPeer(60s));

  // So does a handler.
  auto c2 = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c2->send(testing::get("/last")));
  r = c2->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.get("Connection"), "close");
  EXPECT_TRUE(c2->closedByPeer(60s));
}

// A clock the test moves; the server's limits are measured in it.
struct TestClock {
  // Starts at 2^40 ns, about 18 minutes, so a time point of zero is never handed out. Atomic
  // because the server reads it from its own threads while the test moves it.
  std::atomic<int64_t> ns{int64_t(1) << 40};
  // The returned function holds a pointer to this object, so the clock has to outlive the server
  // using it. The tests declare the clock before the Server, which makes it the later of the two
  // to be destroyed.
  std::function<std::chrono::steady_clock::time_point()> fn() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load())); };
  }
  void advance(std::chrono::milliseconds d) { ns += std::chrono::nanoseconds(d).count(); }
};

// Waits for a condition the server reaches on its own threads.
bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Two whole passes of the sweeper after a move of the clock.
bool waitSweeps(const Server& srv) {
  // A pass already under way at this point may have read the old time, so its end proves nothing.
  // Waiting for the count to rise by two ensures that one pass also began after the move.
  uint64_t at = srv.sweeps();
  return waitUntil([&] { return srv.sweeps() >= at + 2; });
}

// Walks three connections through the two limits: a half-sent header, a handler that blocks, and
// an idle keep-alive connection. Only the first and last may be cut.
TEST(Server, HeaderTimeoutCutsSlowClientsButNotSlowHandlers) {
  TestClock clock;
  ServerOptions o;
  o.headerTimeout = 100ms;
  o.idleTimeout = 150ms;
  o.clock = clock.fn();
  Server srv(o);
  std::atomic<int> inSlow{0};
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto l = srv.listen("127.0.0.1:0", [&](const Request& r, Response& w) {
    if (r.path() == "/slow") {
      inSlow++;
      std::unique_lock lk(mu);
      // Parks the handler until the test sets release, so the time it takes is governed by the
      // test and not by a sleep.
      cv.wait(lk, [&] { return release; });
    }
    w.write("done");
  });
  ASSERT_TRUE(l.ok());

  // Half a header, then nothing: cut once the limit has passed, not before.
  auto half = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(half->send("GET / HTTP/1.1\r\nHost: loc"));
  // The connection must have its deadline before the clock moves. Otherwise the deadline would be
  // counted from the moved time, and the 110 ms below would not reach it.
  ASSERT_TRUE(waitUntil([&] { return srv.timedConnections() == 1; }));
  // 90 ms is short of the 100 ms limit, so the sweeps must leave the connection alone; the further
  // 20 ms make it 110 ms and it must go.
  clock.advance(90ms);
  ASSERT_TRUE(waitSweeps(srv));
  EXPECT_FALSE(half->peerClosedNow());
  clock.advance(20ms);
  EXPECT_TRUE(half->closedByPeer(60s));

  // A handler slower than both limits still answers.
  auto slow = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(slow->send(testing::get("/slow")));
  // Moving the clock only once the handler has been entered makes the full second fall into
  // handling time, not into the reading of the header.
  ASSERT_TRUE(waitUntil([&] { return inSlow == 1; }));
  clock.advance(1s);
  ASSERT_TRUE(waitSweeps(srv));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  auto r = slow->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  slow.reset();
  // The checks below expect exactly one timed connection, so the earlier ones have to be gone
  // first or they would be counted as well.
  ASSERT_TRUE(waitUntil([&] { return srv.openConnections() == 0; }));

  // An idle keep-alive connection is closed after the idle limit, not before.
  auto idle = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(idle->send(testing::get("/")));
  ASSERT_TRUE(idle->read());
  // The limit is cleared while a request is answered and set after it.
  ASSERT_TRUE(waitUntil([&] { return srv.timedConnections() == 1; }));
  // 140 ms stays under the idle limit of 150 ms. The request that follows starts a fresh limit, so
  // the 160 ms added later are measured from the second answer.
  clock.advance(140ms);
  ASSERT_TRUE(waitSweeps(srv));
  ASSERT_TRUE(idle->send(testing::get("/")));
  ASSERT_TRUE(idle->read());
  EXPECT_FALSE(idle->peerClosedNow());
  ASSERT_TRUE(waitUntil([&] { return srv.timedConnections() == 1; }));
  clock.advance(160ms);
  EXPECT_TRUE(idle->closedByPeer(60s));
}

// Checks that body progress is judged by rate and not by mere arrival of bytes, using a client
// that stops, one that trickles and one that keeps up. Each declares 30000 bytes.
TEST(Server, StalledBodiesAreCutTricklesToo) {
  TestClock clock;
  ServerOptions o;
  o.headerTimeout = 100ms;
  o.minBodyBytesPerSecond = 1024;
  o.clock = clock.fn();
  Server srv(o);
  auto l = srv.listen("127.0.0.1:0",
                      [](const Request& r, Response& w) { w.write("got " + std::to_string(r.body().size())); });
  ASSERT_TRUE(l.ok());
  std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 30000\r\n\r\n";
  // Returns once the server has read the n bytes, so a later clock move cannot overtake them. The
  // counter is server-wide and is sampled before sending, which works because one connection at a
  // time sends a body here.
  auto sendAndWait = [&](RawClient& c, size_t n) {
    uint64_t want = srv.bodyBytesRead() + n;
    return c.send(std::string(n, 'b')) && waitUntil([&] { return srv.bodyBytesRead() >= want; });
  };

  // Part of the body, then nothing: cut after the limit.
  auto stall = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(stall->send(head));
  ASSERT_TRUE(sendAndWait(*stall, 1000));
  ASSERT_TRUE(waitUntil([&] { return srv.timedConnections() == 1; }));
  clock.advance(90ms);
  ASSERT_TRUE(waitSweeps(srv));
  EXPECT_FALSE(stall->peerClosedNow());
  clock.advance(20ms);
  EXPECT_TRUE(stall->closedByPeer(60s));
  // Leaves no earlier connection open, so the next part starts with no other client's traffic or
  // deadline in play.
  ASSERT_TRUE(waitUntil([&] { return srv.openConnections() == 0; }));

  // A trickle below the rate does not renew the limit.
  auto trickle = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(trickle->send(head));
  ASSERT_TRUE(sendAndWait(*trickle, 1));
  clock.advance(60ms);
  // At 1024 bytes per second, 60 ms call for about 61 bytes, so 10 do not earn more time. The 50
  // ms that follow bring the total to 110 ms, past the 100 ms limit.
  ASSERT_TRUE(sendAndWait(*trickle, 10));  // 10 bytes in 60 ms: below 1 KiB/s
  clock.advance(50ms);
  EXPECT_TRUE(trickle->closedByPeer(60s));
  ASSERT_TRUE(waitUntil([&] { return srv.openConnections() == 0; }));

  // A body that keeps coming at the rate is read to its end, however long it takes.
  auto steady = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(steady->send(head));
  ASSERT_TRUE(sendAndWait(*steady, 1));
  // 80 ms call for about 82 bytes and each round brings 10000, so the limit is renewed both times.
  // Without renewal the second step, at 160 ms, would already be past the 100 ms limit.
  for (int i = 0; i < 2; i++) {
    clock.advance(80ms);
    ASSERT_TRUE(sendAndWait(*steady, 10000)) << i;  // 10 KB in 80 ms
  }
  clock.advance(80ms);  // 240 ms since the head
  ASSERT_TRUE(waitSweeps(srv));
  EXPECT_FALSE(steady->peerClosedNow());
  // Completes the declared length: 1 + 2 * 10000 + 9999 = 30000.
  ASSERT_TRUE(steady->send(std::string(9999, 'b')));
  auto r = steady->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "got 30000");
}

// The gate is the second callback given to listen. It runs before the handler with a Request whose
// body is still empty, and its return value decides whether the handler is called at all.
TEST(Server, GateSeesTheHeadBeforeTheBody) {
  std::atomic<int> handled{0};
  std::mutex mu;
  std::vector<std::string> gateBodies;
  Server srv;
  auto l = srv.listen(
      "127.0.0.1:0",
      [&](const Request& r, Response& w) {
        handled++;
        w.write("body " + r.body());
      },
      [&](const Request& r, Response& w) {
        {
          std::lock_guard lk(mu);
          gateBodies.push_back(r.body());
        }
        // Returning false makes the response filled in here the final answer; returning true
        // passes the same response on, so headers added by the gate survive into the handler's
        // answer.
        if (r.path() == "/refused") {
          w.setStatus(401);
          w.write("no\n");
          return false;
        }
        w.addHeader("Set-Cookie", "k=v");
        return true;
      });
  ASSERT_TRUE(l.ok());

  // Refused: answered with the body never sent, then the connection ends;
  // no "100 Continue" invites the body.
  auto c = RawClient::connect("127.0.0.1", l->port);
  // Declares 60 MB but sends two bytes. An answer that waited for the body would never come, and
  // the read below would run into its limit.
  ASSERT_TRUE(c->send("POST /refused HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                      "Content-Length: 60000000\r\n\r\nab"));
  auto r = c->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "no\n");
  // The unread body makes the connection unusable for another request, as its bytes could not be
  // told from the next request line; hence the close.
  EXPECT_EQ(r->headers.get("Connection"), "close");
  EXPECT_TRUE(c->closedByPeer(60s));
  // Even the two bytes that did arrive must not be counted as body read.
  EXPECT_EQ(srv.bodyBytesRead(), 0u);

  // Let through: the headers it set come with the handler's answer.
  auto ok = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(ok->send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"));
  r = ok->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body hello");
  EXPECT_EQ(r->headers.get("Set-Cookie"), "k=v");
  // Without a body the gate runs too, and a refusal keeps the connection.
  ASSERT_TRUE(ok->send(testing::get("/refused")));
  r = ok->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  ASSERT_TRUE(ok->send(testing::get("/y")));
  r = ok->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "body ");
  // Exactly one value shows that the cookie added for the earlier request on this connection did
  // not carry over into this response.
  EXPECT_EQ(r->headers.values("Set-Cookie").size(), 1u);

  // The handler ran for /x and /y only, while the gate saw those two and both refusals, which
  // gives the 4 entries checked below.
  EXPECT_EQ(handled, 2);
  std::lock_guard lk(mu);
  for (const auto& b : gateBodies) EXPECT_EQ(b, "");
  EXPECT_EQ(gateBodies.size(), 4u);
}

// Covers both a single field that is too long and a head that is too long in total, and expects a
// readable 431 in each case, not just a dropped connection.
TEST(Server, OversizedHeadsAreAnswered431) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request&, Response& w) { w.write("ok"); });
  ASSERT_TRUE(l.ok());
  // A negative count in fields selects the overlong field name instead of long values; fieldBytes
  // is then unused.
  struct Case {
    std::string name;
    size_t fieldBytes;
    int fields;
    int status;
  };
  // The 60 KB field passes alone, yet twenty of them, about 1.2 MB together, must be refused, so
  // the sum matters as well as each field. The sizes around 1 MiB check that the answer stays 431
  // on either side of that mark.
  std::vector<Case> cases = {
      {"one field of 60 KB", 60000, 1, 200},
      {"one field of 64 KiB", 65536, 1, 431},
      {"one field of 100 KB", 100000, 1, 431},
      {"one field of 1 MiB less a little", (1 << 20) - 200, 1, 431},
      {"one field over 1 MiB", (1 << 20) + 10, 1, 431},
      {"twenty fields of 60 KB", 60000, 20, 431},
      {"a name of 70 KB", 0, -1, 431},
  };
  for (const auto& tc : cases) {
    auto c = RawClient::connect("127.0.0.1", l->port);
    std::string req = "GET / HTTP/1.1\r\nHost: h\r\n";
    if (tc.fields < 0) req += std::string(70000, 'N') + ": v\r\n";
    for (int i = 0; i < tc.fields; i++)
      req += "X-Big" + std::to_string(i) + ": " + std::string(tc.fieldBytes, 'v') + "\r\n";
    req += "\r\n";
    // The server may answer and close before it has read all of it.
    c->send(req);
    auto r = c->read(60s);
    ASSERT_TRUE(r) << tc.name;
    EXPECT_EQ(r->status, tc.status) << tc.name;
    if (tc.status == 431) {
      EXPECT_TRUE(c->closedByPeer(60s)) << tc.name;
    }
  }
  // 20,000 byte ranges are one long field, answered the same way.
  std::string ranges = "Range: bytes=0-0";
  // Builds "0-0,2-2,4-4,..." up to 39998, about 229 KB in one field and so well over the 64 KiB
  // already refused above.
  for (int i = 1; i < 20000; i++) ranges += "," + std::to_string(i * 2) + "-" + std::to_string(i * 2);
  auto c = RawClient::connect("127.0.0.1", l->port);
  c->send(testing::get("/", ranges + "\r\n"));
  auto r = c->read(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
}

// Handlers may block on one another, so the worker pool must not have a fixed size smaller than
// the number of requests in progress.
TEST(Server, ManyBlockingHandlersDoNotDeadlock) {
  constexpr int kClients = 200;
  ServerOptions o;
  o.ioThreads = 2;
  Server srv(o);
  // Opens only when all 200 handlers have arrived. With one worker too few, the last request would
  // wait in the queue while the others wait for it.
  std::latch allIn(kClients);
  auto l = srv.listen("127.0.0.1:0", [&](const Request&, Response& w) {
    // Every handler waits for all the others: only a pool that grows finishes.
    allIn.count_down();
    allIn.wait();
    w.write("ok");
  });
  ASSERT_TRUE(l.ok());
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kClients; i++) {
    // Client threads only count successes and leave early on failure; the assertion is made after
    // the joins, in the test's own thread.
    ts.emplace_back([&] {
      auto c = RawClient::connect("127.0.0.1", l->port);
      if (!c || !c->send(testing::get("/"))) return;
      auto r = c->read(60s);
      if (r && r->status == 200 && r->body == "ok") good++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), kClients);
  // All 200 handlers were blocked at the same moment, each on its own thread, so at least that
  // many workers must exist.
  EXPECT_GE(srv.workerThreads(), size_t(kClients));
}

// An oversized body does not keep the handler from running: it is called with bodyTooLarge() set
// and chooses the answer itself, here a 400.
TEST(Server, BodyCeiling) {
  ServerOptions o;
  o.maxBodyBytes = 1000;
  Server srv(o);
  auto l = srv.listen("127.0.0.1:0", [](const Request& r, Response& w) {
    if (r.bodyTooLarge()) {
      w.setStatus(400);
      w.write("http: request body too large\n");
      return;
    }
    w.write("got " + std::to_string(r.body().size()));
  });
  ASSERT_TRUE(l.ok());
  struct Case {
    std::string name, request;
    int status;
    std::string body;
    bool closes;
  };
  std::string big(2000, 'x'), small(1000, 'y');
  // The ceiling is inclusive, so 1000 bytes pass. Both ways of going over are tried: a declared
  // length of 2000, and a chunk of hex 7d0, also 2000, where the size is not announced in the
  // head. Going over also costs the connection, as the closes column records.
  std::vector<Case> cases = {
      {"at the ceiling", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + small, 200, "got 1000", false},
      {"declared over", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n" + big, 400,
       "http: request body too large\n", true},
      {"chunked over",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\n0\r\n\r\n", 400,
       "http: request body too large\n", true},
      {"chunked under", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
       "got 3", false},
  };
  for (const auto& tc : cases) {
    auto c = RawClient::connect("127.0.0.1", l->port);
    ASSERT_TRUE(c->send(tc.request)) << tc.name;
    auto r = c->read();
    ASSERT_TRUE(r) << tc.name;
    EXPECT_EQ(r->status, tc.status) << tc.name;
    EXPECT_EQ(r->body, tc.body) << tc.name;
    if (tc.closes) {
      EXPECT_TRUE(c->closedByPeer(60s)) << tc.name;
    }
  }

  // curl sends a large upload after "100 Continue".
  Server big2;
  // Compares the content and not just the length, so bytes lost, repeated or swapped in a 3 MiB
  // upload (3145728 bytes) would show as "differs".
  auto l2 = big2.listen("127.0.0.1:0", [](const Request& r, Response& w) {
    w.write(std::to_string(r.body().size()) + (r.body() == std::string(3 << 20, 'z') ? " same" : " differs"));
  });
  ASSERT_TRUE(l2.ok());
  auto run = runProgram({"curl", "-s", "-H", "Expect: 100-continue", "--data-binary", "@-",
                         "http://127.0.0.1:" + std::to_string(l2->port) + "/up"},
                        30s, std::string(3 << 20, 'z'));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, std::to_string(3 << 20) + " same");
}

TEST(Server, HeadAnswersWithoutBodyAndKeepsTheConnection) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request&, Response& w) { w.write("<html><body>hi</body></html>"); });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The last argument tells the client that this answers a HEAD, so it does not wait for the 28
  // bytes that Content-Length announces.
  auto r = c->read(60s, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.get("Content-Length"), "28");
  // Sniffed, since the handler set no type.
  EXPECT_EQ(r->headers.get("Content-Type"), "text/html; charset=utf-8");
  // Reuses the connection on purpose: if body bytes had been sent after the HEAD, they would be
  // read as the start of this answer.
  ASSERT_TRUE(c->send(testing::get("/")));
  r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<html><body>hi</body></html>");
}

// A handler's exception must turn into a 500 for that request alone. It is raised on the
// connection that just served a 204, so this also shows that a bodiless answer leaves the
// connection in step.
TEST(Server, StatusWithoutBodyAndHandlerFailure) {
  Server srv;
  auto l = srv.listen("127.0.0.1:0", [](const Request& r, Response& w) {
    if (r.path() == "/throw") throw std::runtime_error("boom");
    w.setStatus(204);
  });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/ping")));
  auto r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(r->headers.has("Content-Length"));
  ASSERT_TRUE(c->send(testing::get("/throw")));
  r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // Malformed requests get 400 and the connection ends.
  auto bad = RawClient::connect("127.0.0.1", l->port);
  // "%zz" is not a valid percent escape, so the target cannot be decoded.
  ASSERT_TRUE(bad->send("GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = bad->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(bad->closedByPeer(60s));
}

// The last argument of listen is a check that picks quick requests. Those are answered without a
// worker thread, yet still go through the gate and still have exceptions turned into a 500.
TEST(Server, QuickRequestsSkipThePoolButNotTheGate) {
  Server srv;
  std::atomic<int> gated{0};
  auto l = srv.listen(
      "127.0.0.1:0",
      [](const Request& r, Response& w) {
        if (r.path() == "/q/throw") throw std::runtime_error("boom");
        w.setStatus(r.body().empty() ? 204 : 200);
        w.write(r.body());
      },
      [&](const Request& r, Response& w) {
        gated++;
        if (r.path() == "/q/refused") {
          w.setStatus(403);
          w.write("refused\n");
          return false;
        }
        w.addHeader("Set-Cookie", "k=v");
        return true;
      },
      [](const Request& r) { return r.path().rfind("/q/", 0) == 0; });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  struct Case {
    std::string request;
    int status;
    std::string body;
  } quick[] = {
      {testing::get("/q/ping"), 204, ""},
      {testing::get("/q/refused"), 403, "refused\n"},
      {testing::get("/q/throw"), 500, ""},
      {"HEAD /q/ping HTTP/1.1\r\nHost: h\r\n\r\n", 204, ""},
  };
  // All rows share one connection, so the refusal and the exception must both leave it open for
  // the row after them.
  for (const auto& row : quick) {
    ASSERT_TRUE(c->send(row.request));
    auto r = c->read(60s, row.request.rfind("HEAD", 0) == 0);
    ASSERT_TRUE(r) << row.request;
    EXPECT_EQ(r->status, row.status) << row.request;
    EXPECT_EQ(r->body, row.body) << row.request;
    if (row.status == 204) EXPECT_EQ(r->headers.get("Set-Cookie"), "k=v");
  }
  // One gate call per row, including the refused one and the one whose handler throws; the two
  // requests further down raise the count to 6.
  EXPECT_EQ(gated, 4);
  // Not one of them needed a worker thread.
  EXPECT_EQ(srv.workerThreads(), 0u);
  // A body, or a path the check does not pick, goes through the pool.
  ASSERT_TRUE(c->send("POST /q/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"));
  auto r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi");
  EXPECT_GE(srv.workerThreads(), 1u);
  ASSERT_TRUE(c->send(testing::get("/other")));
  r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(gated, 6);
}

// An address without a host listens on the IPv6 wildcard and must accept IPv4 clients through the
// same socket.
TEST(Server, DualStackListener) {
  Server srv;
  auto l = srv.listen(":0", [](const Request& r, Response& w) { w.write(r.remoteIP()); });
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->addr, "[::]:" + std::to_string(l->port));
  for (std::string ip : {"127.0.0.1", "::1"}) {
    auto c = RawClient::connect(ip, l->port);
    ASSERT_TRUE(c) << ip;
    ASSERT_TRUE(c->send(testing::get("/")));
    auto r = c->read();
    ASSERT_TRUE(r) << ip;
    // The socket's own form: IPv4 peers of a dual-stack socket are mapped.
    EXPECT_EQ(r->body, ip == "::1" ? "::1" : "::ffff:127.0.0.1");
  }
  // The -g switch turns off curl's own use of brackets as a pattern, so "[::1]" is read as an IPv6
  // address.
  auto run = runProgram({"curl", "-s", "-g", "http://[::1]:" + std::to_string(l->port) + "/"}, 60s);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "::1");
}

TEST(Server, ListenersAddedWhileServingAndBindErrors) {
  Server srv;
  // Calls listen from inside a handler of the same server, so adding a listener must not wait for
  // requests in progress to finish; that would deadlock on this one.
  auto l = srv.listen("127.0.0.1:0", [&](const Request& r, Response& w) {
    auto more = srv.listen(r.query("addr"), [](const Request&, Response& w2) { w2.write("second"); });
    if (!more.ok()) {
      w.setStatus(400);
      w.write(more.error().message());
      return;
    }
    w.write(more->addr);
  });
  ASSERT_TRUE(l.ok());
  auto c = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(c->send(testing::get("/?addr=127.0.0.1:0")));
  auto r = c->read();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  int port2 = std::stoi(r->body.substr(r->body.rfind(':') + 1));
  auto c2 = RawClient::connect("127.0.0.1", port2);
  ASSERT_TRUE(c2->send(testing::get("/")));
  r = c2->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "second");
  EXPECT_EQ(srv.listeners().size(), 2u);

  // The second listener still holds this port, which makes the bind failure certain without
  // relying on any outside service.
  std::string taken = "127.0.0.1:" + std::to_string(port2);
  ASSERT_TRUE(c->send(testing::get("/?addr=" + taken)));
  r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "listen tcp " + taken + ": bind: address already in use");
  // A failed bind must leave nothing behind in the list.
  EXPECT_EQ(srv.listeners().size(), 2u);

  // A host name where the other calls give a numeric address has to come back as an error.
  auto bad = srv.listen("host.lan:80", [](const Request&, Response&) {});
  EXPECT_FALSE(bad.ok());
}

TEST(Server, ShutdownEndsIdleConnectionsAndStreams) {
  // Held by pointer so that the server can be destroyed midway while the stream in kept lives on.
  auto srv = std::make_unique<Server>();
  std::shared_ptr<Stream> kept;
  std::atomic<bool> closedSeen{false};
  auto l = srv->listen("127.0.0.1:0", [&](const Request& r, Response& w) {
    if (r.path() == "/events") {
      kept = w.startStream();
      // Registered before the first send, so once the client has read "hello" the callback is
      // known to be in place.
      kept->onClose([&] { closedSeen = true; });
      kept->send("hello\n");
      return;
    }
    w.write("ok");
  });
  ASSERT_TRUE(l.ok());
  auto idle = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(idle->send(testing::get("/")));
  ASSERT_TRUE(idle->read());
  auto ev = RawClient::connect("127.0.0.1", l->port);
  ASSERT_TRUE(ev->send(testing::get("/events")));
  ASSERT_TRUE(ev->readUntil("hello\n", 60s));
  // Nothing is busy, so nothing is waited for.
  EXPECT_TRUE(srv->shutdown(600s));
  EXPECT_TRUE(idle->closedByPeer(60s));
  EXPECT_TRUE(ev->closedByPeer(60s));
  EXPECT_TRUE(closedSeen.load());
  EXPECT_TRUE(kept->closed());
  // After the shutdown a write reports failure by its return value, so an owner that still holds
  // the stream can find out that it has ended.
  EXPECT_FALSE(kept->write("late"));
  srv.reset();
  // The app may keep its stream after the server is gone.
  EXPECT_FALSE(kept->send("later"));
}

}  // namespace
}  // namespace brindlex::httpd

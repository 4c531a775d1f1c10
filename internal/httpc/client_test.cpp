/*
 * Runs Client against servers on the local machine: Peer inside the process for plain HTTP,
 * testing::PlaceServer for routes, logs and TLS, and openssl s_server for a self-signed
 * certificate. Where a test is about one limit or about cancelling, the other limits are off or
 * far away, so the error has one cause. Helper threads are joined before the assertions on the
 * result, because a failed ASSERT leaves the test at once and destroying a joinable std::thread
 * ends the program.
 */
#include "internal/httpc/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/runner.h"
#include "internal/httpd/server.h"
#include "tests/place_server.h"

namespace brindlex::httpc {
namespace {

using namespace std::chrono_literals;

// A server whose /hang answers only when the peer goes away.
struct Peer {
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  int hanging = 0;  // requests of /hang that reached the handler
  std::latch gone{1};
  // Declared last, so it is destroyed first, while the mutex, the condition variable and the latch
  // its handlers use still exist. The body of ~Peer runs even earlier and opens the latch, so a
  // handler waiting in /hang can return.
  httpd::Server srv;
  Peer() {
    auto l = srv.listen("127.0.0.1:0", [this](const httpd::Request& r, httpd::Response& w) {
      if (r.path() == "/hang") {
        {
          // The lock ends with this block: held during gone.wait(), it would keep waitHanging from
          // seeing the count.
          std::lock_guard lk(mu);
          hanging++;
        }
        cv.notify_all();
        gone.wait();
        return;
      }
      w.setStatus(r.path() == "/missing" ? 404 : 200);
      w.setHeader("X-Seen", r.header("X-Token"));
      w.write(r.method() + " " + r.header("Content-Type") + " " + r.body());
    });
    EXPECT_TRUE(l.ok());
    port = l->port;
  }
  ~Peer() { gone.count_down(); }
  void waitHanging(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return hanging >= n; });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(Client, BodyAndHeadersArriveBothWays) {
  Peer p;
  Request req;
  req.method = "POST";
  req.url = p.url("/echo");
  req.body = std::string(100000, 'x');  // large enough that curl would ask to continue
  req.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
  auto r = Client().send(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("x-seen"), "abc");
  EXPECT_EQ(r->body, "POST application/json " + req.body);
  // A status that is not 200 is still an answer.
  r = Client().send({"GET", p.url("/missing"), "", {}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 404);
}

TEST(Client, TheLimitAndCancellingEndARequestThatGetsNoAnswer) {
  Peer p;
  Request req{"GET", p.url("/hang"), "", {}, 300ms};
  auto r = Client().send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("took too long"), std::string::npos) << r.error().message();

  std::stop_source stop;
  req.limit = std::chrono::minutes(10);
  int before;
  {
    // The request that timed out may or may not have reached the handler.
    std::lock_guard lk(p.mu);
    before = p.hanging;
  }
  std::thread canceller([&] {
    p.waitHanging(before + 1);  // this request is in the handler
    stop.request_stop();
  });
  r = Client().send(req, Context::withStop(stop.get_token()));
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("context canceled"), std::string::npos) << r.error().message();
  // A deadline of the context counts as the limit does.
  r = Client().send(req, Context::withTimeout(300ms));
  // req.limit is still ten minutes, so the context's 300 ms come first and apply.
  ASSERT_FALSE(r.ok());
}

TEST(Client, RefusesAnUntrustedCertificate) {
  if (lookPath("openssl").empty()) GTEST_SKIP() << "skipped: openssl is not installed";
  char dir[] = "/tmp/httpc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  auto made = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", d + "/k.pem", "-out", d + "/c.pem",
                          "-days", "1"},
                         30s);
  ASSERT_TRUE(made.ok() && made->exitCode == 0);
  // The system picks a free port for this socket; the number is read back and the socket closed so
  // that openssl can listen there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  std::string port = std::to_string(ntohs(a.sin_port));
  std::stop_source stop;
  // runProgram would hold up the test while s_server runs, so it gets a thread; the stop ends it,
  // or the 60 s at the latest.
  std::thread server([&] {
    (void)runProgram({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert", d + "/c.pem", "-key",
                      d + "/k.pem", "-www", "-quiet"},
                     Context::withStop(stop.get_token()).timeout(60s));
  });
  // The server listens once a plain connection gets through.
  for (int i = 0; i < 400; i++) {
    // At most 400 tries 25 ms apart, so about 10 s of waiting. If none gets through, the request
    // below fails to connect, and the check for "certificate" in the message shows it.
    int c = socket(AF_INET, SOCK_STREAM, 0);
    bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(c);
    if (up) break;
    std::this_thread::sleep_for(25ms);
  }
  auto r = Client().send({"GET", "https://127.0.0.1:" + port + "/", "", {}, 20s});
  stop.request_stop();
  server.join();
  std::system(("rm -rf " + d).c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
}


// Client options for a test; empty means unset.
Options opts(std::string extraCA, std::string systemCA = "", std::chrono::milliseconds stall = {},
             std::chrono::milliseconds headers = {}) {
  Options o;
  o.extraCA = std::move(extraCA);
  o.systemCA = std::move(systemCA);
  o.stallLimit = stall;
  o.headerLimit = headers;
  return o;
}

// A scratch folder for one test.
struct TempDir {
  std::string path;
  TempDir() {
    char d[] = "/tmp/httpc-XXXXXX";
    path = mkdtemp(d);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(Client, StreamsABodyAndAsksWithHeadWithoutAskingForCompression) {
  // Declared before the server, so the folder is removed only after the server has been destroyed.
  TempDir d;
  testing::PlaceServer srv(d.path);
  // 300000 letters and "end" make the 300003 bytes that both the announced length and the received
  // body are checked against.
  srv.routes({{"geonames /f", {{"body", std::string(300000, 'a') + "end"}}}});
  Client c(opts(srv.ca()));
  std::string got;
  int statusSeen = 0;
  auto r = c.stream({"GET", srv.url("geonames", "/f"), "", {{"User-Agent", "T"}}, 0ms},
                    [&](const Reply& h) {
                      statusSeen = h.status;
                      EXPECT_EQ(h.contentLength(), 300003);
                      return okStatus();
                    },
                    [&](std::string_view b) {
                      got.append(b);
                      return okStatus();
                    });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(statusSeen, 200);
  EXPECT_EQ(got.size(), 300003u);
  EXPECT_TRUE(r->body.empty());
  auto h = c.send({"HEAD", srv.url("geonames", "/f"), "", {}});
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->contentLength(), 300003);
  auto nf = c.send({"GET", srv.url("geonames", "/nothing"), "", {}});
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(nf->statusLine(), "404 Not Found");
  auto log = srv.log();
  // The streamed GET, the HEAD and the 404; the request stopped by its sink comes after the log is
  // read.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"].value("User-Agent", ""), "T");
  EXPECT_EQ(log[1]["method"], "HEAD");
  for (auto& e : log) EXPECT_FALSE(e["headers"].contains("Accept-Encoding")) << e.dump();
  // A sink's error ends the request with it.
  auto stopped = c.stream({"GET", srv.url("geonames", "/f"), "", {}}, nullptr,
                          [](std::string_view) { return Status(Error("disk full")); });
  ASSERT_FALSE(stopped.ok());
  // Exactly the sink's words: an error from a callback comes back without the method and address
  // in front.
  EXPECT_EQ(stopped.error().message(), "disk full");
}

TEST(Client, RedirectsAreOfferedResolvedAndCanBeRefused) {
  TempDir d;
  testing::PlaceServer srv(d.path);
  std::string other = srv.url("geofabrik", "/end");
  // The first redirect is relative and has a query: from /a it leads to /b?x=1. The second is
  // absolute and changes the host, and the last route gives the body checked below.
  srv.routes({{"geonames /a", {{"status", 302}, {"location", "b?x=1"}}},
              {"geonames /b?x=1", {{"status", 301}, {"location", other}}},
              {"geofabrik /end", {{"body", "done"}}}});
  std::vector<std::pair<std::string, int>> seen;
  Options o = opts(srv.ca());
  o.onRedirect = [&](const std::string& next, int made) {
    seen.emplace_back(next, made);
    return okStatus();
  };
  // Client takes the options by value, so the hook in o can be replaced below for another client.
  auto r = Client(o).send({"GET", srv.url("geonames", "/a"), "", {}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "done");
  ASSERT_EQ(seen.size(), 2u);
  // made counts the requests already sent: 1 when /a has answered, 2 when /b has.
  EXPECT_EQ(seen[0], std::make_pair(srv.url("geonames", "/b?x=1"), 1));
  EXPECT_EQ(seen[1], std::make_pair(other, 2));
  o.onRedirect = [](const std::string&, int) { return Status(Error("no way")); };
  r = Client(o).send({"GET", srv.url("geonames", "/a"), "", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no way");
  // Without a hook a redirect is an answer like any other.
  r = Client(opts(srv.ca())).send({"GET", srv.url("geonames", "/a"), "", {}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
}

TEST(Client, ABodyThatStopsFailsAfterTheStallLimitAndHeadersHaveTheirOwnLimit) {
  TempDir d;
  testing::PlaceServer srv(d.path);
  srv.routes({{"geonames /half", {{"bytes", 200000}, {"stall", 100000}}}});
  Client c(opts(srv.ca(), "", 1500ms));
  size_t got = 0;
  auto t0 = std::chrono::steady_clock::now();
  auto r = c.stream({"GET", srv.url("geonames", "/half"), "", {}, 0ms}, nullptr, [&](std::string_view b) {
    got += b.size();
    return okStatus();
  });
  ASSERT_FALSE(r.ok());
  // Only a lower bound: curl runs the progress check at intervals, so the stall may be noticed
  // some time after the 1500 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  // What came before the stall has reached the sink although the request fails, so a caller has to
  // expect a partial body.
  EXPECT_EQ(got, 100000u);
  EXPECT_EQ(r.error().message(),
            srv.url("geonames", "/half") + ": the download stalled (nothing received for 1500 ms)");

  Peer p;
  r = Client(opts("", "", {}, 400ms)).send({"GET", p.url("/hang"), "", {}, 0ms});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("no answer within"), std::string::npos) << r.error().message();
}

TEST(Client, AnExtraCAIsTrustedBesidesTheSystemsAndProxiesComeFromTheEnvironment) {
  TempDir d1, d2;
  testing::PlaceServer a(d1.path), b(d2.path);
  a.routes({{"* *", {{"body", "a"}}}});
  b.routes({{"* *", {{"body", "b"}}}});
  auto r = Client().send({"GET", a.url("geonames", "/x"), "", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  // b's CA stands in for the system's bundle: with a's CA added, both verify.
  Client both(opts(a.ca(), b.ca()));
  r = both.send({"GET", a.url("geonames", "/x"), "", {}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "a");
  r = both.send({"GET", b.url("geonames", "/x"), "", {}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "b");
  // The same request without a's CA fails, which shows that the extra file made the difference
  // above.
  r = Client(opts("", b.ca())).send({"GET", a.url("geonames", "/x"), "", {}});
  EXPECT_FALSE(r.ok());

  // The variable holds for the whole process, so it is removed right after the request, before an
  // ASSERT could leave the test early.
  setenv("https_proxy", a.proxy().c_str(), 1);
  r = both.send({"GET", b.url("geonames", "/via"), "", {}});
  unsetenv("https_proxy");
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto log = a.log();
  ASSERT_FALSE(log.empty());
  // A CONNECT in a's log with b's host as its path shows that the request for b went through a.
  EXPECT_EQ(log.back()["method"], "CONNECT");
  EXPECT_EQ(log.back()["path"], b.host("geonames"));
}

}  // namespace
}  // namespace brindlex::httpc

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
  httpd::Server srv;
  Peer() {
    auto l = srv.listen("127.0.0.1:0", [this](const httpd::Request& r, httpd::Response& w) {
      if (r.path() == "/hang") {
        {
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
  std::thread server([&] {
    (void)runProgram({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert", d + "/c.pem", "-key",
                      d + "/k.pem", "-www", "-quiet"},
                     Context::withStop(stop.get_token()).timeout(60s));
  });
  // The server listens once a plain connection gets through.
  for (int i = 0; i < 400; i++) {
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

}  // namespace
}  // namespace brindlex::httpc

// Clients that never sign in and never finish a request: the real program
// keeps its memory, keeps answering, and lets go of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kCode = "24680";

// A connection that sends what it is given and reads whatever comes back.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Sends as much of data as the connection takes now; a server that has
  // closed or does not read takes less.
  void offer(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;
      data.remove_prefix(size_t(n));
    }
  }
  // Sends up to n bytes, waiting while the connection takes them; stops when
  // the server closes it (or by the deadline, when it neither reads nor closes).
  void push(size_t n, std::chrono::steady_clock::time_point deadline) {
    std::string block(1 << 20, ' ');
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLOUT, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 || (p.revents & (POLLERR | POLLHUP))) return;
      ssize_t sent = ::send(fd_, block.data(), std::min(n, block.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return;
      n -= size_t(sent);
    }
  }
  // Reads until the server closes; false when it has not by the deadline.
  bool closedBy(std::chrono::steady_clock::time_point deadline) {
    char b[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;  // end, or reset after an unread body
      if (got_.size() < 4096) got_.append(b, size_t(n));
    }
  }
  const std::string& got() const { return got_; }

 private:
  int fd_ = -1;
  std::string got_;
};

long rssKB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string head(const std::string& path, size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST(Exhaustion, StalledUnsignedClientsCostNothingAndAreLetGo) {
  TempDir cfg, photos;
  std::ofstream(photos.path() + "/a.jpg") << "x";
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
  // The header limit (and so a stalled body's) in a test build; 10 s elsewhere.
  env["BRINDLEX_TEST_HTTP_TIMEOUT_MS"] = "1000";
  Program p({"-no-browser", "-keep-running", "-code", kCode, photos.path()}, env);
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  std::string state = url + "api/state?code=" + kCode;
  ASSERT_EQ(http("GET", state).status, 200) << p.err();
  long idle = rssKB(p.pid());
  ASSERT_GT(idle, 0);

  // 50 connections announce 60 MB and send a little of it: half to a path
  // that needs the code (refused on the head), half to one that does not
  // (read, then stalled).
  std::string some(256 << 10, ' ');
  std::vector<std::unique_ptr<Conn>> refused, stalled;
  for (int i = 0; i < 50; i++) {
    auto c = std::make_unique<Conn>(port);
    ASSERT_TRUE(c->ok()) << i;
    c->offer(head(i % 2 ? "/api/action" : "/api/ping", 60000000));
    c->offer(some);
    (i % 2 ? refused : stalled).push_back(std::move(c));
  }
  // The refused ones go on sending their 60 MB: nothing reads it, and the
  // program closes them after its answer.
  for (auto& c : refused) c->push(60000000 - some.size(), std::chrono::steady_clock::now() + 30s);
  // The program answers a signed-in request meanwhile, without growing.
  auto r = http("GET", state);
  EXPECT_EQ(r.status, 200) << r.body;
  long during = rssKB(p.pid());
  EXPECT_LT(during - idle, 100 * 1024) << "idle " << idle << " kB, with the stalled clients " << during << " kB";

  auto deadline = std::chrono::steady_clock::now() + 120s;
  for (auto& c : refused) {
    EXPECT_TRUE(c->closedBy(deadline));
    EXPECT_EQ(c->got().rfind("HTTP/1.1 401", 0), 0u) << c->got().substr(0, 100);
  }
  for (auto& c : stalled) EXPECT_TRUE(c->closedBy(deadline));

  // 100 connections that send their head and one byte of the body.
  std::vector<std::unique_ptr<Conn>> oneByte;
  for (int i = 0; i < 100; i++) {
    auto c = std::make_unique<Conn>(port);
    ASSERT_TRUE(c->ok()) << i;
    c->offer(head(i % 2 ? "/api/view" : "/api/bye", 1000) + "{");
    oneByte.push_back(std::move(c));
  }
  EXPECT_EQ(http("GET", state).status, 200);
  deadline = std::chrono::steady_clock::now() + 120s;
  int open = 0;
  for (auto& c : oneByte) open += !c->closedBy(deadline);
  EXPECT_EQ(open, 0);
  EXPECT_TRUE(p.running());
}

// The routes open to everyone take no large body from one who has not signed
// in: whole 60 MB bodies sent to them are not held.
TEST(Exhaustion, OpenRoutesHoldNoLargeUnsignedBody) {
  TempDir cfg, photos;
  std::ofstream(photos.path() + "/a.jpg") << "x";
  Program p({"-no-browser", "-keep-running", "-code", kCode, photos.path()}, {{"XDG_CONFIG_HOME", cfg.path()}});
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  long idle = rssKB(p.pid());
  ASSERT_GT(idle, 0);

  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 20; i++) {
    auto c = std::make_unique<Conn>(port);
    ASSERT_TRUE(c->ok()) << i;
    std::string h = head(i % 2 ? "/api/ping" : "/api/bye", 60000000);
    h.insert(h.size() - 2, "X-BD-Client: t\r\n");
    c->offer(h);
    conns.push_back(std::move(c));
  }
  for (auto& c : conns) c->push(60000000, std::chrono::steady_clock::now() + 30s);
  long during = rssKB(p.pid());
  EXPECT_LT(during - idle, 100 * 1024) << "idle " << idle << " kB, after the bodies " << during << " kB";
  auto deadline = std::chrono::steady_clock::now() + 120s;
  for (auto& c : conns) EXPECT_TRUE(c->closedBy(deadline));
  // A signed-in tab still sends its bodies.
  auto r = http("POST", url + "api/view?code=" + kCode, {"Content-Type: application/json"}, "{\"state\":{}}");
  EXPECT_NE(r.status, 413) << r.body;
  EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace brindlex::e2e

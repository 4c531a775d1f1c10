// Ways into the program that a local process or a hostile page would try,
// each against the real program over HTTP and each refused. One row per way
// in; a row gets a program of its own, so rows never see each other's traces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>

#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "24680", kWrong = "13579";

struct Raw {
  int status = 0;
  std::string head, body;
};

// Sends bytes exactly as given (a NUL included) from a chosen loopback
// source address and reads the reply to the end.
Raw sendRaw(int port, const std::string& bytes, const std::string& from = "127.0.0.1") {
  Raw out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(uint16_t(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return out;
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  ::close(fd);
  auto end = got.find("\r\n\r\n");
  if (got.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return out;
  out.status = std::atoi(got.c_str() + 9);
  out.head = got.substr(0, end);
  out.body = got.substr(end + 4);
  return out;
}

// A program on a photo folder of its own, and a signed-in cookie for it.
struct Target {
  TempDir cfg, photos;
  std::unique_ptr<Program> p;
  std::string url, cookie;
  int port = 0;

  explicit Target(std::vector<std::string> extra = {}) {
    put("a.jpg", "not really a picture");
    put("notes.txt", "private notes");
    put("secret.txt", "private secret");
    std::vector<std::string> args = {"-no-browser", "-code", kCode};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(photos.path());
    p = std::make_unique<Program>(args, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", cfg.path()}});
    url = waitForURL(*p);
    if (url.empty()) return;
    port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
    Raw in = sendRaw(port, post("/api/login", "{\"code\":\"" + kCode + "\"}", false));
    auto at = in.head.find("Set-Cookie: ");
    if (at != std::string::npos) cookie = in.head.substr(at + 12, in.head.find(';', at) - at - 12);
  }
  ~Target() {
    p->signal(SIGTERM);
    p->wait();
  }
  void put(const std::string& name, const std::string& data) { std::ofstream(photos.path() + "/" + name) << data; }

  std::string head(const std::string& method, const std::string& target, bool signedIn) const {
    std::string h = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
    if (signedIn) h += "Cookie: " + cookie + "\r\n";
    return h;
  }
  std::string get(const std::string& target, bool signedIn = true) const { return head("GET", target, signedIn) + "\r\n"; }
  std::string post(const std::string& target, const std::string& json, bool signedIn = true) const {
    return head("POST", target, signedIn) + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
  }
  Raw send(const std::string& bytes, const std::string& from = "127.0.0.1") const { return sendRaw(port, bytes, from); }
};

struct WayIn {
  const char* name;
  std::vector<std::string> flags;  // the program's flags for this row
  std::function<void(Target&)> tryIt;  // tries the way in and checks that it was refused
};

const std::vector<WayIn>& waysIn() {
  static const std::vector<WayIn> rows = {
      {"wrong codes from rotating loopback sources", {"-keep-running"},
       [](Target& t) {
         // Every address of 127.0.0.0/8 reaches the program; five wrong codes in all lock them all out.
         for (int i = 0; i < 5; i++) {
           Raw r = t.send(t.post("/api/login", "{\"code\":\"" + kWrong + "\"}", false), "127.0.0." + std::to_string(2 + i));
           EXPECT_EQ(r.status, 401) << i;
           EXPECT_EQ(r.body, "{\"error\":\"wrong code\",\"auth\":true}\n") << i;
         }
         Raw right = t.send(t.post("/api/login", "{\"code\":\"" + kCode + "\"}", false), "127.0.0.7");
         EXPECT_EQ(right.status, 401);
         EXPECT_NE(right.body.find("too many wrong codes; try again after "), std::string::npos) << right.body;
         EXPECT_EQ(t.send(t.get("/api/state?code=" + kCode, false), "127.0.0.8").status, 401);
         EXPECT_EQ(t.send(t.get("/api/state?code=" + kCode, false), "127.0.0.1").status, 401);
         EXPECT_TRUE(t.p->waitForErr("Security: 5 wrong codes from 127.0.0.6; locked out until ")) << t.p->err();
         // A tab that signed in before keeps working.
         EXPECT_EQ(t.send(t.get("/api/state"), "127.0.0.9").status, 200);
       }},
      {"a NUL in a picture's path", {"-keep-running"},
       [](Target& t) {
         for (const std::string& target : std::vector<std::string>{"/img/notes.txt%00.jpg", "/img/notes.txt%00.jpg?s=thumb",
                                    "/img/notes.txt%00.jpg?s=preview", "/img/a.jpg?d=%00",
                                    std::string("/img/notes.txt") + '\0' + ".jpg?s=thumb"}) {
           Raw r = t.send(t.get(target));
           EXPECT_EQ(r.status, 400) << target;
           EXPECT_EQ(r.body.find("private notes"), std::string::npos) << target;
         }
       }},
      {"a NUL in the name of /api/exif", {"-keep-running"},
       [](Target& t) {
         for (const std::string& target : std::vector<std::string>{"/api/exif?f=secret.txt%00.jpg", std::string("/api/exif?f=secret.txt") + '\0' + ".jpg"}) {
           Raw r = t.send(t.get(target));
           EXPECT_EQ(r.status, 400) << target;
           EXPECT_EQ(r.body.find("secret.txt ("), std::string::npos) << r.body;
         }
       }},
      {"a NUL in a folder opened through /api/open", {"-keep-running"},
       [](Target& t) {
         std::string dir = t.photos.path();
         for (const std::string& body : std::vector<std::string>{"{\"inputs\":[\"" + dir + "\\u0000/phantom\"]}", "{\"Dir\":\"" + dir + "\\u0000;" + dir + "\"}",
                                  "{\"inputs\":[\"" + dir + "\"],\"output\":\"" + dir + "/out\\u0000x\"}",
                                  "{\"inputs\":[\"" + dir + "\"],\"new\":true,\"event\":\"" + dir + "\\u0000\"}"}) {
           Raw r = t.send(t.post("/api/open", body));
           EXPECT_EQ(r.status, 400) << body;
           EXPECT_EQ(r.body, "{\"error\":\"names and paths cannot hold a NUL byte\"}\n") << body;
         }
         // The folder opened at start is still the only one, with its one photo.
         Raw state = t.send(t.get("/api/state"));
         EXPECT_NE(state.body.find("\"dirs\":[\"" + dir + "\"]"), std::string::npos) << state.body.substr(0, 300);
         EXPECT_EQ(state.body.find("phantom"), std::string::npos);
         std::string sessions = t.send(t.get("/api/sessions")).body;
         auto first = sessions.find("\"id\":");
         EXPECT_NE(first, std::string::npos) << sessions;
         EXPECT_EQ(sessions.find("\"id\":", first + 1), std::string::npos) << "no session was made: " << sessions;
       }},
      {"a goodbye without signing in", {},
       [](Target& t) {
         // A control run that gets a signed-in goodbye shows when the idle exit would have come.
         Target control;
         ASSERT_FALSE(control.cookie.empty()) << control.p->err();
         Raw unsigned_ = t.send(t.head("POST", "/api/bye", false) + "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nbye");
         EXPECT_EQ(unsigned_.status, 204);
         EXPECT_EQ(control.send(control.head("POST", "/api/bye", true) + "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nbye").status, 204);
         EXPECT_EQ(control.p->wait(std::chrono::seconds(20)), 0) << control.p->err();
         EXPECT_FALSE(t.p->waitForErr("Exiting:", std::chrono::milliseconds(1500))) << t.p->err();
         EXPECT_TRUE(t.p->running());
         EXPECT_EQ(t.p->err().find("Browser tab closing"), std::string::npos);
         EXPECT_EQ(t.send(t.get("/api/state")).status, 200);
       }},
  };
  return rows;
}

TEST(WaysIn, EachIsRefused) {
  for (const WayIn& w : waysIn()) {
    SCOPED_TRACE(w.name);
    Target t(w.flags);
    ASSERT_FALSE(t.url.empty()) << t.p->err();
    ASSERT_FALSE(t.cookie.empty()) << "signing in at start failed";
    w.tryIt(t);
  }
}

}  // namespace
}  // namespace brindlex::e2e

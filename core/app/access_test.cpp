/*
 * Tests the guard in front of the web interface at two levels: the free functions and the access
 * class called directly, and the complete handler that server::routes() returns. The direct tests
 * pass requests from req() to hostOK, clientAddr and access::login, and move time by changing a
 * local variable the injected clock reads. The handler tests go through GuardTest::send, so they
 * also pin the order of the checks and the exact refusal texts. To be signed in there, a test
 * calls login on the server's own access object and copies the cookie it set into the next
 * request.
 */
#include "core/app/access.h"

#include <gtest/gtest.h>

#include "core/app/app_test_util.h"
#include "core/app/server.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

// Fills in what these tests vary: the peer address, the Host header and the target. The result of
// setTarget is dropped, so pass a well-formed target; apptest::request is the helper that checks
// it.
httpd::Request req(std::string remote, std::string host, std::string target = "/api/state") {
  httpd::Request r;
  r.setRemoteAddr(std::move(remote));
  r.mutableHeaders().set("Host", host);
  (void)r.setTarget(std::move(target));
  return r;
}

TEST(Guard, HostCheck) {
  struct Case {
    const char *remote, *host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:5000", "localhost:4749", true},
      {"127.0.0.1:5000", "LOCALHOST:4749", true},
      {"127.0.0.1:5000", "127.0.0.1:4749", true},
      {"127.0.0.1:5000", "[::1]:4749", true},
      {"127.0.0.1:5000", "evil.example:4749", false},
      {"127.0.0.1:5000", "evil.example", false},
      {"[::ffff:127.0.0.1]:5000", "evil.example:4749", false},  // mapped loopback is loopback
      {"[::1]:5000", "rebind.example", false},
      {"192.168.1.9:5000", "evil.example:4749", true},  // other machines pass this step
      {"[::ffff:192.168.1.9]:5000", "anything", true},
  };
  for (auto& c : cases) EXPECT_EQ(hostOK(req(c.remote, c.host)), c.ok) << c.remote << " " << c.host;
}

// Paths below /api/ and /img/ need the code, except login, ping and bye. The slash counts:
// "/img/x" is guarded while "/img" is not. The cookie name takes the port from Host because
// browsers do not keep cookies apart by port, so two servers on one machine would otherwise
// overwrite each other's login.
TEST(Guard, NeedsAuthAndCookieName) {
  EXPECT_FALSE(needsAuth("/api/login"));
  EXPECT_FALSE(needsAuth("/api/ping"));
  EXPECT_FALSE(needsAuth("/api/bye"));
  EXPECT_TRUE(needsAuth("/api/state"));
  EXPECT_TRUE(needsAuth("/api/"));
  EXPECT_TRUE(needsAuth("/img/x"));
  EXPECT_FALSE(needsAuth("/img"));
  EXPECT_FALSE(needsAuth("/index.html"));
  EXPECT_EQ(cookieName(req("127.0.0.1:1", "localhost:4750")), "bd_auth_4750");
  EXPECT_EQ(cookieName(req("127.0.0.1:1", "localhost")), "bd_auth");
  // The code is random, so the range is sampled 200 times. 10000 to 99999 means exactly five
  // digits and no leading zero.
  for (int i = 0; i < 200; i++) {
    int c = std::stoi(newCode());
    ASSERT_GE(c, 10000);
    ASSERT_LE(c, 99999);
  }
}

// Walks one address through the counting window and the lockout on a clock that moves only when
// the test moves it, with a second address as the control.
TEST(Login, WindowsAndLockout) {
  using namespace std::chrono;
  access a("12345");
  auto now = access::Clock::now();
  // The lambda captures now by reference, so each later "now +=" is what login sees as the current
  // time.
  a.setClockForTest([&] { return now; });
  auto r = req("10.0.0.7:1", "10.0.0.1:4749");
  auto other = req("10.0.0.8:1", "10.0.0.1:4749");
  httpd::Response w;
  // The blanks around the code are deliberate: a code pasted with spaces must still be accepted.
  EXPECT_TRUE(a.login(w, r, " 12345 ").ok());
  EXPECT_NE(w.header("Set-Cookie").find("bd_auth_4749="), std::string::npos);
  EXPECT_NE(w.header("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
  // Four wrong, eleven minutes pass, a fifth: no lockout.
  for (int i = 0; i < 4; i++) EXPECT_EQ(a.login(w, r, "00000").error().message(), "wrong code");
  // Eleven minutes put the first four misses outside the ten-minute window, so the next miss does
  // not complete a set of five.
  now += minutes(11);
  // This message alone does not prove there is no lockout, because the miss that triggers one is
  // answered with "wrong code" too. The right code being accepted on the next line is the proof.
  EXPECT_EQ(a.login(w, r, "00000").error().message(), "wrong code");
  EXPECT_TRUE(a.login(w, r, "12345").ok());
  // Five within ten minutes: locked out, the right code refused too; another address is not.
  for (int i = 0; i < 5; i++) (void)a.login(w, r, "11111");
  auto locked = a.login(w, r, "12345");
  ASSERT_FALSE(locked.ok());
  // rfind(text, 0) == 0 means "starts with". The message ends in a clock time, so only its fixed
  // part is compared.
  EXPECT_EQ(locked.error().message().rfind("too many wrong codes; try again after ", 0), 0u);
  EXPECT_TRUE(a.login(w, other, "12345").ok());
  // The clock has stood still since the fifth miss, so one second over ten minutes is just past
  // the end of the lock.
  now += minutes(10) + seconds(1);
  EXPECT_TRUE(a.login(w, r, "12345").ok());
}

// The five sources differ only in their last group and so share the /64 2001:db8:1:2::. A sixth
// address in it is refused even with the right code, while 2001:db8:1:3::1 lies in the next /64
// and has no misses.
TEST(Login, IPv6CountedPerSlash64AndMappedUnmapped) {
  access a("12345");
  httpd::Response w;
  // Rotating through one /64 does not give more guesses.
  for (int i = 0; i < 5; i++) {
    auto r = req("[2001:db8:1:2::" + std::to_string(i + 1) + "]:1", "h");
    (void)a.login(w, r, "00000");
  }
  EXPECT_FALSE(a.login(w, req("[2001:db8:1:2::99]:1", "h"), "12345").ok());
  EXPECT_TRUE(a.login(w, req("[2001:db8:1:3::1]:1", "h"), "12345").ok());
  // The first four groups are kept and the rest dropped: 2001:db8:1:2:aaaa::1 becomes
  // 2001:db8:1:2::/64.
  EXPECT_EQ(failureKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
  EXPECT_EQ(clientAddr(req("[::ffff:192.168.1.9]:5", "h")), "192.168.1.9");
}

TEST(Login, EveryLoopbackSourceSharesOneRecord) {
  struct Case {
    const char* addr;
    const char* key;
  } keys[] = {
      {"127.0.0.1", "loopback"},       {"127.0.0.2", "loopback"}, {"127.255.3.4", "loopback"},
      {"::1", "loopback"},             {"::ffff:127.0.0.9", "loopback"}, {"0:0:0:0:0:0:0:1", "loopback"},
      {"128.0.0.1", "128.0.0.1"},      {"10.0.0.7", "10.0.0.7"},  {"::2", "::/64"},
  };
  for (auto& c : keys) EXPECT_EQ(failureKey(c.addr), c.key) << c.addr;

  access a("12345");
  httpd::Response w;
  std::string log;
  logCaptureForTest(&log);
  // Five wrong codes, each from another local source, lock every local source out.
  const char* sources[] = {"127.0.0.2:1", "127.0.0.3:1", "127.1.2.3:1", "[::1]:1", "[::ffff:127.0.0.5]:1"};
  // All five get the ordinary reply, the fifth included; the lock it sets shows from the next
  // attempt on.
  for (const char* src : sources) EXPECT_EQ(a.login(w, req(src, "localhost:4749"), "00000").error().message(), "wrong code");
  for (const char* src : {"127.0.0.1:9", "127.9.9.9:9", "[::1]:9"}) {
    auto r = a.login(w, req(src, "localhost:4749"), "12345");
    ASSERT_FALSE(r.ok()) << src;
    EXPECT_EQ(r.error().message().rfind("too many wrong codes; try again after ", 0), 0u) << src;
  }
  logCaptureForTest(nullptr);
  // The log names the address the fifth came from.
  EXPECT_NE(log.find("Security: 5 wrong codes from 127.0.0.5; locked out until "), std::string::npos) << log;
  // Another machine keeps its own count.
  EXPECT_TRUE(a.login(w, req("192.168.1.9:1", "10.0.0.1:4749"), "12345").ok());
}

// A ticket goes through login in place of the code. The first use consumes it, so the same string
// fails the second time, although no time has passed and the peer is the same.
TEST(Login, TicketWorksOnceWithinAMinute) {
  access a("12345");
  auto now = access::Clock::now();
  a.setClockForTest([&] { return now; });
  httpd::Response w;
  auto r = req("127.0.0.1:1", "localhost:4749");
  std::string t = a.issueTicket();
  EXPECT_TRUE(a.login(w, r, t).ok());
  EXPECT_FALSE(a.login(w, r, t).ok());
  std::string late = a.issueTicket();
  // The ticket lives for a minute and the clock is moved 61 seconds, so this one fails from age,
  // never having been used.
  now += std::chrono::seconds(61);
  EXPECT_FALSE(a.login(w, r, late).ok());
}

TEST(Listeners, BindAddr) {
  struct Case {
    const char* spec;
    const char* addr;
    bool loopback;
    const char* err;
  } cases[] = {
      {"7777", ":7777", false, ""},
      {"localhost:7777", "127.0.0.1:7777", true, ""},
      {"LOCALHOST:7777", "127.0.0.1:7777", true, ""},
      {"[::1]:7777", "[::1]:7777", true, ""},
      {"192.168.1.5:7777", "192.168.1.5:7777", false, ""},
      {"127.0.0.2:7777", "127.0.0.2:7777", false, ""},
      {" *:80 ", ":80", false, ""},
      {"[fe80::1]:80", "[fe80::1]:80", false, ""},
      {"host.lan:7777", "", false,
       "--listen \"host.lan:7777\": \"host.lan\" isn't an IP address (use localhost, an IP, or nothing for all)"},
      {":0", "", false, "--listen \":0\": bad port"},
      {":65536", "", false, "--listen \":65536\": bad port"},
      {"a:b:c", "", false, "--listen \"a:b:c\": want host:port, :port or localhost:port"},
  };
  for (auto& c : cases) {
    auto b = bindAddr(c.spec);
    // A non-empty err column marks a row that must fail, and the whole message is compared, since
    // it quotes the user's argument back.
    if (*c.err) {
      ASSERT_FALSE(b.ok()) << c.spec;
      EXPECT_EQ(b.error().message(), c.err);
    } else {
      ASSERT_TRUE(b.ok()) << c.spec << ": " << b.error().message();
      EXPECT_EQ(b->addr, c.addr);
      EXPECT_EQ(b->loopback, c.loopback) << c.spec;
    }
  }
}

TEST(Listeners, UrlsSorted) {
  access a("12345");
  a.addAddr("127.0.0.1:4749");
  a.addAddr("192.168.7.7:80");
  a.addAddr("[2001:db8::1]:81");
  auto u = a.urls();
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], "http://192.168.7.7:80/");
  EXPECT_EQ(u[1], "http://[2001:db8::1]:81/");
  EXPECT_EQ(u[2], "http://localhost:4749/");
}

// The guard itself, through the handler a listener gets: a request that
// passes reaches /api/ping (204); the others are refused before any route.
class GuardTest : public apptest::ServerTest {
 protected:
  // The base SetUp creates srv, so it has to run first. The known code is installed before
  // routes() is called, so the handler is built on a server that already has it.
  void SetUp() override {
    ServerTest::SetUp();
    srv->acc = std::make_unique<access>("12345");
    handler = srv->routes();
  }
  struct Out {
    int status;
    std::string body;
  };
  // Gives the request the listener's local address, as a real connection would have. Host rows
  // with no port, or with no Host text, still expect port 4749 in the refusal. The request is
  // taken by value, so the caller's copy stays as it was.
  Out send(httpd::Request r) {
    r.setLocalAddr("127.0.0.1:4749");
    httpd::Response w;
    handler(r, w);
    return {w.status(), w.body()};
  }
  httpd::Handler handler;
};

TEST_F(GuardTest, HostAndOriginRows) {
  const std::string useLocal = "use http://localhost:4749/\n", cross = "cross-site request refused\n";
  struct Case {
    const char *remote, *host, *origin;  // origin nullptr: no Origin header
    int status;
    std::string body;
  } cases[] = {
      {"127.0.0.1:5000", "localhost:4749", nullptr, 204, ""},
      {"127.0.0.1:5000", "LocalHost:4749", nullptr, 204, ""},
      {"127.0.0.1:5000", "localhost", nullptr, 204, ""},
      // The host check looks at the name, not the port.
      {"127.0.0.1:5000", "localhost:9999", nullptr, 204, ""},
      {"127.0.0.1:5000", "[::1]:4749", nullptr, 204, ""},
      {"127.0.0.1:5000", "[2001:db8::7]:4749", nullptr, 204, ""},
      {"127.0.0.1:5000", "127.0.0.1:4749", nullptr, 204, ""},
      {"[::1]:5000", "[::1]", nullptr, 204, ""},
      // Look-alikes of localhost or of an address are names an attacker's DNS answers.
      {"127.0.0.1:5000", "localhost.evil.example", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "localhost.evil.example:4749", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "localhostx:4749", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "evil.localhost:4749", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "127.0.0.1.evil.example:4749", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "[::1.evil.example]:4749", nullptr, 403, useLocal},
      {"127.0.0.1:5000", "", nullptr, 403, useLocal},
      {"[::ffff:127.0.0.2]:5000", "localhost.evil.example:4749", nullptr, 403, useLocal},
      // Origin: scheme, host and port must be this listener's.
      {"127.0.0.1:5000", "localhost:4749", "http://localhost:4749", 204, ""},
      {"127.0.0.1:5000", "localhost:4749", "HTTP://localhost:4749", 204, ""},
      {"127.0.0.1:5000", "localhost:4749", "http://localhost:4750", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://localhost", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://localhost:80", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "https://localhost:4749", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "ws://localhost:4749", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://localhost:4749.evil.example", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://evil.localhost:4749", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://localhost.evil.example:4749", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "http://127.0.0.1:4749", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "null", 403, cross},
      {"127.0.0.1:5000", "localhost:4749", "", 403, cross},
      {"127.0.0.1:5000", "localhost:9999", "http://localhost:4749", 403, cross},
      {"127.0.0.1:5000", "[::1]:4749", "http://[::1]:4749", 204, ""},
      {"127.0.0.1:5000", "[::1]:4749", "http://[::1]:4750", 403, cross},
      // Another machine passes the host check but not a foreign origin.
      {"192.168.1.9:5000", "192.168.1.2:4749", "http://192.168.1.2:4749", 204, ""},
      {"192.168.1.9:5000", "192.168.1.2:4749", "http://192.168.1.2:4750", 403, cross},
  };
  for (auto& c : cases) {
    auto r = apptest::request("GET", "/api/ping");
    r.setRemoteAddr(c.remote);
    r.mutableHeaders().set("Host", c.host);
    // A missing Origin passes but an empty one is refused, so nullptr and "" must stay different
    // in the table.
    if (c.origin) r.mutableHeaders().set("Origin", c.origin);
    auto out = send(r);
    EXPECT_EQ(out.status, c.status) << c.remote << " Host " << c.host << " Origin " << (c.origin ? c.origin : "-");
    EXPECT_EQ(out.body, c.body) << c.host;
  }
}

// Shows where the NUL check stands. On guarded paths a missing login is answered first, with 401;
// on open paths such as /api/ping the NUL is refused with 400 without any login. "%2500" is
// decoded once, to the three characters "%00", so that request gets through to the handler and
// ends as a plain 404.
TEST_F(GuardTest, NulInAPathOrNameIsRefused) {
  const std::string refused = std::string(kNulRefused) + "\n";
  struct Case {
    std::string target;
    bool signedIn;
    int status;
  } cases[] = {
      {"/img/notes.txt%00.jpg?s=thumb", true, 400},
      {"/img/a.jpg?d=Good%00x", true, 400},
      {"/api/exif?f=secret.txt%00.jpg", true, 400},
      {"/api/browse?path=/etc%00/x", true, 400},
      {"/api/state?x%00y=1", true, 400},
      {"/index%00.html", false, 400},
      {"/api/ping?f=%00", false, 400},
      // The code is asked for first, as for any other request.
      {"/api/exif?f=secret.txt%00.jpg", false, 401},
      {"/api/exif?f=a%2500.jpg", true, 404},  // an escaped percent sign is no NUL
  };
  for (auto& c : cases) {
    auto r = apptest::request("GET", c.target);
    // Host is set before the login below because the cookie's name is made from its port; a login
    // without it would hand out a cookie under another name.
    r.mutableHeaders().set("Host", "localhost:4749");
    if (c.signedIn) {
      httpd::Response lw;
      ASSERT_TRUE(srv->acc->login(lw, r, "12345").ok());
      std::string cookie = lw.header("Set-Cookie");
      // Set-Cookie holds name=token followed by attributes. A browser sends back only the part
      // before the first semicolon, so only that is copied.
      r.mutableHeaders().set("Cookie", cookie.substr(0, cookie.find(';')));
    }
    auto out = send(r);
    EXPECT_EQ(out.status, c.status) << c.target;
    if (c.status == 400) {
      EXPECT_EQ(out.body, refused) << c.target;
    }
  }
}

TEST(Nul, JsonTextsHoldingANul) {
  struct Case {
    std::string json;
    bool nul;
  } cases[] = {
      {R"({"inputs":["/tmp/a\u0000/b"]})", true},
      {R"({"a\u0000":1})", true},
      {std::string("{\"a\":\"x") + '\0' + "\"}", true},
      {R"({"stem":"\\u0000"})", false},  // an escaped backslash, then text
      {R"({"stem":"\\\u0000"})", true},
      {R"({"stem":"\u00000"})", true},
      {R"({"stem":"\u0001\u1000"})", false},
      {R"({"inputs":["/tmp/a"]})", false},
      {R"(["\u00)", false},
  };
  for (auto& c : cases) EXPECT_EQ(jsonHoldsNul(c.json), c.nul) << c.json;
}

// Every goodbye is answered with 204, so the status cannot tell whether it counted. The test looks
// at its effects instead: the exit reason and the log line.
TEST_F(GuardTest, OnlyASignedInGoodbyeCounts) {
  auto bye = [&](bool signedIn) {
    auto r = apptest::request("POST", "/api/bye", "bye", {{"Host", "localhost:4749"}, {"Content-Type", "text/plain"}});
    if (signedIn) {
      httpd::Response lw;
      EXPECT_TRUE(srv->acc->login(lw, r, "12345").ok());
      std::string cookie = lw.header("Set-Cookie");
      r.mutableHeaders().set("Cookie", cookie.substr(0, cookie.find(';')));
    }
    return send(r).status;
  };
  // exitReason takes the time as an argument, so the test asks about a moment ten seconds ahead
  // instead of waiting for it.
  auto later = [] { return presence::Clock::now() + std::chrono::seconds(10); };
  srv->pres.touch();
  EXPECT_EQ(bye(false), 204);
  EXPECT_EQ(srv->pres.exitReason(later(), srv->exitGrace), "") << "a goodbye anyone could send changes nothing";
  EXPECT_EQ(log.find("Browser tab closing"), std::string::npos);
  // A cookie of another run (or a made-up one) is no sign-in either.
  auto forged = apptest::request("POST", "/api/bye", "bye", {{"Host", "localhost:4749"}, {"Cookie", "bd_auth_4749=0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(send(forged).status, 204);
  EXPECT_EQ(srv->pres.exitReason(later(), srv->exitGrace), "");
  // The same request with a cookie from this run's login is the one that changes the exit reason
  // and writes the log line, which shows the earlier checks were not passing by accident.
  EXPECT_EQ(bye(true), 204);
  EXPECT_EQ(srv->pres.exitReason(later(), srv->exitGrace), "browser tab closed");
  EXPECT_NE(log.find("Browser tab closing"), std::string::npos);
}

}  // namespace
}  // namespace brindlex

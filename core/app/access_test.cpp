#include "core/app/access.h"

#include <gtest/gtest.h>

#include "core/app/server.h"

namespace brindlex {
namespace {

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
  for (int i = 0; i < 200; i++) {
    int c = std::stoi(newCode());
    ASSERT_GE(c, 10000);
    ASSERT_LE(c, 99999);
  }
}

TEST(Login, WindowsAndLockout) {
  using namespace std::chrono;
  access a("12345");
  auto now = access::Clock::now();
  a.setClockForTest([&] { return now; });
  auto r = req("10.0.0.7:1", "10.0.0.1:4749");
  auto other = req("10.0.0.8:1", "10.0.0.1:4749");
  httpd::Response w;
  EXPECT_TRUE(a.login(w, r, " 12345 ").ok());
  EXPECT_NE(w.header("Set-Cookie").find("bd_auth_4749="), std::string::npos);
  EXPECT_NE(w.header("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
  // Four wrong, eleven minutes pass, a fifth: no lockout.
  for (int i = 0; i < 4; i++) EXPECT_EQ(a.login(w, r, "00000").error().message(), "wrong code");
  now += minutes(11);
  EXPECT_EQ(a.login(w, r, "00000").error().message(), "wrong code");
  EXPECT_TRUE(a.login(w, r, "12345").ok());
  // Five within ten minutes: locked out, the right code refused too; another address is not.
  for (int i = 0; i < 5; i++) (void)a.login(w, r, "11111");
  auto locked = a.login(w, r, "12345");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().message().rfind("too many wrong codes; try again after ", 0), 0u);
  EXPECT_TRUE(a.login(w, other, "12345").ok());
  now += minutes(10) + seconds(1);
  EXPECT_TRUE(a.login(w, r, "12345").ok());
}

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
  EXPECT_EQ(failureKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
  EXPECT_EQ(failureKey("::1"), "::1");
  EXPECT_EQ(clientAddr(req("[::ffff:192.168.1.9]:5", "h")), "192.168.1.9");
}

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

}  // namespace
}  // namespace brindlex

// The web server and its guard, through the real program over HTTP.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

// Starts the real program with a fresh config folder for each test and checks its HTTP replies:
// status, headers and, where it matters, the exact body. Running reads the URL and the security
// code from the started program, and a test first asserts that the URL isn't empty, since its
// requests are built on it. Requests then pass a guard (host, origin, content type), a code check
// and the route itself, and the tests tell these stages apart by status. The destructor stops the
// program before its config folder goes away. The accept failure test uses Program directly,
// because there the program must end by itself.
struct Running {
  TempDir cfg;
  std::unique_ptr<Program> p;
  std::string url, code;
  explicit Running(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-no-browser", "-keep-running"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Built in the body because args must be complete first. cfg is declared before p, so it is
    // destroyed after it and the program doesn't lose its config folder while it runs.
    p = std::make_unique<Program>(args, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", cfg.path()}});
    url = waitForURL(*p);
    code = loggedCode(*p);
  }
  // The body runs before the members are destroyed, so the process has ended by the time cfg is
  // removed. The exit code isn't checked here.
  ~Running() {
    p->signal(SIGTERM);
    p->wait();
  }
};

TEST(Server, RoutesAndReplies) {
  Running s;
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  // api/ping answers without a code, and with 204 for both methods.
  for (const char* m : {"GET", "POST"}) {
    auto ping = http(m, s.url + "api/ping", {"X-BD-Client: t"});
    EXPECT_EQ(ping.status, 204) << m;
    EXPECT_TRUE(ping.body.empty());
  }
  // Neither code nor cookie is sent, so the reply comes from the code check. Bodies are compared
  // whole, with their closing newline.
  auto unauth = http("GET", s.url + "api/state");
  EXPECT_EQ(unauth.status, 401);
  EXPECT_EQ(unauth.body, "{\"error\":\"security code required\",\"auth\":true}\n");
  EXPECT_EQ(unauth.headers["cache-control"], "no-store");

  // The code in the query is accepted before the route is looked up: even a path that doesn't
  // exist gets past the 401 and sets the login cookie.
  auto nothing = http("GET", s.url + "api/nothing?code=" + s.code);
  EXPECT_EQ(nothing.status, 404);
  EXPECT_EQ(nothing.body, "404 page not found\n");
  EXPECT_EQ(nothing.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(nothing.headers["x-content-type-options"], "nosniff");
  ASSERT_EQ(nothing.setCookies.size(), 1u);
  // Keeps name=value and drops the attributes after the first semicolon, which is the form a
  // Cookie request header needs.
  std::string cookie = nothing.setCookies[0].substr(0, nothing.setCookies[0].find(';'));
  std::string port = s.url.substr(17, s.url.find('/', 17) - 17);
  // rfind with position 0 is a prefix test. Browsers don't keep cookies apart by port, so the port
  // in the name stops two copies on one host from overwriting each other's login.
  EXPECT_EQ(cookie.rfind("bd_auth_" + port + "=", 0), 0u) << cookie;

  // The page itself loads without a code and, unlike the API replies, carries no cache-control
  // header.
  auto index = http("GET", s.url);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(index.headers.count("cache-control"), 0u);
  EXPECT_NE(index.body.find("<title>Brindlex</title>"), std::string::npos);
  EXPECT_EQ(http("GET", s.url + "index.html").status, 301);

  // Pairs of requested path and expected Location. They cover a missing trailing slash, doubled
  // slashes and dot segments: in "a//x/../b.js" the double slash collapses and "x/.." cancels out,
  // leaving "/a/b.js". The query must survive the redirect, or the code would be lost on the way.
  std::vector<std::pair<std::string, std::string>> redirects = {
      {"img", "/img/"}, {"api/app?code=" + s.code, "/api/app/?code=" + s.code}, {"a//x/../b.js", "/a/b.js"}, {"api//x/../ping?code=" + s.code, "/api/ping?code=" + s.code}};
  for (auto& [from, to] : redirects) {
    auto r = http("GET", s.url + from);
    EXPECT_EQ(r.status, 301) << from;
    EXPECT_EQ(r.headers["location"], to) << from;
  }
  // Every JSON reply, success or failure, is no-store.
  std::vector<std::string> auth = {"Cookie: " + cookie, "X-BD-Client: t", "Content-Type: application/json"};
  // The status is left out on purpose of this loop: api/cloud answers 501 below and still has to
  // carry both headers.
  for (auto path : {"api/cloud", "api/tailnet", "api/net", "api/state"}) {
    auto r = http("GET", s.url + path, auth);
    EXPECT_EQ(r.headers["cache-control"], "no-store") << path;
    EXPECT_EQ(r.headers["content-type"], "application/json") << path;
  }
  auto formats = http("GET", s.url + "api/formats", auth);
  EXPECT_EQ(formats.status, 200);
  EXPECT_NE(formats.body.find("\"formats\":["), std::string::npos) << formats.body.substr(0, 200);
  // Holds for a program built without CLOUD=1. The route exists there too, so the reply is 501 and
  // not 404.
  auto cloud = http("GET", s.url + "api/cloud", auth);
  EXPECT_EQ(cloud.status, 501);
  EXPECT_EQ(cloud.body, "{\"error\":\"volumes need a CLOUD=1 build of Brindlex\"}\n");
  // Sent without a code, yet the answer is 405 and not 401: the login route has to be reachable
  // before the code was given.
  auto login405 = http("GET", s.url + "api/login");
  EXPECT_EQ(login405.status, 405);
  EXPECT_EQ(login405.body, "POST only\n");
  // Well-formed JSON of 2011 bytes (9 before the digits, 2000 digits, 2 after). It must be refused
  // as a bad request, not answered as a wrong code with 401.
  auto longBody = http("POST", s.url + "api/login", {"Content-Type: application/json"},
                       "{\"code\":\"" + std::string(2000, '1') + "\"}");
  EXPECT_EQ(longBody.status, 400);
  auto head = http("HEAD", s.url);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// Most probes go to api/ping because it needs no code: a 403 there comes from the guard and a 204
// means the guard let the request through.
TEST(Server, GuardRefusals) {
  Running s;
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  std::string port = s.url.substr(17, s.url.size() - 18);
  auto foreign = http("GET", "http://evil.example:" + port + "/", {}, "", "evil.example:" + port + ":127.0.0.1");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "use http://localhost:" + port + "/\n");
  auto cross = http("POST", s.url + "api/ping", {"Origin: http://evil.example", "Content-Type: application/json"});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "cross-site request refused\n");
  // Browsers send the literal word null for origins they won't name, such as sandboxed frames. It
  // must count as foreign, not as a missing header.
  auto nullOrigin = http("GET", s.url + "api/ping", {"Origin: null"});
  EXPECT_EQ(nullOrigin.status, 403);
  // No Origin is sent here; the Sec-Fetch-Site header alone is enough for the refusal.
  auto site = http("GET", s.url + "api/ping", {"Sec-Fetch-Site: cross-site"});
  EXPECT_EQ(site.status, 403);
  auto sameOrigin = http("GET", s.url + "api/ping", {"Origin: http://localhost:" + port});
  EXPECT_EQ(sameOrigin.status, 204);
  // Nothing has to listen on this port. It appears in headers, while the connections still go to
  // s.url.
  std::string other = std::to_string(std::stoi(port) + 1);
  struct Row {
    std::vector<std::string> headers;
    int status;
  } rows[] = {
      {{"Origin: http://localhost:" + other}, 403},
      {{"Origin: https://localhost:" + port}, 403},
      {{"Origin: http://localhost:" + port + ".evil.example"}, 403},
      {{"Origin: http://localhost.evil.example:" + port}, 403},
      {{"Host: localhost.evil.example:" + port}, 403},
      {{"Host: localhost.evil.example"}, 403},
      {{"Host: localhost:" + other}, 204},  // the host check looks at the name only
      {{"Host: localhost:" + other, "Origin: http://localhost:" + port}, 403},
      {{"Host: [::1]:" + port}, 204},
      {{"Host: [::1]:" + port, "Origin: http://[::1]:" + port}, 204},
  };
  for (auto& row : rows) {
    EXPECT_EQ(http("GET", s.url + "api/ping", row.headers).status, row.status) << row.headers.back();
  }
  // An HTML form can send text/plain to another site without a preflight request, which it can't
  // do with application/json. Insisting on JSON closes that way in; api/bye, below, is exempt from
  // this check.
  auto form = http("POST", s.url + "api/login", {"Content-Type: text/plain"}, "{}");
  EXPECT_EQ(form.status, 415);
  EXPECT_EQ(form.body, "expected JSON\n");
  EXPECT_NE(http("POST", s.url + "api/bye", {"Content-Type: text/plain"}, "x").status, 415);
  // The content type is right and no Origin is sent, so neither of those checks explains this
  // refusal.
  auto control = http("POST", s.url + "api/control", {"Content-Type: application/json"}, "{}");
  EXPECT_EQ(control.status, 403);
}

TEST(Server, LockoutAfterFiveWrongCodes) {
  Running s;
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  std::vector<std::string> json = {"Content-Type: application/json"};
  // The key is matched without regard to case and blanks around the code are dropped: "Code" with
  // " 12345 " logs in.
  auto ok = http("POST", s.url + "api/login", json, "{\"Code\":\" " + s.code + " \"}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  // The program chose the code itself, so a fixed guess could happen to be right. With code 11111
  // the wrong one becomes 22222.
  std::string wrong = s.code == "11111" ? "22222" : "11111";
  for (int i = 0; i < 5; i++) {
    auto r = http("POST", s.url + "api/login", json, "{\"code\":\"" + wrong + "\"}");
    EXPECT_EQ(r.status, 401);
    // The fifth wrong answer (i == 4) still gets 401, but its text is left open because it may
    // already speak of the lockout.
    if (i < 4) {
      EXPECT_EQ(r.body, "{\"error\":\"wrong code\",\"auth\":true}\n");
    }
  }
  // The right code is refused too, otherwise guessing could go on during the lockout. The same
  // holds for a code in the query, checked last.
  auto locked = http("POST", s.url + "api/login", json, "{\"code\":\"" + s.code + "\"}");
  EXPECT_EQ(locked.status, 401);
  EXPECT_NE(locked.body.find("too many wrong codes; try again after "), std::string::npos) << locked.body;
  EXPECT_EQ(http("GET", s.url + "api/net?code=" + s.code).status, 401);
}

TEST(Server, ExtraListenersNeedTheCode) {
  Running s({"-code", "24680"});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  std::vector<std::string> json = {"Content-Type: application/json"};
  auto net = http("GET", s.url + "api/net?code=24680");
  ASSERT_EQ(net.status, 200) << net.body;
  EXPECT_NE(net.body.find("\"code\":\"24680\""), std::string::npos);
  // Add a listener through /api/net and reach it with the code.
  auto added = http("POST", s.url + "api/net?code=24680", json, "{\"listen\":\"127.0.0.3:0\"}");
  EXPECT_EQ(added.status, 400) << "port 0 is refused as a bad port";
  // 0 stands for "none found yet"; the ports tried start at 47800, so it can't be mistaken for
  // one.
  int freePort = 0;
  for (int p = 47800; p < 47900 && !freePort; p++) {
    auto r = http("POST", s.url + "api/net?code=24680", json, "{\"listen\":\"127.0.0.2:" + std::to_string(p) + "\"}");
    if (r.status == 200) freePort = p;
  }
  ASSERT_NE(freePort, 0);
  std::string extra = "http://127.0.0.2:" + std::to_string(freePort) + "/";
  // Coming in through the added address gives no exemption from the code check.
  EXPECT_EQ(http("GET", extra + "api/net").status, 401);
  auto through = http("GET", extra + "api/net?code=24680");
  EXPECT_EQ(through.status, 200);
  EXPECT_NE(through.body.find("127.0.0.2:" + std::to_string(freePort)), std::string::npos) << through.body;
  EXPECT_NE(s.p->err().find("Also listening on 127.0.0.2:" + std::to_string(freePort)), std::string::npos);
}

}  // namespace
}  // namespace brindlex::e2e

namespace brindlex::e2e {
namespace {

TEST(Server, SwitchedOffCapabilityAnswers409) {
  // The blanks and the capital are deliberate: " Faces ,ocr" has to be read as faces and ocr, and
  // the reply below names the capability as "faces".
  Running s({"-code", "13579", "-off", " Faces ,ocr"});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  auto faces = http("GET", s.url + "api/faces?code=13579");
  EXPECT_EQ(faces.status, 409);
  EXPECT_NE(faces.body.find("\"off\":\"faces\""), std::string::npos) << faces.body;
  EXPECT_NE(faces.body.find("\"error\":"), std::string::npos);
  // A route needn't share its name with the capability that closes it.
  EXPECT_EQ(http("GET", s.url + "api/text/search?code=13579").status, 409);
  // The gate comes after the code check, and a switched-on route is not gated.
  EXPECT_EQ(http("GET", s.url + "api/faces").status, 401);
  EXPECT_EQ(http("GET", s.url + "api/resources?code=13579").status, 200);
}

}  // namespace
}  // namespace brindlex::e2e

namespace brindlex::e2e {
namespace {

// Routes that answered success where they must refuse.
TEST(Server, RefusalsOfEmptyAndHeadRequests) {
  Running s({"-code", "24680"});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  // The cookie is set even on a route that doesn't ask for the code. Later requests log in with it
  // and keep the code out of their URLs.
  auto login = http("GET", s.url + "api/ping?code=24680");
  ASSERT_EQ(login.setCookies.size(), 1u);
  std::string cookie = "Cookie: " + login.setCookies[0].substr(0, login.setCookies[0].find(';'));
  std::vector<std::string> json = {cookie, "Content-Type: application/json"};
  // Taken before the cases run and compared whole at the end, so a listener added by one of them
  // would show.
  std::string before = http("GET", s.url + "api/net", json).body;
  // An empty body and an empty object differ for api/net: no body asks for the state and gets 200,
  // while "{}" counts as an order without an address. Missing, empty and blank addresses all end
  // in the same message.
  struct Case {
    const char *method, *path, *body;
    int status;
    const char* reply;  // nullptr: not looked at
  } cases[] = {
      {"POST", "api/net", R"({"listen":""})", 400, "{\"error\":\"--listen \\\":\\\": bad port\"}\n"},
      {"POST", "api/net", R"({"listen":"   "})", 400, "{\"error\":\"--listen \\\":\\\": bad port\"}\n"},
      {"POST", "api/net", "{}", 400, "{\"error\":\"--listen \\\":\\\": bad port\"}\n"},
      {"POST", "api/net", "", 200, nullptr},  // no body: the state, nothing added
      {"POST", "api/settings", "", 400, "EOF\n"},
      {"POST", "api/settings", "  ", 400, "unexpected EOF\n"},
      {"GET", "api/settings", "", 200, nullptr},
      {"HEAD", "api/sync", "", 400, ""},
      {"GET", "api/sync", "", 200, nullptr},
  };
  for (auto& c : cases) {
    auto r = http(c.method, s.url + c.path, json, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    // nullptr skips the comparison, whereas "" on the HEAD row is compared and demands an empty
    // body.
    if (c.reply) {
      EXPECT_EQ(r.body, c.reply) << c.method << " " << c.path << " " << c.body;
    }
  }
  EXPECT_EQ(http("GET", s.url + "api/net", json).body, before) << "no listener was added";
}

#ifdef BRINDLEX_TEST_HOOKS
// When the main listener stops accepting, nothing serves the interface any
// more: the run ends with code 1 instead of running on unreachable.
TEST(Server, BrokenMainListenerEndsTheRun) {
  TempDir cfg;
  Program p({"-no-browser", "-keep-running"}, {{"XDG_CONFIG_HOME", cfg.path()}, {"BRINDLEX_TEST_FAIL_ACCEPT", "1"}});
  // No signal is sent, so the program has to end by itself in spite of -keep-running.
  EXPECT_EQ(p.wait(), 1) << p.err();
  EXPECT_NE(p.err().find("test: failing the main listener's accept"), std::string::npos) << p.err();
  std::string url = waitForURL(p, std::chrono::seconds(1));  // the log is complete: it returns at once
  ASSERT_FALSE(url.empty()) << p.err();
  std::string port = url.substr(17, url.size() - 18);
  // The listener is named by address with the port taken from the URL. The system's error text
  // follows the last colon and isn't compared.
  EXPECT_NE(p.err().find("listener 127.0.0.1:" + port + ": "), std::string::npos) << p.err();
}
#endif

}  // namespace
}  // namespace brindlex::e2e

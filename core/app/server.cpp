/*
 * Binds the program's listeners, admits or refuses their requests and maps each path to a handler.
 * A listener gets three pieces from one server: quick() picks requests that need no worker, gate()
 * runs guard() on the head and sets body limits, and mux() dispatches by path once the body is
 * read. routes() joins guard() and mux() in a single handler instead. Unmatched paths fall through
 * to serveStatic(), which serves the embedded interface. All listeners share the access state in
 * acc, and listenMu_ ties the naming of the main listener to reports of failed ones.
 */
#include "core/app/server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/app/image_route.h"
#include "core/app/reply.h"
#include "core/app/switches.h"
#include "core/app/pacing.h"
#include "core/app/version.h"
#include "core/media/support_table.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/httpd/mime.h"
#include "internal/httpd/serve_content.h"
#include "internal/httpd/url.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kBodyBytes = size_t(64) << 20;
constexpr size_t kFrameBodyBytes = size_t(200) << 20;
}  // namespace

// Keeps a reference to w, not a copy, so the embedded files must outlive the server. The error
// callback and every handler made later capture this, so the object must stay at one address for
// as long as listeners run.
server::server(const EmbeddedFS& w) : acc(std::make_unique<access>(newCode())), web(w) {
  httpd::ServerOptions o;
#ifdef BRINDLEX_TEST_HOOKS
  // Lets the tests of stalled clients run in seconds.
  if (const char* v = std::getenv("BRINDLEX_TEST_HTTP_TIMEOUT_MS"); v && *v) {
    // strtol gives 0 for text that isn't a number, and max lifts 0 and negative values to 1, so
    // "abc" means a timeout of 1 ms, not none.
    o.headerTimeout = std::chrono::milliseconds(std::max(1L, std::strtol(v, nullptr, 10)));
  }
#endif
  // The server-wide ceiling is set before any path is known, so it has to be the larger one: 200
  // << 20 = 209,715,200 bytes. gate() then applies 64 << 20 = 67,108,864 to every path except
  // /api/frame.
  o.maxBodyBytes = kFrameBodyBytes;
  o.onListenerError = [this](const std::string& addr, const Error& e) { listenerFailed(addr, e); };
  http_ = std::make_unique<httpd::Server>(o);
}

// Reports a listener that stopped serving. The failure of a side listener is logged and
// remembered; that of the main one ends the process with code 1.
void server::listenerFailed(const std::string& addr, const Error& e) {
  std::string line = "listener " + addr + ": " + e.message();
  bool isMain;
  {
    // The comparison and the entry in failedListeners_ happen under one lock, and
    // setMainListener() stores the name and searches the list under the same lock. Whichever comes
    // first, the other sees it: a failure before the naming is found in the list, a later one
    // matches mainListener_. Splitting either block could lose a failure of the main listener.
    std::lock_guard l(listenMu_);
    isMain = addr == mainListener_;
    if (!isMain) failedListeners_.emplace_back(addr, line);
  }
  if (!isMain) return logLine(line);
  // The interface is gone with it: end the run as a fatal error does, once
  // running changes are done. Not on the listener's own thread.
  std::thread([this, line] { exitHoldingLibraries(1, line); }).detach();
}

void server::setMainListener(const std::string& addr) {
  std::string line;
  {
    std::lock_guard l(listenMu_);
    mainListener_ = addr;
    // It may have failed before it was named.
    for (auto& [a, logged] : failedListeners_)
      if (a == addr) line = logged;
  }
  // An empty line is passed on because listenerFailed() already logged this failure when it took
  // the address for a side listener. The thread starts after listenMu_ is released.
  if (!line.empty()) std::thread([this] { exitHoldingLibraries(1, ""); }).detach();
}

// The destructor's body runs before any member is destroyed, so the listeners are told to stop,
// with 500 ms given for it, while sess, renders, hub and the rest that handlers reach through this
// still exist.
server::~server() { http_->shutdown(std::chrono::milliseconds(500)); }

// The server is built on the heap first, because the prefetcher is made from a reference to it.
// Returning the unique_ptr moves only the pointer, so that reference and the captured this stay
// valid.
std::unique_ptr<server> newServer(const EmbeddedFS& web) {
  auto s = std::make_unique<server>(web);
  s->prefetch = serverPrefetcher(*s);
  loadResources();
  return s;
}

// Turns what the user typed into an address to bind. A spec without a colon counts as a port
// alone: "8080" becomes ":8080", the host is empty, and the result is ":8080" with loopback false,
// meaning all interfaces. Errors quote the trimmed spec with that colon added.
Result<BindSpec> bindAddr(const std::string& specIn) {
  std::string spec(trimSpace(specIn));
  if (spec.find(':') == std::string::npos) spec = ":" + spec;
  std::string host, port;
  // host:port, [v6]:port; a bare IPv6 address has more than one colon and no brackets.
  bool split = false;
  if (!spec.empty() && spec[0] == '[') {
    auto close = spec.find(']');
    if (close != std::string::npos && close + 1 < spec.size() && spec[close + 1] == ':' &&
        spec.find(']', close + 1) == std::string::npos) {
      // For "[::1]:4749" the bracket closes at index 4, so the host is the 3 characters from index
      // 1, "::1", and the port starts at index 6, "4749". A bracketed address without a port fails
      // the test above and ends in the want host:port error.
      host = spec.substr(1, close - 1);
      port = spec.substr(close + 2);
      split = true;
    }
  } else {
    auto c = spec.rfind(':');
    // First and last colon must be the same one. "::1:80" has its first at 0 and its last at 3, so
    // it is refused rather than split at a guess.
    if (spec.find(':') == c && spec.find('[') == std::string::npos && spec.find(']') == std::string::npos) {
      host = spec.substr(0, c);
      port = spec.substr(c + 1);
      split = true;
    }
  }
  if (!split) return Error("--listen " + goQuote(spec) + ": want host:port, :port or localhost:port");
  // The limit of five digits keeps stoi within int, so it can't throw on a long number. Anything
  // that isn't all digits becomes 0 and fails the range check below, as does "99999"; "00080"
  // passes and is normalised to 80.
  bool digits = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  int p = digits ? std::stoi(port) : 0;
  if (p < 1 || p > 65535) return Error("--listen " + goQuote(spec) + ": bad port");
  std::string ps = std::to_string(p);
  std::string lh = asciiLower(host);
  if (lh.empty() || lh == "*" || lh == "0.0.0.0") return BindSpec{":" + ps, false};
  if (lh == "localhost" || lh == "127.0.0.1") return BindSpec{"127.0.0.1:" + ps, true};
  if (lh == "::1") return BindSpec{"[::1]:" + ps, true};
  unsigned char b[16];
  // The system would read the host only up to a NUL.
  bool nul = host.find('\0') != std::string::npos;
  // inet_pton serves purely as a syntax check; b is thrown away and the host is used as typed. The
  // 16 bytes are what the IPv6 form needs. An IPv6 host gets its brackets back so that its colons
  // can't be confused with the one before the port.
  if (!nul && inet_pton(AF_INET, host.c_str(), b) == 1) return BindSpec{host + ":" + ps, false};
  if (!nul && inet_pton(AF_INET6, host.c_str(), b) == 1) return BindSpec{"[" + host + "]:" + ps, false};
  return Error("--listen " + goQuote(spec) + ": " + goQuote(host) +
               " isn't an IP address (use localhost, an IP, or nothing for all)");
}

// Adds the address reported by the listener, not the one asked for, and does so only after the
// bind succeeded, so a failed attempt leaves acc unchanged.
Result<httpd::Listener> server::serveOn(const std::string& addr) {
  auto l = http_->listen(addr, mux(), gate(), quick());
  if (!l) return l.error();
  acc->addAddr(l->addr);
  return l;
}

Result<httpd::Listener> server::listen(int port) {
#ifdef BRINDLEX_TEST_HOOKS
  // Many test programs at once would use up the 21 ports of the default
  // search; a port the test names is still searched from.
  if (const char* v = std::getenv("BRINDLEX_TEST_ANY_PORT"); v && *v == '1' && port == 4749)
    return http_->listen("127.0.0.1:0", mux(), gate(), quick());
#endif
  Error last("no port to try");
  // Any error moves on to the next port, not just one already in use, and the caller gets the
  // error of the last attempt. From 4749 the search ends at 4769.
  for (int p = port; p <= port + 20; p++) {
    auto l = http_->listen("127.0.0.1:" + std::to_string(p), mux(), gate(), quick());
    if (l) return l;
    last = l.error();
  }
  return last;
}

// Runs the admission checks in a fixed order and calls next only if all pass; otherwise the
// refusal is already written to w. The checks on host and origin come before the sign-in, so a
// foreign page is turned away before any code it sends is tried. It reads the head alone, which
// lets gate() use it before a body has arrived.
void server::guard(const Request& r, Response& w, const httpd::Handler& next) {
  const std::string& path = r.path();
  if (!hostOK(r)) {
    std::string port;
    auto la = r.localAddr();
    if (auto c = la.rfind(':'); c != std::string::npos) port = la.substr(c + 1);
    return writePlain(w, 403, "use http://localhost:" + port + "/");
  }
  if (std::string origin = r.header("Origin"); r.headers().has("Origin")) {
    // The origin's host with port must be the Host header exactly, and its
    // scheme ours: every listener speaks plain HTTP, so a page of another
    // scheme on the same host and port is another site.
    std::string rest;
    auto scheme = origin.find("://");
    if (scheme != std::string::npos) {
      rest = origin.substr(scheme + 3);
      if (auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
    }
    if (scheme == std::string::npos || asciiLower(origin.substr(0, scheme)) != "http" || rest.empty() ||
        rest != r.header("Host"))
      return writePlain(w, 403, "cross-site request refused");
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") return writePlain(w, 403, "cross-site request refused");
  // A plain HTML form on another site can send neither a JSON content type nor a custom header, so
  // asking for one of them keeps such posts out even when the browser sends no Origin. The rfind
  // at position 0 is a prefix test: "application/json; charset=utf-8" passes.
  if (r.method() == "POST" && path != "/api/bye" && !r.headers().has("X-BD-Client") &&
      r.header("Content-Type").rfind("application/json", 0) != 0)
    return writePlain(w, 415, "expected JSON");
  // The control channel has a token of its own instead of the code.
  if (path == "/api/control") return next(r, w);
  if (!needsAuth(path)) {
    // On an open route a code in the query is still tried, so that the visitor can be signed in by
    // it. The result is ignored because the route answers either way.
    if (!r.query("code").empty()) (void)acc->authorized(w, r);
  } else if (!acc->authorized(w, r)) {
    return writeErrWith(w, 401, "security code required", "auth", true);
  }
  if (holdsNul(r)) return writePlain(w, 400, kNulRefused);
  if (auto off = switchRefusing(path)) return writeJSON(w, 409, switchOffReply(*off));
  // A goodbye must not count as contact, or a closing tab would put off the idle exit it is meant
  // to allow.
  if (path != "/api/bye") touch();
  next(r, w);
}

httpd::Handler server::routes() {
  auto m = std::make_shared<httpd::Handler>(mux());
  return [this, m](const Request& r, Response& w) { guard(r, w, *m); };
}

httpd::Quick server::quick() {
  // The guard's checks on a ping are lookups under short locks; a code in
  // the query signs in and may log, so that one goes to the pool.
  return [](const Request& r) { return r.path() == "/api/ping" && r.rawQuery().empty(); };
}

namespace {
constexpr size_t kUnsignedBodyBytes = size_t(64) << 10;
}  // namespace

httpd::Gate server::gate() {
  // The guard decides on the head alone; what it lets pass goes on to the
  // route table once the body is read.
  return [this](const Request& r, Response& w) {
    // guard() calls its next handler before it returns, or not at all, so passed can be captured
    // by reference and read right after. When it stays false the refusal is in w, and returning
    // false reports that the request goes no further.
    bool passed = false;
    guard(r, w, [&passed](const Request&, Response&) { passed = true; });
    // The routes open to everyone take no real body: one who has not signed
    // in cannot make the program hold a large one.
    if (passed && !needsAuth(r.path()) && !acc->signedIn(r)) r.limitBody(kUnsignedBodyBytes);
    // Only a saved frame may be larger than the usual ceiling.
    if (r.path() != "/api/frame") r.limitBody(kBodyBytes);
    // The control channel is let through without a code, so it gets a ceiling of its own.
    if (passed && r.path() == "/api/control") r.limitBody(controlBodyLimit());
    return passed;
  };
}

namespace {

// Go's path cleaning, keeping a trailing slash.
std::string cleanURLPath(const std::string& p) {
  // "/img/../api/state" becomes "/api/state" and "/a//b/" becomes "/a/b/". The slash is put back
  // because mux() and serveStatic() treat "/a" and "/a/" differently; the test for "/" keeps the
  // root from turning into "//".
  if (p.empty()) return "/";
  std::string in = p[0] == '/' ? p : "/" + p;
  std::string c = cleanPath(in);
  if (in.size() > 1 && in.back() == '/' && c != "/") c += "/";
  return c;
}

// Keeps the query, so parameters survive the move to the corrected path. The target may be
// relative, as serveStatic() uses it, and the browser then resolves it against the path it asked
// for.
void redirect(const Request& r, Response& w, const std::string& to) {
  std::string loc = to;
  if (!r.rawQuery().empty()) loc += "?" + r.rawQuery();
  w.setHeader("Location", loc);
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setStatus(301);
  if (r.method() == "GET" || r.method() == "HEAD") w.write("<a href=\"" + loc + "\">Moved Permanently</a>.\n\n");
}

enum class Methods { Any, Post, GetPost };

// A path that ends in a slash matches everything below it, any other only itself. For GetPost an
// empty refusal text switches the method check off and leaves methods to the handler; for Post the
// check always applies.
struct Route {
  const char* path;
  Methods methods;
  const char* refusal;  // the 405 text
  httpd::Handler handler;
};

}  // namespace

// Builds the route table and returns a handler that owns it through a shared_ptr, so copies of the
// handler share one table. The entries capture this, so the handler must not be used after the
// server is gone.
httpd::Handler server::mux() {
  auto notBuilt = [](const char* what) {
    return httpd::Handler([what](const Request&, Response& w) {
      writeErr(w, 501, std::string(what) + " is not available in this build yet");
    });
  };
  auto h = [this](void (server::*fn)(const Request&, Response&)) {
    return httpd::Handler([this, fn](const Request& r, Response& w) { (this->*fn)(r, w); });
  };
  using M = Methods;
  // Every route of the program. Routes whose features are not built yet answer 501.
  std::vector<Route> table = {
      {"/api/state", M::Any, "", h(&server::handleState)},
      {"/api/open", M::Post, "POST only", h(&server::handleOpen)},
      {"/api/action", M::Post, "POST only", h(&server::handleAction)},
      {"/api/undo", M::Post, "POST only", h(&server::handleUndo)},
      {"/api/events", M::Any, "", h(&server::handleEvents)},
      {"/api/formats", M::Any, "", h(&server::handleFormats)},
      {"/api/ping", M::Any, "", h(&server::handlePing)},
      {"/api/prefetch", M::Post, "POST only", h(&server::handlePrefetch)},
      {"/api/frame", M::Post, "POST only", h(&server::handleFrame)},
      {"/api/popout", M::Post, "POST only", h(&server::handlePopout)},
      {"/api/view", M::Post, "POST only", h(&server::handleView)},
      {"/api/rename", M::Post, "POST only", h(&server::handleRename)},
      {"/api/quality", M::Post, "POST only", h(&server::handleQuality)},
      {"/api/export", M::Post, "POST only", h(&server::handleExport)},
      {"/api/edit", M::Post, "POST only", h(&server::handleEdit)},
      {"/api/tag", M::Post, "POST only", h(&server::handleTag)},
      {"/api/best", M::Post, "POST only", h(&server::handleBest)},
      {"/api/erase", M::Any, "", h(&server::handleErase)},
      {"/api/sessions", M::Any, "", h(&server::handleSessions)},
      {"/api/browse", M::Any, "", h(&server::handleBrowse)},
      {"/api/event", M::Any, "", h(&server::handleEvent)},
      {"/api/history", M::Any, "", h(&server::handleHistory)},
      {"/api/notes", M::GetPost, "", h(&server::handleNotes)},
      {"/api/show", M::GetPost, "", notBuilt("live shows")},
      {"/api/show/slide", M::GetPost, "", notBuilt("live shows")},
      {"/api/show/page", M::GetPost, "", notBuilt("live shows")},
      {"/api/qr", M::Any, "", h(&server::handleQR)},
      {"/api/ext", M::GetPost, "", notBuilt("extensions")},
      {"/api/feedback", M::Post, "POST", notBuilt("feedback")},
      {"/api/notices", M::GetPost, "", notBuilt("notices")},
      {"/api/capture", M::GetPost, "", h(&server::handleCapture)},
      {"/api/control", M::Any, "", h(&server::handleControl)},
      {"/api/exports", M::GetPost, "", h(&server::handleExports)},
      {"/api/geo", M::GetPost, "", h(&server::handleGeo)},
      {"/api/tools", M::GetPost, "", h(&server::handleTools)},
      {"/api/resources", M::GetPost, "", h(&server::handleResources)},
      {"/api/faces", M::GetPost, "", notBuilt("faces")},
      {"/api/faces/people", M::GetPost, "", notBuilt("faces")},
      {"/api/faces/person", M::Any, "", notBuilt("faces")},
      {"/api/faces/thumb", M::Any, "", notBuilt("faces")},
      {"/api/faces/items", M::Any, "", notBuilt("faces")},
      {"/api/faces/photo", M::Any, "", notBuilt("faces")},
      {"/api/filters", M::GetPost, "", h(&server::handleFilters)},
      {"/api/text", M::GetPost, "", notBuilt("text search")},
      {"/api/text/search", M::Any, "", notBuilt("text search")},
      {"/api/text/item", M::Any, "", notBuilt("text search")},
      {"/api/text/pdfs", M::GetPost, "", notBuilt("text search")},
      {"/api/text/page", M::Any, "", notBuilt("text search")},
      {"/api/app/", M::Any, "", notBuilt("app-site resources")},
      {"/api/splash", M::Any, "", notBuilt("the splash page")},
      {"/api/g11n/local", M::GetPost, "", notBuilt("translation")},
      {"/api/qr/scan", M::Post, "POST a picture", h(&server::handleQR)},
      {"/api/tailnet", M::Any, "", h(&server::handleTailnet)},
      {"/api/devices", M::GetPost, "", notBuilt("devices")},
      {"/api/sync", M::GetPost, "", h(&server::handleSync)},
      {"/api/storage", M::GetPost, "", notBuilt("storage")},
      {"/api/env", M::GetPost, "", notBuilt("the device environment")},
      {"/api/geoonly", M::GetPost, "", h(&server::handleGeoOnly)},
      {"/api/clock", M::GetPost, "", h(&server::handleClock)},
      {"/api/credits", M::GetPost, "", h(&server::handleCredits)},
      {"/api/move", M::Post, "POST only", h(&server::handleMove)},
      {"/api/transfer", M::GetPost, "", h(&server::handleTransfer)},
      {"/api/places", M::GetPost, "", h(&server::handlePlaces)},
      {"/api/places/plan", M::Any, "", h(&server::handlePlacesPlan)},
      {"/api/places/fetch", M::Any, "", h(&server::handlePlacesFetch)},
      {"/api/places/regions", M::Any, "", h(&server::handlePlacesRegions)},
      {"/api/places/sizes", M::Any, "", h(&server::handlePlacesSizes)},
      {"/api/places/search", M::Any, "", h(&server::handlePlacesSearch)},
      {"/api/places/area", M::Any, "", h(&server::handlePlacesArea)},
      {"/api/cloud", M::Any, "", h(&server::handleCloud)},
      {"/api/copies", M::Any, "", h(&server::handleCopies)},
      {"/api/bus", M::GetPost, "", notBuilt("messaging")},
      {"/api/recents", M::Any, "", h(&server::handleRecents)},
      {"/api/net", M::GetPost, "", h(&server::handleNet)},
      {"/api/login", M::Post, "POST only", h(&server::handleLogin)},
      {"/api/settings", M::GetPost, "GET or POST", h(&server::handleSettings)},
      {"/api/private", M::GetPost, "", notBuilt("the private vault")},
      {"/api/private/img", M::GetPost, "", notBuilt("the private vault")},
      {"/api/bye", M::Any, "", h(&server::handleBye)},
      {"/img/", M::Any, "", [this](const Request& r, Response& w) { handleImage(*this, renders, r, w); }},
      {"/api/exif", M::Any, "", h(&server::handleExif)},
  };
  auto fallback = h(&server::serveStatic);
  auto shared = std::make_shared<std::vector<Route>>(std::move(table));
  return [shared, fallback](const Request& r, Response& w) {
    const std::string& p = r.path();
    std::string clean = cleanURLPath(p);
    // Cleaning comes before the lookup, so routes are compared with one spelling of each path and
    // the handlers never see "..", doubled slashes or an empty path.
    if (clean != p) return redirect(r, w, clean);
    // The entries for these two end in a slash and don't match the bare name, which would
    // otherwise fall through to the static files.
    if (p == "/api/app" || p == "/img") return redirect(r, w, p + "/");
    const Route* hit = nullptr;
    // The first match wins, so a longer path added below a prefix entry that covers it would never
    // be reached.
    for (auto& rt : *shared) {
      std::string_view rp = rt.path;
      bool prefix = rp.back() == '/';
      if (prefix ? p.rfind(rp, 0) == 0 : p == rp) {
        hit = &rt;
        break;
      }
    }
    // An unknown /api/ path lands here too and gets the 404 of serveStatic().
    if (!hit) return fallback(r, w);
    // Handlers that answer GET as a read take the other methods that carry no body too.
    if (hit->methods == Methods::Post && r.method() != "POST")
      return writePlain(w, 405, hit->refusal);
    if (hit->methods == Methods::GetPost && *hit->refusal && r.method() != "GET" && r.method() != "POST")
      return writePlain(w, 405, hit->refusal);
    hit->handler(r, w);
  };
}

void server::handlePing(const Request&, Response& w) { w.setStatus(204); }

void server::handleResources(const Request& r, Response& w) {
  // Its cache folder is a path.
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto reply = resourcesRoute(r.method(), r.body());
  writeJSON(w, reply.status, reply.body);
}

void server::handleCloud(const Request&, Response& w) { writeErr(w, 501, "volumes need a CLOUD=1 build of Brindlex"); }

void server::handleTailnet(const Request&, Response& w) {
  writeErr(w, 501, "this Brindlex has no Tailscale: it listens only on the addresses it was given");
}

void server::handleFormats(const Request&, Response& w) { writeJSON(w, 200, formatsJSON(versionText(), rawEngine())); }

void server::handleLogin(const Request& r, Response& w) {
  // Both tests run before the JSON is decoded: a body of 1024 bytes is accepted, one of 1025 is
  // not, nor is one that ran into the limit set by gate().
  if (r.bodyTooLarge() || r.body().size() > 1024) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  std::string code;
  JsonReader rd(*j);
  rd.str("code", &code);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  if (auto s = acc->login(w, r, code); !s) return writeErrWith(w, 401, s.error().message(), "auth", true);
  Json ok = Json::object();
  ok["ok"] = true;
  writeJSON(w, 200, ok);
}

void server::handleNet(const Request& r, Response& w) {
  // An empty POST is treated as a read and skips the bind. The body size alone can't decide that,
  // so a body over the limit still goes in to get its error.
  if (r.method() == "POST" && !(r.body().empty() && !r.bodyTooLarge())) {
    if (r.bodyTooLarge() || r.body().size() > 1024) return writeErr(w, 400, "http: request body too large");
    auto j = jsonDecode(r.body());
    if (!j) return writeErr(w, 400, j.error());
    std::string spec;
    JsonReader rd(*j);
    rd.str("listen", &spec);
    if (!rd.ok()) return writeErr(w, 400, rd.status().error());
    auto b = bindAddr(spec);
    if (!b) return writeErr(w, 400, b.error());
    auto l = serveOn(b->addr);
    if (!l) return writeErr(w, 400, l.error());
    logf("Also listening on {}", b->addr);
  }
  Json out = Json::object();
  // The reply is put together after serveOn() has added its address to acc, so one format serves
  // both a read and a successful bind.
  out["code"] = acc->code();
  out["listen"] = acc->addrs();
  out["urls"] = acc->urls();
  writeJSON(w, 200, out);
}

void server::serveStatic(const Request& r, Response& w) {
  std::string p = r.path();
  auto notFound = [&] { writePlain(w, 404, "404 page not found"); };
  // "./" is resolved by the browser: "/help/index.html" leads to "/help/", which serves the same
  // page. Each page so keeps a single address.
  if (p.size() >= 11 && p.compare(p.size() - 11, 11, "/index.html") == 0) return redirect(r, w, "./");
  // Dropping one character relies on the leading slash that mux() ensures. A path with a final
  // slash asks for a folder, so the name of a file followed by a slash gives 404.
  std::string rel = p.substr(1);
  bool wantDir = rel.empty() || rel.back() == '/';
  if (wantDir && !rel.empty()) rel.pop_back();
  if (!wantDir) {
    if (const EmbeddedFile* f = web.find(rel)) {
      MemReader content{std::string(f->data)};
      return httpd::serveContent(r, w, f->path, 0, content);
    }
    // The target is relative to the parent folder: "/help" is sent to "help/", which resolves to
    // "/help/". Without the final slash, relative links in the page would resolve one level too
    // high.
    if (web.isDir(rel)) return redirect(r, w, baseName(p) + "/");
    return notFound();
  }
  if (!rel.empty() && !web.isDir(rel)) return notFound();
  std::string idx = rel.empty() ? "index.html" : rel + "/index.html";
  if (const EmbeddedFile* f = web.find(idx)) {
    MemReader content{std::string(f->data)};
    return httpd::serveContent(r, w, "index.html", 0, content);
  }
  // A folder without index.html lists its entries.
  std::vector<std::string> names;
  std::string prefix = rel.empty() ? "" : rel + "/";
  // Folders don't appear as entries of their own here; they are derived from the file paths. With
  // the prefix "help/", the file "help/img/a.png" leaves "img/a.png" and is listed as "img/".
  // Several files in one subfolder give the same name, hence the search before adding.
  for (auto& f : web) {
    if (f.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = f.path.substr(prefix.size());
    auto slash = rest.find('/');
    std::string name(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& n : names) html += "<a href=\"" + httpd::pathEscape(n) + "\">" + n + "</a>\n";
  html += "</pre>\n";
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.write(html);
}

}  // namespace brindlex

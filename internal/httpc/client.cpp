/*
 * Performs HTTP requests over libcurl, one easy handle for each request of a redirect chain. send
 * is stream without callbacks. While curl_easy_perform blocks in stream, curl calls onHeader,
 * onBody and onProgress, which share one transfer with it. At the blank line after the headers,
 * onHeader decides whether the reply goes to the caller or is a redirect to follow, and onBody
 * goes by that. A callback aborts through its return value after leaving the reason in the
 * transfer, which stream looks at before curl's own code.
 */
#include "internal/httpc/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "internal/base/gofmt.h"
#include "internal/base/scope.h"

namespace brindlex::httpc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string_view usualReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool isRedirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The largest unit that divides the span evenly wins, so minutes are tried before seconds: 120000
// gives "2 minutes", 90000 "90 seconds" and 1500 "1500 ms".
std::string spanText(milliseconds d) {
  auto n = d.count();
  if (n % 60000 == 0) return fmt::format("{} minute{}", n / 60000, n == 60000 ? "" : "s");
  if (n % 1000 == 0) return fmt::format("{} second{}", n / 1000, n == 1000 ? "" : "s");
  return fmt::format("{} ms", n);
}

// One request of a chain: what the callbacks share with the caller.
struct transfer {
  const Context* ctx = nullptr;
  const Options* opt = nullptr;
  Reply* reply = nullptr;
  const Client::HeadersFn* onHeaders = nullptr;  // streaming when set
  const Client::BodyFn* onBody = nullptr;
  std::string url;  // for messages
  Clock::time_point started = Clock::now();
  Clock::time_point lastData = started;
  // Turned on once, at the first blank line after a status of 200 or more; it also switches
  // onProgress from the header limit to the stall limit.
  bool headersDone = false;
  bool passOn = false;  // the body goes to the caller (not a redirect that we follow)
  bool stopped = false;
  // Set by a callback before it aborts; stream returns it in place of curl's general error.
  std::optional<Error> failure;
};

size_t onBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  t->lastData = Clock::now();
  // The body of a redirect we follow is dropped but reported as taken: a smaller count would make
  // curl abort.
  if (!t->passOn) return size * n;
  if (!t->onBody) {
    t->reply->body.append(p, size * n);
    return size * n;
  }
  if (auto s = (*t->onBody)(std::string_view(p, size * n)); !s) {
    t->failure = s.error();
    return 0;
  }
  return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* user) {
  std::string_view line(p, size * n);
  auto* t = static_cast<transfer*>(user);
  // A new status line (after 100 Continue) starts the headers anew.
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply->headers.clear();
    // For "HTTP/1.1 404 Not Found" rest becomes "404 Not Found", from_chars stops after 404 and
    // the remainder is the reason. Without a space, find gives npos, which min cuts to the line's
    // length, so rest is empty and the status 0.
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ')));
    rest = trimSpace(rest);
    int code = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    t->reply->status = ec == std::errc() ? code : 0;
    t->reply->reason = std::string(trimSpace(std::string_view(end, rest.data() + rest.size() - end)));
    if (t->reply->reason.empty()) t->reply->reason = std::string(usualReason(code));
    return size * n;
  }
  if (trimSpace(line).empty()) {
    // An interim reply such as 100 is passed over here, and headersDone keeps onHeaders from being
    // called twice.
    if (t->reply->status >= 200 && !t->headersDone) {
      t->headersDone = true;
      t->lastData = Clock::now();
      bool followed = t->opt->onRedirect && isRedirect(t->reply->status) && !t->reply->header("Location").empty();
      t->passOn = !followed;
      if (t->passOn && t->onHeaders) {
        if (auto s = (*t->onHeaders)(*t->reply); !s) {
          t->failure = s.error();
          return 0;
        }
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->reply->headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                   std::string(trimSpace(line.substr(colon + 1))));
  return size * n;
}

// curl calls this during the transfer, about once a second when nothing arrives, so a limit may be
// noticed somewhat after it has passed. A nonzero return aborts. Cancellation is checked first and
// wins over a limit that has run out as well.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  if (t->ctx->cancelled()) {
    t->stopped = true;
    return 1;
  }
  auto now = Clock::now();
  const Options& o = *t->opt;
  if (!t->headersDone && o.headerLimit.count() > 0 && now - t->started > o.headerLimit) {
    t->failure = Error(t->url + ": no answer within " + spanText(o.headerLimit), ErrKind::Timeout);
    return 1;
  }
  if (t->headersDone && o.stallLimit.count() > 0 && now - t->lastData > o.stallLimit) {
    t->failure = Error(t->url + ": the download stalled (nothing received for " + spanText(o.stallLimit) + ")",
                       ErrKind::Timeout);
    return 1;
  }
  return 0;
}

// Adds the certificates of a PEM file to the store curl has filled from the
// system's bundle, so that both are trusted.
CURLcode onSslContext(CURL*, void* sslctx, void* user) {
  auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  BIO* bio = BIO_new_file(path->c_str(), "r");
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  int added = 0;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, x) == 1) added++;
    X509_free(x);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);
  // A file that yields no certificate fails the connection instead of being passed over silently.
  return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The Location of a reply resolved against the address it answered.
std::optional<std::string> resolve(const std::string& base, const std::string& loc) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  ScopeExit free([u] { curl_url_cleanup(u); });
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u, CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u, CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

std::string Reply::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (asciiLower(k) == asciiLower(name)) return v;
  return "";
}

std::string Reply::statusLine() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// The whole value has to be a non-negative number that fits: "12abc", "-5" and an overflowing one
// give -1 as well.
int64_t Reply::contentLength() const {
  std::string v = header("Content-Length");
  int64_t n = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0) return -1;
  return n;
}

Result<Reply> Client::send(const Request& req, const Context& ctx) const {
  return stream(req, nullptr, nullptr, ctx);
}

Result<Reply> Client::stream(const Request& first, const HeadersFn& onHeaders, const BodyFn& onBodyFn,
                             const Context& ctx) const {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string what = first.method + " " + goQuote(first.url);
  if (ctx.cancelled()) return Error(what + ": context canceled", ErrKind::Canceled);
  // The earlier of the context's deadline and the request's own limit, fixed once for the chain:
  // with 30 s and a first reply after 12 s, the request after the redirect has 18 s left.
  std::optional<Clock::time_point> deadline = ctx.deadline;
  if (first.limit.count() > 0) {
    auto t = Clock::now() + first.limit;
    if (!deadline || t < *deadline) deadline = t;
  }
  Request req = first;
  for (int made = 1;; made++) {
    long limitMs = 0;
    if (deadline) {
      // Rounds down, so 0.4 ms left counts as 0 and ends here; curl would take a 0 as no limit.
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
      if (left <= milliseconds(0)) return Error(what + ": the request took too long", ErrKind::Timeout);
      limitMs = long(std::max<int64_t>(1, left.count()));
    }
    // A new handle for each hop, so nothing set for a POST carries over to the GET that may follow
    // it.
    CURL* c = curl_easy_init();
    if (!c) return Error(what + ": can't start the HTTP client");
    ScopeExit cleanup([c] { curl_easy_cleanup(c); });
    curl_slist* hs = nullptr;
    ScopeExit freeHeaders([&hs] { curl_slist_free_all(hs); });
    for (auto& [k, v] : req.headers) hs = curl_slist_append(hs, (k + ": " + v).c_str());
    // curl would add "Expect: 100-continue" to larger bodies and wait for it.
    hs = curl_slist_append(hs, "Expect:");
    Reply reply;
    // Also new for each hop, so headerLimit starts over with each request while the deadline runs
    // on.
    transfer t;
    t.ctx = &ctx;
    t.opt = &opt_;
    t.reply = &reply;
    t.url = first.url;
    if (onHeaders) t.onHeaders = &onHeaders;
    if (onBodyFn) t.onBody = &onBodyFn;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt_.systemCA.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opt_.systemCA.c_str());
    if (!opt_.extraCA.empty()) {
      // A cached store would keep our additions, or skip them.
      curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &opt_.extraCA);
    }
    if (limitMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // POST and PUT come here with an empty body too, so that a length of 0 is sent. The size is
    // given because the body may hold zero bytes. curl doesn't copy the data, so req.body has to
    // stay unchanged until the transfer ends.
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
    // Fewer, larger pieces for a streamed body.
    if (onBodyFn) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Without this curl doesn't call onProgress, and cancellation and both limits of Options would
    // have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, which after a callback's stop holds only a general write or abort error.
    if (t.failure) return *t.failure;
    if (rc != CURLE_OK) {
      if (t.stopped) return Error(what + ": context canceled", ErrKind::Canceled);
      if (rc == CURLE_OPERATION_TIMEDOUT) return Error(what + ": the request took too long", ErrKind::Timeout);
      std::string msg = *errbuf ? errbuf : curl_easy_strerror(rc);
      return Error(what + ": " + msg);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    reply.status = int(status);
    // Past this line the reply is a redirect with a Location and a hook is set, so onRedirect can
    // be called.
    if (t.passOn || !t.headersDone) return reply;
    auto next = resolve(req.url, reply.header("Location"));
    if (!next) return Error(what + ": the redirect's address " + goQuote(reply.header("Location")) + " doesn't parse");
    if (auto s = opt_.onRedirect(*next, made); !s) return s.error();
    // 303 asks for a GET whatever the method was, while 301 and 302 turn only a POST into one. 307
    // and 308, or a PUT answered with 301, repeat the method and body.
    if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.clear();
    }
    req.url = *next;
  }
}

}  // namespace brindlex::httpc

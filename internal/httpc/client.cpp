#include "internal/httpc/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "internal/base/gofmt.h"
#include "internal/base/scope.h"

namespace brindlex::httpc {

namespace {

struct transfer {
  const Context* ctx;
  Reply* reply;
  bool stopped = false;
};

size_t onBody(char* p, size_t size, size_t n, void* user) {
  static_cast<transfer*>(user)->reply->body.append(p, size * n);
  return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* user) {
  std::string_view line(p, size * n);
  auto* t = static_cast<transfer*>(user);
  // A new status line (after 100 Continue or a redirect) starts the headers anew.
  if (line.rfind("HTTP/", 0) == 0) t->reply->headers.clear();
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->reply->headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                   std::string(trimSpace(line.substr(colon + 1))));
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  if (t->ctx->cancelled()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string Reply::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (asciiLower(k) == asciiLower(name)) return v;
  return "";
}

Result<Reply> Client::send(const Request& req, const Context& ctx) const {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string what = req.method + " " + goQuote(req.url);
  if (ctx.cancelled()) return Error(what + ": context canceled");
  auto limit = req.limit;
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - Context::Clock::now());
    if (left <= std::chrono::milliseconds(0)) return Error(what + ": context deadline exceeded");
    limit = std::min(limit, left);
  }
  CURL* c = curl_easy_init();
  if (!c) return Error(what + ": can't start the HTTP client");
  ScopeExit cleanup([c] { curl_easy_cleanup(c); });
  curl_slist* hs = nullptr;
  ScopeExit freeHeaders([&hs] { curl_slist_free_all(hs); });
  for (auto& [k, v] : req.headers) hs = curl_slist_append(hs, (k + ": " + v).c_str());
  // curl would add "Expect: 100-continue" to larger bodies and wait for it.
  hs = curl_slist_append(hs, "Expect:");
  Reply reply;
  transfer t{&ctx, &reply};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(1, limit.count())));
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (t.stopped) return Error(what + ": context canceled");
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error(what + ": the request took too long");
    std::string msg = *errbuf ? errbuf : curl_easy_strerror(rc);
    return Error(what + ": " + msg);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  reply.status = int(status);
  return reply;
}

}  // namespace brindlex::httpc

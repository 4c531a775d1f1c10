/*
 * Implements the ordered header list and the parsing that fills in a request's target and peer
 * address. Headers live in a plain vector, so a lookup is a linear scan through sameName and
 * insertion order is kept. setTarget splits one string into path, raw query, query values and an
 * optional host, and host() prefers that host to the Host header. setRemoteAddr works out the bare
 * IP once, for remoteIP() to return.
 */
#include "internal/httpd/request.h"

#include "internal/httpd/parse/byte_range.h"

#include <strings.h>

namespace brindlex::httpd {

namespace {

// The sizes must agree first, because strncasecmp looks at no more than a.size() bytes: without
// that test "Host" would match "Hostname", and a shorter b could be read past its end.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool tokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// "content-type" -> "Content-Type", as servers conventionally write names;
// a name with other characters is left as given.
std::string canonicalName(std::string_view name) {
  for (unsigned char c : name)
    if (!tokenChar(c)) return std::string(name);
  // The first letter and each one after '-' are raised, the others lowered: "x-REQUEST-id" becomes
  // "X-Request-Id". "ETag" is stored as "Etag", which lookups still find because they ignore case.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (sameName(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (sameName(f.first, name)) return true;
  return false;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (sameName(k, name)) out.push_back(v);
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  // The first match is overwritten in place and keeps its stored spelling of the name. Erasing
  // only behind it leaves its iterator valid.
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (!sameName(it->first, name)) continue;
    it->second = std::string(value);
    // Later duplicates go; the first keeps its place.
    for (auto j = it + 1; j != fields_.end();) j = sameName(j->first, name) ? fields_.erase(j) : j + 1;
    return;
  }
  fields_.emplace_back(canonicalName(name), std::string(value));
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(canonicalName(name), std::string(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

std::string Request::host() const {
  if (!targetHost_.empty()) return targetHost_;
  return headers_.get("Host");
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [k, v] : headers_.entries()) {
    if (!sameName(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      std::string_view part;
      size_t semi = rest.find(';');
      if (semi == std::string_view::npos) {
        part = rest;
        rest = {};
      } else {
        part = rest.substr(0, semi);
        rest = rest.substr(semi + 1);
      }
      part = trimOWS(part);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view n = trimOWS(part.substr(0, eq));
      std::string_view val = trimOWS(part.substr(eq + 1));
      // Cookie names are compared exactly, unlike header names. Only the first '=' splits the
      // pair, so b="x=y" yields x=y once the quotes are off.
      if (n != name) continue;
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      return std::string(val);
    }
  }
  return std::nullopt;
}

Status Request::setTarget(std::string target) {
  target_ = std::move(target);
  // A host left from an earlier absolute target would otherwise win in host().
  targetHost_.clear();
  // This view and those cut from it point into target_, which must stay unchanged until the method
  // ends.
  std::string_view t = target_;
  if (t == "*") {
    path_.assign(1, '*');
    rawQuery_.clear();
    query_ = {};
    return okStatus();
  }
  // The absolute form ("http://host/path") that proxies send.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && strncasecmp(t.data(), scheme.data(), scheme.size()) == 0) {
      t.remove_prefix(scheme.size());
      size_t end = t.find_first_of("/?");
      targetHost_ = std::string(t.substr(0, end));
      t = end == std::string_view::npos ? std::string_view("/") : t.substr(end);
      break;
    }
  }
  if (t.empty() || (t.front() != '/' && t.front() != '?')) return Error("invalid request target", ErrKind::Invalid);
  std::string_view rawPath = t, rawQuery;
  // The query is cut off before the path is decoded, so an escaped question mark stays in the
  // path: "/a%3Fb?x=1" gives the path "/a?b" and the raw query "x=1".
  if (size_t q = t.find('?'); q != std::string_view::npos) {
    rawPath = t.substr(0, q);
    rawQuery = t.substr(q + 1);
  }
  auto p = pathUnescape(rawPath);
  if (!p.ok()) return p.error();
  path_ = p->empty() ? "/" : std::move(p).value();
  rawQuery_ = std::string(rawQuery);
  query_ = parseQuery(rawQuery_);
  return okStatus();
}

void Request::setRemoteAddr(std::string addr) {
  remoteAddr_ = std::move(addr);
  std::string_view a = remoteAddr_;
  // In "[::1]:5555" the bracket closes at index 4, so three characters from index 1 give "::1".
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    remoteIP_ = std::string(a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return;
  }
  size_t colon = a.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon != std::string_view::npos && a.find(':') == colon) a = a.substr(0, colon);
  remoteIP_ = std::string(a);
}

}  // namespace brindlex::httpd

/*
 * Decides which HTTP requests may go on, and lists the URLs the server can be reached at. A
 * request counts as signed in when its cookie holds a token from tokens_; otherwise loginAt trades
 * the code or an unexpired ticket for a new token and sets that cookie. Wrong offers are counted
 * per client address and lead to a timed lockout. The address helpers reduce different spellings
 * of one address to one form, so the loopback test and the failure count agree on who is calling.
 * mu_ guards the tokens, tickets, failures and listen addresses.
 */
#include "core/app/access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "internal/base/crypto.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

std::string localClock(access::Clock::time_point t, bool seconds) {
  time_t s = access::Clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&s, &tm);
  char buf[16];
  if (seconds) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  }
  return buf;
}

// Splits "host:port" / "[v6]:port"; false when there is no port.
bool splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string::npos) return false;
    // host is already written when the port check below fails, so callers must not rely on it
    // after a false result.
    host = hp.substr(1, close - 1);
    if (close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    port = hp.substr(close + 2);
    return true;
  }
  auto c = hp.rfind(':');
  if (c == std::string::npos) return false;
  if (hp.find(':') != c) return false;  // bare IPv6 without brackets
  host = hp.substr(0, c);
  port = hp.substr(c + 1);
  return true;
}

// Parses an IP literal; IPv4-mapped IPv6 comes back as IPv4.
bool parseIP(const std::string& s, int& family, unsigned char out[16]) {
  std::string t = s;
  // inet_pton takes no zone suffix, so "fe80::1%eth0" is parsed as "fe80::1".
  if (auto pct = t.find('%'); pct != std::string::npos) t = t.substr(0, pct);
  if (inet_pton(AF_INET, t.c_str(), out) == 1) {
    family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, t.c_str(), out) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(out, mapped, 12) == 0) {
      std::memmove(out, out + 12, 4);
      family = AF_INET;
    } else {
      family = AF_INET6;
    }
    return true;
  }
  return false;
}

std::string ipText(int family, const unsigned char* b) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(family, b, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string newCode() { return std::to_string(10000 + randomBetween(0, 89999)); }

// Browsers share cookies between the ports of a host, so the port goes into the name:
// "localhost:8080" gives bd_auth_8080, and servers on two ports don't overwrite each other's
// sign-in.
std::string cookieName(const httpd::Request& r) {
  std::string host, port;
  if (splitHostPort(r.header("Host"), host, port) && !port.empty()) return "bd_auth_" + port;
  return "bd_auth";
}

bool needsAuth(const std::string& path) {
  if (path == "/api/login" || path == "/api/ping" || path == "/api/bye") return false;
  return path.rfind("/api/", 0) == 0 || path.rfind("/img/", 0) == 0;
}

bool isLoopbackIP(const std::string& ip) {
  int fam;
  unsigned char b[16];
  if (!parseIP(ip, fam, b)) return false;
  if (fam == AF_INET) return b[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(b, one, 16) == 0;
}

std::string clientAddr(const httpd::Request& r) {
  std::string ip = r.remoteIP();
  int fam;
  unsigned char b[16];
  if (parseIP(ip, fam, b)) return ipText(fam, b);
  return r.remoteAddr();
}

std::string failureKey(const std::string& addr) {
  if (isLoopbackIP(addr)) return "loopback";
  int fam;
  unsigned char b[16];
  if (!parseIP(addr, fam, b) || fam == AF_INET) return addr;
  std::memset(b + 8, 0, 8);
  return ipText(AF_INET6, b) + "/64";
}

bool holdsNul(const httpd::Request& r) {
  auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (nul(r.path())) return true;
  for (auto& [k, v] : r.queryValues().entries())
    if (nul(k) || nul(v)) return true;
  return false;
}

bool jsonHoldsNul(std::string_view json) {
  for (size_t i = 0; i < json.size(); i++) {
    if (json[i] == '\0') return true;
    if (json[i] != '\\') continue;
    // An escape: \u0000 is a NUL; any other escape is skipped whole, so an
    // escaped backslash followed by "u0000" is not taken for one.
    if (i + 1 < json.size() && json[i + 1] == 'u') {
      // i + 2 is at most json.size() here, so substr can't throw on a cut-off escape; it yields a
      // shorter string that doesn't match.
      if (json.substr(i + 2, 4) == "0000") return true;
      // Together with the loop's own i++ this passes all six characters of the escape.
      i += 5;
    } else {
      i++;
    }
  }
  return false;
}

bool hostOK(const httpd::Request& r) {
  if (!isLoopbackIP(clientAddr(r))) return true;
  std::string h = r.header("Host"), host, port;
  if (!splitHostPort(h, host, port)) host = h;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (asciiLower(host) == "localhost") return true;
  int fam;
  unsigned char b[16];
  return parseIP(host, fam, b);
}

bool access::signedIn(const httpd::Request& r) const {
  auto c = r.cookie(cookieName(r));
  if (!c) return false;
  std::lock_guard l(mu_);
  return tokens_.count(*c) > 0;
}

// The cookie is tried first, so a signed-in client with an old code in its URL adds no failure. A
// code in the query goes through login, which sets the cookie on w or counts a wrong offer.
bool access::authorized(httpd::Response& w, const httpd::Request& r) {
  if (signedIn(r)) return true;
  std::string code = r.query("code");
  if (!code.empty()) return login(w, r, code).ok();
  return false;
}

Status access::login(httpd::Response& w, const httpd::Request& r, const std::string& offered) {
  return loginAt(w, r, offered, now_());
}

void access::setCookie(httpd::Response& w, const httpd::Request& r, const std::string& token) {
  w.addHeader("Set-Cookie", cookieName(r) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
}

// The lockout is checked before the offer is looked at, so even the right code is refused until it
// ends.
Status access::loginAt(httpd::Response& w, const httpd::Request& r, const std::string& offered, Clock::time_point now) {
  std::string addr = clientAddr(r);
  std::string key = failureKey(addr);
  std::lock_guard l(mu_);
  auto f = failures_.find(key);
  if (f != failures_.end() && f->second.until > now)
    return Error("too many wrong codes; try again after " + localClock(f->second.until, false));
  std::string given(trimSpace(offered));
  bool right = constantTimeEqual(given, code_);
  if (!right) {
    // Expired tickets go first, so whatever matches below is still valid.
    for (auto it = tickets_.begin(); it != tickets_.end();) {
      if (it->second <= now) {
        it = tickets_.erase(it);
      } else {
        ++it;
      }
    }
    // The comparison stands left of the || so that it runs for each ticket even after a match,
    // keeping the time taken independent of which one matched.
    for (auto& [t, _] : tickets_) right = constantTimeEqual(given, t) || right;
    // A ticket works once; the code stays usable.
    if (right) tickets_.erase(given);
  }
  if (right) {
    failures_.erase(key);
    std::string token = hexEncode(randomBytes(16));
    tokens_.insert(token);
    setCookie(w, r, token);
    if (!isLoopbackIP(addr)) logf("Security: {} signed in with the code", addr);
    return {};
  }
  // The count runs from the first failure, not the latest: after a wrong code at 12:00:00, one at
  // 12:10:01 starts again at 1.
  if (f == failures_.end() || now - f->second.first > std::chrono::seconds(600)) {
    failures_[key] = failure{0, now, {}};
    f = failures_.find(key);
  }
  f->second.n++;
  // The fifth failure still answers "wrong code"; the next attempt meets the lockout, and n stays
  // put while it lasts.
  if (f->second.n == 5) {
    f->second.until = now + std::chrono::minutes(10);
    logf("Security: {} wrong codes from {}; locked out until {}", f->second.n, addr, localClock(f->second.until, true));
  }
  return Error("wrong code");
}

std::string access::issueTicket() {
  std::string t = hexEncode(randomBytes(16));
  std::lock_guard l(mu_);
  tickets_[t] = now_() + std::chrono::minutes(1);
  return t;
}

void access::addAddr(const std::string& a) {
  std::lock_guard l(mu_);
  addrs_.push_back(a);
}

std::vector<std::string> access::addrs() const {
  std::lock_guard l(mu_);
  return addrs_;
}

std::vector<std::string> access::urls() const {
  std::vector<std::string> out;
  std::vector<std::string> lan;
  bool lanDone = false;
  // addrs() returns a copy, so mu_ isn't held while lanIPs queries the system.
  for (auto& a : addrs()) {
    std::string host, port;
    if (!splitHostPort(a, host, port)) continue;
    int fam;
    unsigned char b[16];
    bool isIP = parseIP(host, fam, b);
    bool unspecified = host.empty() || host == "0.0.0.0" || host == "::";
    if (isIP && isLoopbackIP(host)) {
      out.push_back("http://localhost:" + port + "/");
    } else if (unspecified || !isIP) {
      if (!lanDone) {
        lan = lanIPs();
        lanDone = true;
      }
      for (auto& ip : lan) out.push_back("http://" + ip + ":" + port + "/");
    } else {
      std::string h = fam == AF_INET6 ? "[" + host + "]" : host;
      out.push_back("http://" + h + ":" + port + "/");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> lanIPs() {
  std::vector<std::string> out;
  struct ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) != 0) return out;
  for (auto* i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family != AF_INET) continue;
    auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    // 169.254.x.x is link-local, which a machine assigns itself when it gets no other address.
    // sin_addr is in network byte order, so b[0] is the first octet on any platform.
    if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
    out.push_back(ipText(AF_INET, b));
  }
  freeifaddrs(ifs);
  return out;
}

}  // namespace brindlex

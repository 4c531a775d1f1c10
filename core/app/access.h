// Who may use the program: the security code, login cookies, wrong-code
// records and the addresses listened on.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"

namespace brindlex {

std::string newCode();
std::string cookieName(const httpd::Request& r);
bool needsAuth(const std::string& path);
bool hostOK(const httpd::Request& r);
// The client's address: the remote host, IPv4-mapped IPv6 unmapped.
std::string clientAddr(const httpd::Request& r);
// Whether a textual IP address is a loopback address.
bool isLoopbackIP(const std::string& ip);

// A NUL byte ends a name at the system call while the program reads on past
// it, so no name or path of a request may hold one. holdsNul looks at the
// decoded path and every query name and value; jsonHoldsNul at the strings
// and keys of a JSON text (raw bytes and \u0000 escapes).
bool holdsNul(const httpd::Request& r);
bool jsonHoldsNul(std::string_view json);
inline constexpr const char* kNulRefused = "names and paths cannot hold a NUL byte";

class access {
 public:
  using Clock = std::chrono::system_clock;
  explicit access(std::string code) : code_(std::move(code)) {}

  const std::string& code() const { return code_; }
  bool authorized(httpd::Response& w, const httpd::Request& r);
  // Whether the request carries a login cookie this run handed out.
  bool signedIn(const httpd::Request& r) const;
  Status login(httpd::Response& w, const httpd::Request& r, const std::string& offered);

  // A single-use stand-in for the code, valid for a minute: the browser is
  // opened with it, so the code never stands in a command line others can read.
  std::string issueTicket();

  void addAddr(const std::string& a);
  std::vector<std::string> addrs() const;
  std::vector<std::string> urls() const;

  // For tests: the clock used by login.
  void setClockForTest(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  struct failure {
    int n = 0;
    Clock::time_point first, until;
  };
  Status loginAt(httpd::Response& w, const httpd::Request& r, const std::string& offered, Clock::time_point now);
  void setCookie(httpd::Response& w, const httpd::Request& r, const std::string& token);

  std::string code_;
  mutable std::mutex mu_;
  std::set<std::string> tokens_;
  std::map<std::string, failure> failures_;
  std::map<std::string, Clock::time_point> tickets_;
  std::vector<std::string> addrs_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

// The key under which wrong codes of an address are counted: one record for
// every loopback address (a local process can use any source in 127.0.0.0/8
// and ::1), the /64 of other IPv6 addresses (one host can rotate through its
// whole /64), else the address itself.
std::string failureKey(const std::string& addr);

// The machine's IPv4 addresses usable from the local network.
std::vector<std::string> lanIPs();

}  // namespace brindlex

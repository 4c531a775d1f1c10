// Who may use the program: the security code, login cookies, wrong-code
// records and the addresses listened on.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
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

class access {
 public:
  using Clock = std::chrono::system_clock;
  explicit access(std::string code) : code_(std::move(code)) {}

  const std::string& code() const { return code_; }
  bool authorized(httpd::Response& w, const httpd::Request& r);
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

// The key under which wrong codes of an address are counted: the address
// itself, or its /64 for a non-loopback IPv6 address (one host can rotate
// through its whole /64).
std::string failureKey(const std::string& addr);

// The machine's IPv4 addresses usable from the local network.
std::vector<std::string> lanIPs();

}  // namespace brindlex

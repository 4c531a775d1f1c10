// What a handler sees of a request, and the header list it shares with the
// response. Nothing here depends on the network code, so handlers can be
// tested with requests made by hand.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpd/url.h"

namespace brindlex::httpd {

// Header fields in order; names are matched without regard to letter case.
class Headers {
 public:
  // The first value of name, or empty.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class Request {
 public:
  const std::string& method() const { return method_; }
  // The request target exactly as sent ("/a%20b?x=1").
  const std::string& target() const { return target_; }
  // The decoded path ("/a b").
  const std::string& path() const { return path_; }
  // The query without "?", still encoded.
  const std::string& rawQuery() const { return rawQuery_; }
  // The first value of a query key, URL-decoded; empty when absent.
  std::string query(std::string_view name) const { return query_.get(name); }
  const Values& queryValues() const { return query_; }
  // "HTTP/1.1" or "HTTP/1.0".
  const std::string& proto() const { return proto_; }

  // The first value of a header, or empty; names in any letter case.
  std::string header(std::string_view name) const { return headers_.get(name); }
  std::vector<std::string> headerValues(std::string_view name) const { return headers_.values(name); }
  const Headers& headers() const { return headers_; }
  // The host the client asked for: the absolute target's host, else the Host header.
  std::string host() const;
  // The value of the first cookie of that name.
  std::optional<std::string> cookie(std::string_view name) const;

  // The peer as "ip:port" ("[::ffff:127.0.0.1]:5555" on a dual-stack listener).
  const std::string& remoteAddr() const { return remoteAddr_; }
  // The peer's IP as the socket gives it (IPv4-mapped addresses stay mapped).
  const std::string& remoteIP() const { return remoteIP_; }
  // The bound address of the listener that took the connection ("127.0.0.1:4749").
  const std::string& localAddr() const { return localAddr_; }

  const std::string& body() const { return body_; }
  // True when the declared or sent body passed the server's ceiling; the body
  // was then not read and body() is empty.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  // A gate may lower the body ceiling of the request it lets pass (a caller
  // that has not signed in has no use for a large body).
  void limitBody(size_t n) const { bodyCeiling_ = n < bodyCeiling_ ? n : bodyCeiling_; }
  size_t bodyCeiling() const { return bodyCeiling_; }
  // Ends (its stop is requested) when the client goes away while the handler
  // runs; a request made by hand never ends.
  const Context& context() const { return context_; }

  // Building a request (the server, and tests of handlers).
  void setMethod(std::string m) { method_ = std::move(m); }
  // Sets target, path, raw query and query values; fails on a malformed path escape.
  Status setTarget(std::string target);
  void setProto(std::string p) { proto_ = std::move(p); }
  Headers& mutableHeaders() { return headers_; }
  // Sets remoteAddr and remoteIP from "ip:port" or "[ip6]:port".
  void setRemoteAddr(std::string addr);
  void setLocalAddr(std::string addr) { localAddr_ = std::move(addr); }
  void setBody(std::string b) { body_ = std::move(b); }
  void setBodyTooLarge(bool v) { bodyTooLarge_ = v; }
  void setContext(Context c) { context_ = std::move(c); }

 private:
  std::string method_ = "GET", target_ = "/", path_ = "/", rawQuery_, proto_ = "HTTP/1.1";
  std::string targetHost_;  // from an absolute-form target
  Values query_;
  Headers headers_;
  std::string remoteAddr_, remoteIP_, localAddr_;
  std::string body_;
  bool bodyTooLarge_ = false;
  mutable size_t bodyCeiling_ = SIZE_MAX;
  Context context_;
};

}  // namespace brindlex::httpd

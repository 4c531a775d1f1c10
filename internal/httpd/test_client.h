// A tiny blocking HTTP/1.1 client over a raw socket, for the tests of this
// folder: it shows exactly what went over the wire.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpd/request.h"

namespace brindlex::httpd::testing {

struct RawResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

class RawClient {
 public:
  // ip is "127.0.0.1" or "::1".
  static std::unique_ptr<RawClient> connect(const std::string& ip, int port) {
    bool v6 = ip.find(':') != std::string::npos;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(uint16_t(port));
      inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<RawClient>(new RawClient(fd));
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Says no more will be sent, and still reads.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Drops the connection with a reset instead of a close.
  void reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  // Shrinks the receive buffer so that a server's writes back up quickly.
  void smallReceiveBuffer() { receiveBuffer(4096); }
  void receiveBuffer(int n) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &n, sizeof n); }
  int localPort() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(size_t(n));
    }
    return true;
  }

  // Reads more bytes into the buffer; false on EOF, error or time out.
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) <= 0) return false;
    char b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, size_t(n));
    return true;
  }

  // What came and was not read yet.
  const std::string& buffered() const { return buf_; }

  // Waits until the buffer holds needle; returns everything up to and including it.
  std::optional<std::string> readUntil(std::string_view needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t at = buf_.find(needle); at != std::string::npos) {
        std::string out = buf_.substr(0, at + needle.size());
        buf_.erase(0, at + needle.size());
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }

  // Whether the server has closed the connection already (what it sent
  // before is kept for read()).
  bool peerClosedNow() { 
    while (!eof_ && fill(std::chrono::milliseconds(0))) {
    }
    return eof_;
  }

  // Whether the server closes the connection within the time.
  bool closedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!fill(left) && !eof_) return false;
    }
    return true;
  }

  // Reads one response (Content-Length or chunked body; none for HEAD, 204, 304).
  std::optional<RawResponse> read(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool head = false) {
    auto h = readUntil("\r\n\r\n", timeout);
    if (!h) return std::nullopt;
    RawResponse r;
    std::string_view s = *h;
    size_t eol = s.find("\r\n");
    std::string_view line = s.substr(0, eol);
    if (line.substr(0, 9) != "HTTP/1.1 ") return std::nullopt;
    r.status = std::stoi(std::string(line.substr(9, 3)));
    s.remove_prefix(eol + 2);
    while (s.size() > 2) {
      eol = s.find("\r\n");
      std::string_view f = s.substr(0, eol);
      size_t colon = f.find(':');
      std::string_view v = f.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.add(f.substr(0, colon), v);
      s.remove_prefix(eol + 2);
    }
    if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
    if (r.headers.has("Content-Length")) {
      size_t n = std::stoul(r.headers.get("Content-Length"));
      while (buf_.size() < n)
        if (!fill(timeout)) return std::nullopt;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
      return r;
    }
    if (r.headers.get("Transfer-Encoding") == "chunked") {
      for (;;) {
        auto sizeLine = readUntil("\r\n", timeout);
        if (!sizeLine) return std::nullopt;
        size_t n = std::stoul(*sizeLine, nullptr, 16);
        while (buf_.size() < n + 2)
          if (!fill(timeout)) return std::nullopt;
        r.body += buf_.substr(0, n);
        buf_.erase(0, n + 2);
        if (n == 0) return r;
      }
    }
    while (fill(timeout)) {
    }
    r.body = std::move(buf_);
    buf_.clear();
    return r;
  }

 private:
  explicit RawClient(int fd) : fd_(fd) {}
  int fd_;
  bool eof_ = false;
  std::string buf_;
};

inline std::string get(std::string_view path, std::string_view extra = {}) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) + "\r\n";
}

}  // namespace brindlex::httpd::testing

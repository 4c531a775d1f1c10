// The one process-wide web-server object: it owns the access state and the
// per-process services, and every route handler is one of its methods.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/app/access.h"
#include "internal/base/embed.h"
#include "internal/httpd/server.h"

namespace brindlex {

// A listening specification turned into an address to bind.
struct BindSpec {
  std::string addr;
  bool loopback = false;
};
Result<BindSpec> bindAddr(const std::string& spec);

class server {
 public:
  explicit server(const EmbeddedFS& web);
  ~server();

  // The handler of a listener: a fresh route table behind the guard.
  httpd::Handler routes();
  // Binds and serves a listener; its bound address joins the access state.
  Result<httpd::Listener> serveOn(const std::string& addr);
  // The main listener on 127.0.0.1, trying port to port+20.
  Result<httpd::Listener> listen(int port);

  std::string localURL;
  std::unique_ptr<access> acc;
  const EmbeddedFS& web;
  bool noSync = false;
  bool exitWhenIdle = false;
  std::chrono::milliseconds exitGrace{3000};

  // Records contact for the idle exit; set by presence.
  std::function<void()> touch;

  // Route handlers of this subsystem.
  void handlePing(const httpd::Request& r, httpd::Response& w);
  void handleResources(const httpd::Request& r, httpd::Response& w);
  void handleLogin(const httpd::Request& r, httpd::Response& w);
  void handleNet(const httpd::Request& r, httpd::Response& w);
  void handleCloud(const httpd::Request& r, httpd::Response& w);
  void handleTailnet(const httpd::Request& r, httpd::Response& w);
  void handleFormats(const httpd::Request& r, httpd::Response& w);
  void serveStatic(const httpd::Request& r, httpd::Response& w);

 private:
  void guard(const httpd::Request& r, httpd::Response& w, const httpd::Handler& next);
  httpd::Handler mux();
  std::unique_ptr<httpd::Server> http_;
};

std::unique_ptr<server> newServer(const EmbeddedFS& web);

// The embedded interface.
const EmbeddedFS& webFS();

}  // namespace brindlex

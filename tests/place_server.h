// Starts tests/place_server.py (HTTPS stand-ins for the place-data services
// on 127.0.0.1) for one test and talks to its control port.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/httpc/client.h"

namespace brindlex::testing {

// Sets an environment variable for one scope.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const std::string& v) : name(std::move(n)) {
    if (const char* o = getenv(name.c_str())) old = o;
    setenv(name.c_str(), v.c_str(), 1);
  }
  ~EnvVar() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

class PlaceServer {
 public:
  // folder receives ca.pem and the server's key and certificate.
  explicit PlaceServer(const std::string& folder) : folder_(folder) {
    const char* src = std::getenv("BRINDLEX_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/place_server.py";
    int in[2], out[2];
    if (pipe(in) || pipe(out)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), folder.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("can't start " + script);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    if (!fgets(line, sizeof line, f)) throw std::runtime_error("the place server didn't start");
    fclose(f);
    ports_ = nlohmann::json::parse(line);
  }
  ~PlaceServer() {
    close(stdin_);  // the server ends when its input closes
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
  PlaceServer(const PlaceServer&) = delete;
  PlaceServer& operator=(const PlaceServer&) = delete;

  int port(const std::string& service) const { return ports_.at(service).get<int>(); }
  // "127.0.0.1:port" of "geonames", "geofabrik" or "overpass".
  std::string host(const std::string& service) const { return "127.0.0.1:" + std::to_string(port(service)); }
  std::string url(const std::string& service, const std::string& path) const {
    return "https://" + host(service) + path;
  }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port("proxy")); }
  std::string ca() const { return folder_ + "/ca.pem"; }

  // Points the program's three place-data hosts and its extra CA at this server.
  void useForServices() const {
    setenv("BRINDLEX_GEONAMES_HOST", host("geonames").c_str(), 1);
    setenv("BRINDLEX_GEOFABRIK_HOST", host("geofabrik").c_str(), 1);
    setenv("BRINDLEX_OVERPASS_HOST", host("overpass").c_str(), 1);
    setenv("BRINDLEX_CA_FILE", ca().c_str(), 1);
  }
  static void forgetServices() {
    for (const char* v : {"BRINDLEX_GEONAMES_HOST", "BRINDLEX_GEOFABRIK_HOST", "BRINDLEX_OVERPASS_HOST", "BRINDLEX_CA_FILE"})
      unsetenv(v);
  }

  // Replaces the script: "service path" -> answer (see place_server.py).
  void routes(const nlohmann::json& r) const { control("PUT", "/routes", r.dump()); }
  nlohmann::json log() const { return nlohmann::json::parse(control("GET", "/log", "")); }
  void clearLog() const { control("POST", "/reset", "{}"); }
  // Ends the stalled answers now under way.
  void release() const { control("POST", "/release", "{}"); }

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body) const {
    httpc::Request req{method, "http://127.0.0.1:" + std::to_string(port("control")) + path, body, {}};
    auto r = httpc::Client().send(req);
    if (!r || r->status != 200) throw std::runtime_error("place server control " + path + " failed");
    return r->body;
  }
  std::string folder_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  nlohmann::json ports_;
};

}  // namespace brindlex::testing

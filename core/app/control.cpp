#include "core/app/control.h"

#include <unistd.h>

#include <cstdio>

#include "core/app/capture.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/httpc/client.h"

namespace brindlex {

const std::string& controlToken() {
  static const std::string token = hexEncode(randomBytes(16));
  return token;
}

std::string controlPath() { return joinPath(dataDir(), "control.json"); }

void writeControl(int port) {
  Json j = Json::object();
  j["port"] = port;
  j["token"] = controlToken();
  j["pid"] = int64_t(::getpid());
  (void)makeDirs(dataDir(), 0700);
  (void)writeAtomic(controlPath(), jsonCompact(j), 0600);
}

int controlMain(const std::string& sub, const std::vector<std::string>& args) {
  bool area = false;
  std::string profile;
  FlagSet fs;
  fs.boolVar(&area, "area", false, "capture: an area you mark, not the whole screen");
  // A program started with -profile keeps its control file in that profile's
  // settings folder; without the flag the default profile's is read.
  fs.stringVar(&profile, "profile", "", "reach the Brindlex started with -profile `name`");
  auto parsed = fs.parse(args);
  Status chosen = parsed.outcome == FlagSet::Outcome::Ok ? SetProfile(profile) : Status{};
  if (parsed.outcome != FlagSet::Outcome::Ok || !chosen) {
    if (parsed.outcome == FlagSet::Outcome::Error) std::fprintf(stderr, "%s\n", parsed.complaint.c_str());
    if (!chosen) std::fprintf(stderr, "%s\n", chosen.error().message().c_str());
    std::fprintf(stderr, "Usage of %s:\n%s", sub.c_str(), fs.defaults().c_str());
    return parsed.outcome == FlagSet::Outcome::Help ? 0 : 2;
  }
  std::string cmd = sub == "capture" && area ? "area" : sub;

  int64_t port = 0;
  std::string token;
  if (auto text = readFile(controlPath())) {
    if (auto j = jsonDecode(*text); j && j->is_object()) {
      JsonReader rd(*j);
      rd.i64("port", &port).str("token", &token);
      if (!rd.ok()) port = 0;
    }
  }
  if (port > 0 && port < 65536) {
    httpc::Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/control";
    Json body = Json::object();
    body["cmd"] = cmd;
    req.body = jsonCompact(body);
    req.headers = {{"Content-Type", "application/json"}, {"X-BD-Control", token}};
    req.limit = std::chrono::seconds(120);
    if (auto reply = httpc::Client().send(req)) {
      std::string text(trimSpace(reply->body));
      if (reply->status == 200) {
        std::printf("%s\n", text.c_str());
        return 0;
      }
      std::fprintf(stderr, "brindlex %s: %s\n", sub.c_str(), text.c_str());
      return 1;
    }
  }
  if (sub == "focus") {
    std::fprintf(stderr, "brindlex focus: Brindlex isn't running\n");
    return 1;
  }
  // No program answered: this process takes the shot itself.
  Result<std::vector<std::string>> saved = std::vector<std::string>{};
  if (area) {
    // Nobody here can mark an area: the whole first display.
    auto shot = captureArea();
    if (!shot) {
      saved = shot.error();
    } else if (auto path = cropPending(shot->id, {0, 0, 1, 1})) {
      saved = std::vector<std::string>{*path};
    } else {
      saved = path.error();
    }
  } else {
    saved = captureFull();
  }
  if (!saved) {
    std::fprintf(stderr, "brindlex capture: %s\n", saved.error().message().c_str());
    return 1;
  }
  for (auto& p : *saved) std::printf("%s\n", p.c_str());
  return 0;
}

}  // namespace brindlex

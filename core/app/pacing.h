// How much of the machine background work may take: the resource settings in
// resources.json, the process's limit of threads at work, and `pace`, the
// pause a background loop takes after each item.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "core/frame/pace.h"
#include "core/frame/threads.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct resourceSettings {
  int cpuPct = 90;     // percent of processor time background loops may use
  int coresPct = 100;  // percent of the logical processors the process may use at once
  double cacheGB = 1;  // size of the volume cache in GiB
  std::string cacheDir;  // folder of the volume cache; empty: the default
};

// Brings out-of-range values back to the defaults and limits (as on load and POST).
resourceSettings normaliseResources(resourceSettings r);
// The settings as resources.json holds them (cacheDir left out when empty).
Json resourcesJson(const resourceSettings& r);
// Reads members from a decoded object onto r; absent members keep r's value.
Status readResources(const Json& obj, resourceSettings* r);

std::string resourcesPath();
// Writes resources.json (indented by one space, mode 0600), making the settings folder first.
Status saveResources(const resourceSettings& r);
// Reads resources.json onto the defaults, normalises and applies it; a
// missing or broken file leaves the defaults. Never fails.
void loadResources();
// Makes these the current resources and sets the thread limit from coresPct.
void applyResources(int cpuPct, int coresPct, const std::string& cacheDir, double cacheGB);
resourceSettings currentResources();

// The route /api/resources without its transport: the request's method and
// body in, the status and JSON reply out (errors as {"error": text}).
struct resourcesReply {
  int status;
  Json body;
};
resourcesReply resourcesRoute(std::string_view method, std::string_view body);

}  // namespace brindlex

/*
 * Keeps the process-wide resource settings and carries them between resources.json, the
 * /api/resources route and the pacing and thread limits. Start-up and POST follow the same path:
 * readResources fills a struct, normaliseResources brings it into range, and applyResources
 * publishes it. A POST also saves in between, before applying. The current values sit behind one
 * mutex and are handed out as copies.
 */
#include "core/app/pacing.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

#include "core/platform/settings_dir.h"
#include "internal/base/files.h"

namespace brindlex {

namespace {

std::mutex resourcesMu;
resourceSettings current;  // guarded by resourcesMu

// Saturates instead of wrapping: 99999999999 becomes INT_MAX, which normaliseResources then
// rejects as out of range, where a plain cast could land on a valid-looking percentage.
int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

resourceSettings normaliseResources(resourceSettings r) {
  // The order matters: 0 and 101 become the default 90 here, while 5 passes this line and is
  // raised to the minimum of 10 by the next.
  if (r.cpuPct < 1 || r.cpuPct > 100) r.cpuPct = 90;
  if (r.cpuPct < 10) r.cpuPct = 10;
  if (r.coresPct < 1 || r.coresPct > 100) r.coresPct = 100;
  // Written as a negated comparison so that NaN, which compares false with everything, also falls
  // back to 1.
  if (!(r.cacheGB > 0)) r.cacheGB = 1;
  if (r.cacheGB > 100000) r.cacheGB = 100000;
  return r;
}

Json resourcesJson(const resourceSettings& r) {
  Json j = Json::object();
  j["cpuPct"] = r.cpuPct;
  j["coresPct"] = r.coresPct;
  j["cacheGB"] = r.cacheGB;
  if (!r.cacheDir.empty()) j["cacheDir"] = r.cacheDir;
  return j;
}

// Fields are written to r even when an error is returned, so a caller that must not take a partial
// result has to check the status.
Status readResources(const Json& obj, resourceSettings* r) {
  // Each member on its own, so that one of the wrong type leaves the others
  // read; the first error is still reported.
  Status first;
  auto keep = [&](Status s) {
    if (first.ok() && !s.ok()) first = s;
  };
  int64_t cpu = r->cpuPct, cores = r->coresPct;
  keep(JsonReader(obj).i64("cpuPct", &cpu).status());
  keep(JsonReader(obj).i64("coresPct", &cores).status());
  keep(JsonReader(obj).f64("cacheGB", &r->cacheGB).status());
  keep(JsonReader(obj).str("cacheDir", &r->cacheDir).status());
  r->cpuPct = clampInt(cpu);
  r->coresPct = clampInt(cores);
  return first;
}

std::string resourcesPath() { return joinPath(dataDir(), "resources.json"); }

Status saveResources(const resourceSettings& r) {
  if (auto s = makeDirs(dataDir(), 0700); !s) return s;
  return writeAtomic(resourcesPath(), jsonIndent(resourcesJson(r), 1), 0600);
}

void loadResources() {
  resourceSettings r;
  if (auto text = readFile(resourcesPath()); text.ok()) {
    // The status is dropped on purpose: members that could be read are kept, the others stay at
    // their defaults.
    if (auto j = jsonDecode(*text); j.ok()) (void)readResources(*j, &r);
  }
  r = normaliseResources(r);
  applyResources(r.cpuPct, r.coresPct, r.cacheDir, r.cacheGB);
}

// Stores the values as given, without range checks; both callers in this file normalise first.
void applyResources(int cpuPct, int coresPct, const std::string& cacheDir, double cacheGB) {
  {
    std::lock_guard l(resourcesMu);
    current = resourceSettings{cpuPct, coresPct, cacheGB, cacheDir};
  }
  setPaceShare(cpuPct);
  setAllowedThreads(coreLimit(cpus(), coresPct));
}

resourceSettings currentResources() {
  std::lock_guard l(resourcesMu);
  return current;
}

resourcesReply resourcesRoute(std::string_view method, std::string_view body) {
  auto fail = [](int status, std::string msg) {
    Json j = Json::object();
    j["error"] = std::move(msg);
    return resourcesReply{status, std::move(j)};
  };
  if (method == "POST") {
    // Only the first 4096 bytes are decoded, so a longer object is cut off and refused as
    // incomplete.
    auto j = jsonDecode(body.substr(0, std::min<size_t>(body.size(), 4096)));
    if (!j.ok()) return fail(400, j.error().message());
    // Members not sent count as zero, so they fall back to the defaults.
    resourceSettings r{0, 0, 0, ""};
    if (auto s = readResources(*j, &r); !s) return fail(400, s.error().message());
    if (!r.cacheDir.empty()) {
      if (!isAbs(r.cacheDir)) return fail(400, "the cache folder must be a full path");
      if (auto s = makeDirs(r.cacheDir, 0700); !s) return fail(400, "cache folder: " + s.error().message());
    }
    r = normaliseResources(r);
    // Saved before applied: if the write fails, the running settings stay as they were.
    if (auto s = saveResources(r); !s) return fail(500, s.error().message());
    applyResources(r.cpuPct, r.coresPct, r.cacheDir, r.cacheGB);
  }
  // Reached by every method. Reading the settings back makes the reply show the normalised values,
  // not those sent.
  resourceSettings r = currentResources();
  Json reply = Json::object();
  reply["cpuPct"] = r.cpuPct;
  reply["coresPct"] = r.coresPct;
  reply["cacheGB"] = r.cacheGB;
  reply["cacheDir"] = r.cacheDir;
  reply["cpus"] = cpus();
  reply["cores"] = coreLimit(cpus(), r.coresPct);
  reply["volumes"] = false;
  return {200, std::move(reply)};
}

}  // namespace brindlex

/*
 * Plans the place-data downloads, runs one download job at a time on its own thread, and reports
 * its progress. A start request is decoded, checked and recorded as running before runJob is
 * launched; runJob then fetches the offers in turn, reloads the gazetteer and marks the job ended.
 * Progress leaves by two ways: the shared status, which callers poll through placesFetchJson, and
 * notices broadcast while the job runs. The mutex around the status also decides which of two
 * simultaneous requests gets to start.
 */
#include "core/places/places_job.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/places/gazetteer.h"
#include "core/places/places_conf.h"
#include "internal/base/files.h"

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using steadyTime = std::chrono::steady_clock::time_point;

// Guards status. It is released before each fetch, broadcast, gazetteer load and clock reading, so
// a poll does not wait for slow work.
std::mutex jobMu;
std::condition_variable jobEnded;
placesFetch status;

std::mutex clockMu;
std::function<steadyTime()> testClock;

// The test clock runs with clockMu held, so it must not call setPlacesClockForTest. In return,
// once that setter has returned, no reading through the old function is still under way.
steadyTime now() {
  std::lock_guard lk(clockMu);
  return testClock ? testClock() : std::chrono::steady_clock::now();
}

// Sizes of zero or less add nothing: 5, -1 and 7 give 12. The total can therefore be lower than
// what is really fetched.
int64_t sumBytes(const std::vector<placeDL>& offers) {
  int64_t n = 0;
  for (auto& d : offers)
    if (d.Bytes > 0) n += d.Bytes;
  return n;
}

Json notice() {
  Json j = Json::object();
  j["kind"] = "job";
  return j;
}

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) out += (i ? sep : "") + parts[i];
  return out;
}

Result<std::vector<placeDL>> decodeOffers(const Json& body) {
  JsonReader rd(body);
  BD_TRY(rd.status());
  std::vector<placeDL> out;
  const Json* list = rd.raw("downloads");
  // A missing or null list is an empty one, not an error. startPlacesFetch then still runs a job,
  // which only reloads the gazetteer.
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return Error("json: cannot unmarshal a value into field downloads of type list of downloads");
  for (const Json& one : *list) {
    placeDL d;
    JsonReader r(one);
    r.str("kind", &d.Kind).str("id", &d.ID).str("name", &d.Name).str("url", &d.URL).str("file", &d.File);
    r.i64("bytes", &d.Bytes).str("size", &d.Size);
    BD_TRY(r.status());
    // An area's box is what registers it once downloaded.
    if (const Json* box = r.raw("box"); box && !box->is_null()) {
      if (!box->is_array()) return Error("json: cannot unmarshal a value into field box of type [4]float64");
      // Numbers after the box's capacity are ignored, and a shorter list leaves the remaining
      // entries at their defaults.
      for (size_t i = 0; i < box->size() && i < d.Box.size(); i++) {
        if (!(*box)[i].is_number()) return Error("json: cannot unmarshal a value into field box of type [4]float64");
        d.Box[i] = (*box)[i].get<double>();
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Only files straight inside a place-data folder, from the services.
bool acceptable(const placeDL& d) {
  if (!fetchable(d.URL)) return false;
  std::string base = baseName(d.File);
  if (base.empty() || base == "." || base == ".." || base.find_first_of("/\\") != std::string::npos) return false;
  // The folder must be equal, not just a prefix: with /geo configured, /geo/big.txt passes and
  // /geo/sub/big.txt does not.
  std::string dir = cleanPath(dirName(d.File));
  return dir == cleanPath(geoNamesDir().first) || dir == cleanPath(osmDir().first);
}

// Runs on a detached thread. The shared_ptr keeps the library alive until the last notice, but
// notices is a plain pointer, so its owner must outlive the job.
void runJob(std::vector<placeDL> offers, changeNotices* notices, std::shared_ptr<const Library> lib) {
  auto send = [&](Json j) { notices->broadcast(*lib, std::move(j)); };
  steadyTime last = now();
  std::vector<std::string> failures;
  for (const placeDL& offer : offers) {
    // n is the size of the newest block, not a running count. done carries on from one offer to
    // the next, matching a total that covers them all.
    auto progress = [&](int64_t n) {
      Json j = notice();
      {
        std::lock_guard lk(jobMu);
        status.done += n;
        status.msg = "Downloading " + offer.Name + "… " + humanSize(status.done) + " of " + humanSize(status.total);
        j["done"] = status.done;
        j["total"] = status.total;
        j["msg"] = status.msg;
      }
      // Read the clock only after jobMu is released: a test clock may call placesFetchJson, which
      // takes that lock and would deadlock here.
      steadyTime t = now();
      // The status has already changed; only the notice is held back. Blocks 200 and 400 ms after
      // the last notice send nothing, one at 600 ms does.
      if (t - last > 500ms) {
        last = t;
        send(std::move(j));
      }
    };
    Context ctx;
    // A failed offer does not stop the others; its message is kept for the outcome.
    if (auto s = fetchOne(ctx, progress, offer); !s) failures.push_back(s.error().message());
  }
  // Done even after failures, so that the files which did arrive are used. running stays true
  // until the load ends, which keeps a second job from starting meanwhile.
  resetGazetteer();
  {
    std::lock_guard lk(jobMu);
    status.msg = "Reading the place names…";
  }
  Json reading = notice();
  reading["msg"] = "Reading the place names (a large region takes a minute, once)…";
  send(std::move(reading));
  loadGazetteer();
  std::string outcome = failures.empty() ? "Place names downloaded" : "Place names: " + joined(failures, "; ");
  {
    // All three change under one lock, so a poll cannot see an ended job without its outcome.
    std::lock_guard lk(jobMu);
    status.running = false;
    status.msg = outcome;
    status.error = joined(failures, "; ");
  }
  jobEnded.notify_all();
  Json end = notice();
  end["finished"] = true;
  end["msg"] = outcome;
  send(std::move(end));
}

}  // namespace

Json placesFetchJson() {
  std::lock_guard lk(jobMu);
  Json j = Json::object();
  j["running"] = status.running;
  j["done"] = status.done;
  j["total"] = status.total;
  j["msg"] = status.msg;
  j["error"] = status.error;
  return j;
}

std::vector<gfPoint> thinPoints(const std::vector<gfPoint>& points) {
  std::set<std::pair<int64_t, int64_t>> seen;
  std::vector<gfPoint> out;
  for (auto& p : points) {
    // Truncation toward zero: 0.05 and -0.05 share the cell 0.
    std::pair<int64_t, int64_t> cell{int64_t(p.Lat * 10), int64_t(p.Lon * 10)};
    if (seen.insert(cell).second) out.push_back(p);
  }
  return out;
}

Json placesPlan(const std::vector<gfPoint>& points) {
  std::vector<placeDL> offers = geoNamesNeeds();
  for (auto& d : osmNeeds(points)) offers.push_back(std::move(d));
  Json j = Json::object();
  if (offers.empty()) {
    // An empty plan shows null rather than an empty array; decodeOffers takes either back.
    j["downloads"] = nullptr;
  } else {
    j["downloads"] = Json::array();
    for (auto& d : offers) j["downloads"].push_back(placeDLJson(d));
  }
  j["total"] = humanSize(sumBytes(offers));
  std::vector<std::string> parts;
  for (auto& d : offers) parts.push_back(d.Name + " (" + d.Size + ")");
  j["summary"] = joined(parts, ", ");
  return j;
}

fetchReply startPlacesFetch(const Json& body, changeNotices& notices, std::shared_ptr<const Library> lib) {
  auto offers = decodeOffers(body);
  if (!offers.ok()) return {400, offers.error().message(), {}};
  // One unacceptable offer refuses the whole request before any status changes.
  for (auto& d : *offers)
    if (!acceptable(d)) return {400, d.Name + ": not a place-name download", {}};
  int64_t total = sumBytes(*offers);
  {
    std::lock_guard lk(jobMu);
    // Testing and setting running under the same lock lets only one of two simultaneous requests
    // through; the other gets 409.
    if (status.running) return {409, "place names are downloading already", {}};
    // Replacing the whole struct also clears the byte count and error of the previous job.
    status = placesFetch{true, 0, total, "Downloading place names…", ""};
  }
  std::thread(runJob, std::move(*offers), &notices, std::move(lib)).detach();
  Json j = Json::object();
  j["started"] = true;
  j["total"] = humanSize(total);
  return {200, "", j};
}

#ifdef BRINDLEX_TEST_HOOKS
void setPlacesClockForTest(std::function<steadyTime()> f) {
  std::lock_guard lk(clockMu);
  testClock = std::move(f);
}
// Returns at once when no job is running. The end notice may still be on its way when this
// returns.
void waitPlacesJobForTest() {
  std::unique_lock lk(jobMu);
  jobEnded.wait(lk, [] { return !status.running; });
}
#endif

}  // namespace brindlex

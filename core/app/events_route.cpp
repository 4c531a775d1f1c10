// The event streams (/api/events), change notices, view synchronisation
// (/api/view), goodbyes (/api/bye), the idle exit and the exit that keeps
// running changes whole.
#include <fmt/ranges.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/places/places_job.h"
#include "internal/base/log.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

constexpr size_t kViewBodyLimit = 65536;

std::chrono::milliseconds pingEvery() {
#ifdef BRINDLEX_TEST_HOOKS
  if (const char* v = std::getenv("BRINDLEX_TEST_PING_MS")) {
    int ms = std::atoi(v);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::seconds(15);
}

std::string changedEvent(std::string_view json) { return "event: changed\ndata: " + std::string(json) + "\n\n"; }

}  // namespace

void server::changed(const Request& r, const Library& lib, Json notice) {
  hub.send(r.header("X-BD-Client"), [this, &lib](const std::string& id) { return sess.shows(id, &lib); },
           std::move(notice));
}

void server::broadcast(const Library& lib, Json notice) {
  hub.send("", [this, &lib](const std::string& id) { return sess.shows(id, &lib); }, std::move(notice));
}

void server::broadcastAll(Json notice) { hub.send("", {}, std::move(notice)); }

std::shared_ptr<server::viewSync> server::vsyncOf(const Library& lib) {
  std::lock_guard lock(vsMu_);
  auto& v = vsyncs_[&lib];
  if (!v) v = std::make_shared<viewSync>();
  return v;
}

std::string server::viewHello(const Library& lib) {
  auto vs = vsyncOf(lib);
  std::lock_guard lock(vs->mu);
  // The stored state is already compact JSON: it is put in as it stands
  // rather than decoded again for every tab that opens.
  std::string out = "{\"kind\":\"view\",\"on\":";
  out += vs->on ? "true" : "false";
  out += ",\"state\":";
  out += vs->last.empty() ? std::string_view("null") : std::string_view(vs->last);
  out += ",\"hello\":true}";
  return out;
}

void server::handleEvents(const Request& r, Response& w) {
  w.setHeader("Content-Type", "text/event-stream");
  w.setHeader("Cache-Control", "no-store");
  std::shared_ptr<httpd::Stream> st = w.startStream();

  logf("Browser tab connected ({} open)", pres.streamOpened());
  st->send("retry: 1000\nevent: hello\ndata: {}\n\n");
  bool restarted = sess.namesUnknown(r);
  std::shared_ptr<session> s = sess.forRequest(r);
  std::shared_ptr<noticeQueue> q = hub.subscribe(r.query("c"), s ? s->ID : "");
  // A tab from before a restart re-reads the state and adopts the session it gets.
  if (restarted) st->send(changedEvent("{\"kind\":\"reload\",\"from\":\"\"}"));
  if (s) {
    if (auto l = sess.libOf(*s)) st->send(changedEvent(viewHello(*l)));
  }
  // The stream is written by whoever sends a notice and pings itself: no
  // thread waits for it while it is open. The subscription keeps it open
  // until the client goes.
  q->deliverTo([st](const std::string& notice) { return st->send(changedEvent(notice)); });
  st->setHeartbeat(pingEvery(), ": ping\n\n");
  st->onClose([this, q] {
    q->close();
    hub.unsubscribe(q);
    logf("Browser tab disconnected ({} open)", pres.streamClosed());
  });
}

void server::handleView(const Request& r, Response& w) {
  auto L = lib(w, r);
  if (!L) return;
  if (r.bodyTooLarge() || r.body().size() > kViewBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  bool on = false;
  JsonReader rd(*j);
  rd.boolean("on", &on);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  const Json* state = j->is_object() ? jsonField(*j, "state") : nullptr;
  {
    auto vs = vsyncOf(*L.lib);
    std::lock_guard lock(vs->mu);
    vs->on = on;
    // Turning sync off keeps the last state for the next time it is on.
    if (on && state) vs->last = jsonCompact(*state);
  }
  Json notice = Json::object();
  notice["kind"] = "view";
  notice["on"] = on;
  notice["state"] = state ? *state : Json(nullptr);
  changed(r, *L.lib, std::move(notice));
  Json out = Json::object();
  out["on"] = on;
  writeJSON(w, 200, out);
}

void server::handleBye(const Request& r, Response& w) {
  // Only a tab that signed in may end the run: anyone on the machine can
  // send a goodbye without the code.
  if (acc->signedIn(r)) {
    pres.bye();
    logLine("Browser tab closing");
  }
  w.setStatus(204);
}

std::string server::runningWork() {
  std::vector<std::string> names;
  {
    std::lock_guard lk(exports.mu);
    if (exports.running) names.push_back("export");
  }
  if (moving_.load() > 0) names.push_back("move");
  if (renaming_.load() > 0) names.push_back("rename");
  if (Json p = placesFetchJson(); p.value("running", false)) names.push_back("download");
  return fmt::format("{}", fmt::join(names, ", "));
}

void server::watchPresence() {
  std::string waitedFor;
  for (;;) {
    std::this_thread::sleep_for(presence::kCheckEvery);
    std::string why = pres.exitReason(pres.check(), exitGrace);
    if (why.empty()) {
      waitedFor.clear();
      continue;
    }
    // Ending now would cut a running job in half (a PDF without its end,
    // a photo copied but not yet removed): the exit waits for it.
    if (std::string busy = runningWork(); !busy.empty()) {
      if (busy != waitedFor) logLine("Not exiting yet: waiting for the running " + busy + " to finish");
      waitedFor = busy;
      continue;
    }
    if (!waitedFor.empty()) logLine("The running work has finished");
    exitHoldingLibraries(0, "Exiting: " + why + ". (Run with -keep-running to stay up.)");
  }
}

void server::exitHoldingLibraries(int code, const std::string& line) {
  // The first exit wins; any later one waits here until the process ends.
  static std::mutex& exiting = *new std::mutex;
  exiting.lock();
  std::set<const Library*> held;
  bool told = false;
  // Libraries opened meanwhile are taken too, until none is left.
  for (bool more = true; more;) {
    more = false;
    for (const std::shared_ptr<Library>& l : sess.libraries()) {
      if (held.count(l.get())) continue;
      if (!l->mu.try_lock()) {
        if (!told && code != 0) logLine("Stopping once the running changes are done (press Ctrl+C again to stop at once)");
        told = true;
        l->mu.lock();
      }
      held.insert(l.get());
      more = true;
    }
  }
  if (!line.empty()) logLine(line);
  if (beforeExit) beforeExit();
  std::_Exit(code);
}

}  // namespace brindlex

/*
 * Exports the photos of a request on several threads and writes the results to one sink in request
 * order. Workers fill numbered slots, and the export task empties them in sequence, renames files
 * for the folder plan, adds them to the sink and collects gallery entries. After the last photo it
 * joins the workers, writes the gallery page and closes or cancels the sink. The job's start()
 * must come first, since it sets the running flag and hands out the context that cancel() stops;
 * runExport clears the flag at its end.
 */
#include "core/export/export_job.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <unistd.h>

#include "core/cull/gallery.h"
#include "core/export/export_item.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"

namespace brindlex {

namespace {

using clk = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// The photos an earlier gallery page lists: the data its template holds on
// the line "const DATA = {...};".
std::vector<galleryEntry> entriesOfPage(const std::string& page) {
  std::vector<galleryEntry> out;
  constexpr std::string_view kLead = "const DATA = ";
  size_t at = page.find(kLead);
  if (at == std::string::npos) return out;
  at += kLead.size();
  // The data is taken to fill the rest of its line; on a last line without a newline it runs to
  // the end of the page.
  size_t end = page.find('\n', at);
  std::string data = page.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!data.empty() && (data.back() == ';' || data.back() == ' ' || data.back() == '\r')) data.pop_back();
  auto doc = jsonDecode(data);
  // A page whose data doesn't parse or has no list of items counts as listing nothing, so the new
  // page is still written.
  if (!doc.ok() || !doc->is_object() || !doc->contains("items") || !(*doc)["items"].is_array()) return out;
  for (const Json& j : (*doc)["items"]) {
    if (!j.is_object()) continue;
    galleryEntry e;
    // These helpers leave the field at its default when the key is missing or holds another type,
    // so one odd value doesn't cost the whole entry.
    auto text = [&](const char* k, std::string& v) {
      if (auto it = j.find(k); it != j.end() && it->is_string()) v = it->get<std::string>();
    };
    auto num = [&](const char* k, auto& v) {
      // v is deduced as a reference, so decay_t strips that to name the plain number type that get
      // needs.
      if (auto it = j.find(k); it != j.end() && it->is_number()) v = it->get<std::decay_t<decltype(v)>>();
    };
    auto flag = [&](const char* k, bool& v) {
      if (auto it = j.find(k); it != j.end() && it->is_boolean()) v = it->get<bool>();
    };
    auto nums = [&](const char* k, std::vector<double>& v) {
      if (auto it = j.find(k); it != j.end() && it->is_array())
        for (const Json& x : *it)
          if (x.is_number()) v.push_back(x.get<double>());
    };
    text("src", e.src);
    text("view", e.view);
    text("thumb", e.thumb);
    text("name", e.name);
    num("w", e.w);
    num("h", e.h);
    text("ts", e.ts);
    flag("video", e.video);
    flag("doc", e.doc);
    num("pages", e.pages);
    num("dur", e.dur);
    num("fps", e.fps);
    if (auto it = j.find("exif"); it != j.end() && it->is_array())
      for (const Json& row : *it)
        if (row.is_array() && row.size() == 2 && row[0].is_string() && row[1].is_string())
          e.exif.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
    nums("focus", e.focus);
    num("rot", e.rot);
    nums("crop", e.crop);
    // An entry without src is dropped, because exportInto matches earlier and new photos by src.
    if (!e.src.empty()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string progressText(const std::string& op, int done, int total) {
  return fmt::format("{} {}/{}\u2026", op, done, total);
}

int exportWorkers() {
#ifdef BRINDLEX_TEST_HOOKS
  // Lets the benchmark compare the full worker count with two.
  if (const char* v = std::getenv("BRINDLEX_TEST_EXPORT_WORKERS"); v && *v) return std::max(1, std::atoi(v));
#endif
  // hardware_concurrency may return 0 when the count is unknown; the floor of two covers that. 8
  // threads give 4 workers, 2 give 2.
  int p = int(std::thread::hardware_concurrency());
  return std::max(p / 2, 2);
}

namespace {

// The slots of one export: filled by the workers, taken by the export task
// in request order.
struct slots {
  // Guards every other field here. Workers and the export task share the one condition variable
  // although they wait for different things, hence notify_all throughout.
  std::mutex mu;
  std::condition_variable cv;
  // A slot holds a value from the moment its worker finishes until the export task takes it; an
  // empty one means not done yet or already taken.
  std::vector<std::optional<photoResult>> res;
  int busy = 0;     // workers running
  int started = 0;  // photos handed to a worker
  int taken = 0;    // results taken by the export task
  int peak = 0;     // most photos started and not yet taken
  bool stop = false;
};

// Turns an exception into a result with an error. One that escaped a worker thread would end the
// process, and a slot left unfilled would keep the export task waiting.
photoResult guardedExport(const exporter& ex, const PhotoRef& ref, int i) {
  try {
#ifdef BRINDLEX_TEST_HOOKS
    // Holds back the first photo, so later ones finish before it.
    if (const char* v = std::getenv("BRINDLEX_TEST_EXPORT_DELAY"); i == 0 && v && *v)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(v)));
    // Holds every photo after the first while the file exists, so a test can act mid-export.
    if (const char* v = std::getenv("BRINDLEX_TEST_EXPORT_HOLD"); i > 0 && v && *v)
      for (int k = 0; k < 6000 && ::access(v, F_OK) == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Makes a worker fail the unplanned way.
    if (const char* v = std::getenv("BRINDLEX_TEST_EXPORT_THROW"); v && ref.Stem == v)
      throw std::runtime_error("test: worker failed");
#endif
    (void)i;
    return ex.exportItem(ref.Folder, ref.Stem, ref.Root);
  } catch (const std::exception& e) {
    photoResult r;
    r.err = errorf("{}", e.what());
    return r;
  } catch (...) {
    photoResult r;
    r.err = errorf("unexpected failure");
    return r;
  }
}

}  // namespace

std::optional<Context> exportJob::start() {
  std::lock_guard lk(mu);
  if (running) return std::nullopt;
  running = true;
  // A stop request can't be withdrawn, so a source used by a cancelled export would stop the next
  // one at once.
  stop = std::stop_source();
  return Context::withStop(stop.get_token());
}

bool exportJob::cancel() {
  std::lock_guard lk(mu);
  // The request runs exportInto's stop callback on this thread, so slots::mu is taken while this
  // mutex is held. Code holding slots::mu must therefore not lock the job's mutex.
  if (running) stop.request_stop();
  return running;
}

std::string cancelledText(int finished, int total) {
  return fmt::format("Cancelled after {} of {} photo(s)", finished, total);
}

exportOutcome exportInto(Library& lib, const exportReq& req, const std::string& dest, sink& s,
                         const exportProgress& progress, const Context& ctx) {
  exportOutcome outcome;
  std::vector<std::string>& problems = outcome.problems;
  exporter ex(lib, req);
  std::vector<galleryEntry> gallery;
  const int n = int(req.items.size());
  const int w = exportWorkers();
  slots sl;
  // Sized once before the first worker starts, so no slot moves while threads write to them.
  sl.res.resize(size_t(n));
  // W workers take the photos in request order, so at most W are busy; one
  // holds back while 2W photos wait untaken, which keeps memory bounded while
  // one slow photo blocks the in-order taking.
  auto work = [&] {
    for (;;) {
      int i;
      {
        std::unique_lock lk(sl.mu);
        // With w = 2 and photo 0 slow, photos 1 to 3 may still start; then started - taken is 4
        // and the workers wait until photo 0 is taken.
        sl.cv.wait(lk, [&] { return sl.stop || sl.started >= n || sl.started - sl.taken < 2 * w; });
        if (sl.stop || sl.started >= n) return;
        i = sl.started++;
        ++sl.busy;
        sl.peak = std::max(sl.peak, sl.started - sl.taken);
      }
      // Runs without the lock, otherwise the photos would be exported one at a time.
      photoResult r = guardedExport(ex, req.items[size_t(i)], i);
      std::lock_guard lk(sl.mu);
      sl.res[size_t(i)] = std::move(r);
      --sl.busy;
      sl.cv.notify_all();
    }
  };
  // Declared after the slots, the exporter and the closure the threads refer to, so on an early
  // exit the threads are joined before those go away.
  std::vector<std::jthread> workers;
  // Declared after the workers, so it runs first on every way out and none waits forever.
  ScopeExit stopWorkers([&] {
    {
      std::lock_guard lk(sl.mu);
      sl.stop = true;
    }
    sl.cv.notify_all();
  });
  // A short request gets one thread per photo, and an empty one none.
  for (int k = 0; k < std::min(w, n); ++k) workers.emplace_back(work);
  // A cancel wakes the wait for the next photo; the photos in the workers' hands are dropped.
  std::stop_callback onCancel(ctx.stop, [&] {
    // The lock is needed even for the wake-up: without it the notice could fall between the export
    // task's check of the condition and its going to sleep, and be lost.
    std::lock_guard lk(sl.mu);
    sl.stop = true;
    sl.cv.notify_all();
  });
  std::optional<clk::time_point> lastCall;
  for (int i = 0; i < n; ++i) {
    const PhotoRef& ref = req.items[size_t(i)];
    photoResult r;
    {
      std::unique_lock lk(sl.mu);
      sl.cv.wait(lk, [&] { return sl.res[size_t(i)].has_value() || ctx.cancelled(); });
      // Results already in their slots are still taken after a cancel; the export ends at the
      // first empty slot. If all the remaining slots are filled, it finishes as a normal one.
      if (!sl.res[size_t(i)].has_value()) {
        outcome.cancelled = true;
        break;
      }
      r = std::move(*sl.res[size_t(i)]);
      // Moving the value out leaves the optional engaged, so it is emptied explicitly.
      sl.res[size_t(i)].reset();
      // This opens the window for a waiting worker, before the files have gone into the sink.
      ++sl.taken;
      sl.cv.notify_all();
    }
    // A photo that fails is noted and the export goes on. It counts towards the progress but not
    // towards finished.
    if (!r.err.ok()) {
      problems.push_back(ref.Stem + ": " + r.err.error().message());
    } else {
      if (req.plan) {
        auto it = req.plan->plan.find(ref);
        if (it != req.plan->plan.end() && !it->second.empty()) {
          for (auto& f : r.files) {
            // With the folder "Lion", "a.jpg" becomes "Lion/a.jpg". Gallery links are compared
            // with the old name, so they have to change before f.name does.
            std::string moved = it->second + "/" + f.name;
            if (r.entry) {
              for (std::string* g : {&r.entry->src, &r.entry->view, &r.entry->thumb})
                if (*g == f.name) *g = moved;
            }
            f.name = std::move(moved);
          }
        }
      }
      // Maps the name asked for to the name the sink reports back, so that the gallery links can
      // follow a file stored under another name.
      std::map<std::string, std::string> stored;
      bool whole = true;
      for (const auto& f : r.files) {
        auto got = s.add(f);
        if (got.ok()) {
          stored[f.name] = *got;
          continue;
        }
        problems.push_back(f.name + ": " + got.error().message());
        // The photo's other files are still added, but it no longer counts as finished.
        whole = false;
      }
      if (whole) ++outcome.finished;
      if (r.entry) {
        for (std::string* g : {&r.entry->src, &r.entry->view, &r.entry->thumb}) {
          auto it = stored.find(*g);
          if (!g->empty() && it != stored.end()) *g = it->second;
        }
        gallery.push_back(std::move(*r.entry));
      }
    }
    int done = i + 1;
    auto now = clk::now();
    // Limits the notices to about three a second, while the first photo and the last are reported
    // whatever the time.
    if (!lastCall || now - *lastCall > std::chrono::milliseconds(300) || done == n) {
      lastCall = now;
      if (progress) progress(done, n);
    }
  }
  // Waits for photos still in the workers' hands after a cancel. From here on no other thread
  // touches the slots, so peak can be read without the lock.
  for (auto& t : workers) t.join();
  if (req.gallery) {
    // Both "/out/Trip.zip" and "/out/Trip/" give the title "Trip".
    std::string base = dest;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".zip") == 0) base.resize(base.size() - 4);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    auto slash = base.find_last_of('/');
    std::string title = slash == std::string::npos ? base : base.substr(slash + 1);
    // Added to a destination whose earlier page stays: the new page lists
    // the earlier photos too, those this export gave again in their new place.
    if (auto old = s.earlier("index.html"); old.ok()) {
      std::set<std::string> now;
      // The links were already replaced by the stored names above, so they compare with those of
      // the earlier page.
      for (const auto& g : gallery) now.insert(g.src);
      std::vector<galleryEntry> all;
      for (auto& e : entriesOfPage(*old))
        if (!now.count(e.src)) all.push_back(std::move(e));
      for (auto& g : gallery) all.push_back(std::move(g));
      gallery = std::move(all);
    }
    auto html = galleryHTML(title, gallery);
    if (!html.ok()) {
      problems.push_back("gallery: " + html.error().message());
    } else {
      outFile f;
      f.name = "index.html";
      f.data = std::move(*html);
      f.mod = std::chrono::system_clock::now();
      if (auto got = s.add(f); !got.ok()) problems.push_back("gallery: " + got.error().message());
      else outcome.page = *got;
    }
  }
#ifdef BRINDLEX_TEST_HOOKS
  logf("test: export workers {} untaken peak {}", w, sl.peak);
#endif
  // Runs last, after the gallery page has been added. A failure here joins the other problems
  // instead of replacing them.
  if (Status c = outcome.cancelled ? s.cancel() : s.close(); !c.ok()) problems.push_back(c.error().message());
  return outcome;
}

void runExport(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const exportReq& req,
               const std::string& dest, std::unique_ptr<sink> s, Context ctx) {
  // Declared before the other locals, so it runs after the final notice has gone out, and also
  // when the export throws. A new export can't start before that.
  ScopeExit clear([&] {
    std::lock_guard lk(job.mu);
    job.running = false;
  });
  auto start = clk::now();
  auto outcome = exportInto(
      *lib, req, dest, *s,
      [&](int done, int total) {
        notices.broadcast(*lib, jobProgressNotice(done, total, progressText(req.op, done, total)));
      },
      ctx);
  double secs = std::chrono::duration<double>(clk::now() - start).count();
  // A cancelled export reads like "Cancelled after 3 of 10 photo(s): saved 3 photo(s) to /out in
  // 1.2 s".
  std::string report = outcome.cancelled
                           ? fmt::format("{}: saved {} photo(s) to {} in {:.1f} s",
                                         cancelledText(outcome.finished, int(req.items.size())), outcome.finished,
                                         dest, secs)
                           : fmt::format("Saved {} photo(s) to {} in {:.1f} s", req.items.size(), dest, secs);
  if (const saveStats* st = s->stats()) {
    report += ": " + st->String();
    std::vector<std::string> notes;
    {
      // The notes are copied so that the lock isn't held while logging.
      std::lock_guard lk(st->mu);
      notes = st->Notes;
    }
    for (const auto& note : notes) logf("export: {}", note);
  }
  // The page as it now lies there: a re-export beside an earlier page names the new one.
  if (!outcome.page.empty()) report += " (open " + outcome.page + " to view)";
  logLine(report);
  Json fin = jobFinishedNotice(report, dest, outcome.problems);
  // The key is present just for a cancelled export; readers have to treat its absence as false.
  if (outcome.cancelled) fin["cancelled"] = true;
  notices.broadcast(*lib, std::move(fin));
}

Json jobProgressNotice(int done, int total, const std::string& msg) {
  Json p = Json::object();
  p["kind"] = "job";
  p["done"] = done;
  p["total"] = total;
  p["msg"] = msg;
  return p;
}

Json jobFinishedNotice(const std::string& msg, const std::string& dest, const std::vector<std::string>& problems) {
  Json fin = Json::object();
  fin["kind"] = "job";
  fin["finished"] = true;
  fin["msg"] = msg;
  fin["dest"] = dest;
  // Without problems the "errors" key is left out rather than sent as an empty list.
  if (!problems.empty()) {
    fin["errors"] = problems;
    logf("export problems: {}", joined(problems, "; "));
  }
  return fin;
}

}  // namespace brindlex

#include "core/export/export_job.h"

#include <chrono>
#include <map>
#include <optional>

#include "core/export/export_item.h"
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

}  // namespace

std::string progressText(const std::string& op, int done, int total) {
  return fmt::format("{} {}/{}\u2026", op, done, total);
}

std::vector<std::string> exportInto(Library& lib, const exportReq& req, const std::string& dest, sink& s,
                                    const exportProgress& progress) {
  (void)dest;
  std::vector<std::string> problems;
  exporter ex(lib, req);
  std::vector<galleryEntry> gallery;
  const int n = int(req.items.size());
  std::optional<clk::time_point> lastCall;
  for (int i = 0; i < n; ++i) {
    const PhotoRef& ref = req.items[size_t(i)];
    // One photo at a time: a stand-in for the parallel workers, which are
    // not available in this build yet.
    photoResult r = ex.exportItem(ref.Folder, ref.Stem, ref.Root);
    if (!r.err.ok()) {
      problems.push_back(ref.Stem + ": " + r.err.error().message());
    } else {
      if (req.plan) {
        auto it = req.plan->plan.find(ref);
        if (it != req.plan->plan.end() && !it->second.empty()) {
          for (auto& f : r.files) {
            std::string moved = it->second + "/" + f.name;
            if (r.entry) {
              for (std::string* g : {&r.entry->src, &r.entry->view, &r.entry->thumb})
                if (*g == f.name) *g = moved;
            }
            f.name = std::move(moved);
          }
        }
      }
      std::map<std::string, std::string> stored;
      for (const auto& f : r.files) {
        auto got = s.add(f);
        if (!got.ok()) problems.push_back(f.name + ": " + got.error().message());
        else stored[f.name] = *got;
      }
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
    if (!lastCall || now - *lastCall > std::chrono::milliseconds(300) || done == n) {
      lastCall = now;
      if (progress) progress(done, n);
    }
  }
  if (Status c = s.close(); !c.ok()) problems.push_back(c.error().message());
  return problems;
}

void runExport(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const exportReq& req,
               const std::string& dest, std::unique_ptr<sink> s) {
  ScopeExit clear([&] {
    std::lock_guard lk(job.mu);
    job.running = false;
  });
  auto start = clk::now();
  auto problems = exportInto(*lib, req, dest, *s, [&](int done, int total) {
    Json p = Json::object();
    p["kind"] = "job";
    p["done"] = done;
    p["total"] = total;
    p["msg"] = progressText(req.op, done, total);
    notices.broadcast(*lib, std::move(p));
  });
  double secs = std::chrono::duration<double>(clk::now() - start).count();
  std::string report = fmt::format("Saved {} photo(s) to {} in {:.1f} s", req.items.size(), dest, secs);
  if (const saveStats* st = s->stats()) {
    report += ": " + st->String();
    std::vector<std::string> notes;
    {
      std::lock_guard lk(st->mu);
      notes = st->Notes;
    }
    for (const auto& note : notes) logf("export: {}", note);
  }
  if (req.gallery) report += " (open index.html to view)";
  logLine(report);
  Json fin = Json::object();
  fin["kind"] = "job";
  fin["finished"] = true;
  fin["msg"] = report;
  fin["dest"] = dest;
  if (!problems.empty()) {
    fin["errors"] = problems;
    logf("export problems: {}", joined(problems, "; "));
  }
  notices.broadcast(*lib, std::move(fin));
}

}  // namespace brindlex

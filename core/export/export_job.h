// The single export: every photo of a request through the per-photo export
// into a sink, in request order, as a background task that reports its
// progress and result as change notices of kind "job".
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/export/export_req.h"
#include "core/export/sink.h"
#include "core/frame/notices.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

// One per server: only one export runs at a time.
struct exportJob {
  std::mutex mu;
  bool running = false;
  Json last;  // the final notice of the latest multi-output run
  std::jthread task;  // the running export's task; joined before the next one and at the end
};

using exportProgress = std::function<void(int done, int total)>;

// The problems, in the order they arose; closes the sink. With a gallery,
// page gets the name the sink stored the page under (index.html, or
// index-2.html beside an earlier one), or stays empty when none was stored.
std::vector<std::string> exportInto(Library& lib, const exportReq& req, const std::string& dest, sink& s,
                                    const exportProgress& progress, std::string* page = nullptr);
// The background task of one export; clears job.running however it ends.
void runExport(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const exportReq& req,
               const std::string& dest, std::unique_ptr<sink> s);
// "%s %d/%d…" of the request's op.
std::string progressText(const std::string& op, int done, int total);
// The "job" notices of an export, single or multi-output: one while it
// runs, and the final one, which also logs the problems when there are any.
Json jobProgressNotice(int done, int total, const std::string& msg);
Json jobFinishedNotice(const std::string& msg, const std::string& dest, const std::vector<std::string>& problems);

}  // namespace brindlex

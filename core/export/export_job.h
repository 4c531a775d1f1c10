// The single export: every photo of a request through the per-photo export
// into a sink, in request order, as a background task that reports its
// progress and result as change notices of kind "job".
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/export/export_req.h"
#include "core/export/sink.h"
#include "core/frame/notices.h"
#include "internal/base/context.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

// One per server: only one export runs at a time.
struct exportJob {
  std::mutex mu;
  bool running = false;
  std::stop_source stop;  // the running export's; each export has its own
  Json last;  // the final notice of the latest multi-output run
  std::jthread task;  // the running export's task; joined before the next one and at the end

  // Marks an export running and hands out its context; nothing when one runs already.
  std::optional<Context> start();
  // Asks the running export to stop after the photo it is at; false when none runs.
  bool cancel();
};

using exportProgress = std::function<void(int done, int total)>;

struct exportOutcome {
  std::vector<std::string> problems;  // in the order they arose
  int finished = 0;                   // photos whose every file went into the sink
  bool cancelled = false;             // ctx stopped the export before its last photo
  // With a gallery, the name the sink stored the page under (index.html, or
  // index-2.html beside an earlier one); empty when none was stored.
  std::string page;
};

// Closes the sink; a cancelled export keeps what it finished and leaves the
// rest of the destination as it was.
exportOutcome exportInto(Library& lib, const exportReq& req, const std::string& dest, sink& s,
                         const exportProgress& progress, const Context& ctx = Context::background());
// The background task of one export; clears job.running however it ends.
void runExport(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const exportReq& req,
               const std::string& dest, std::unique_ptr<sink> s, Context ctx);
// "%s %d/%d…" of the request's op.
std::string progressText(const std::string& op, int done, int total);
// The "job" notices of an export, single or multi-output: one while it
// runs, and the final one, which also logs the problems when there are any.
Json jobProgressNotice(int done, int total, const std::string& msg);
Json jobFinishedNotice(const std::string& msg, const std::string& dest, const std::vector<std::string>& problems);
// The report's opening when ctx stopped an export: what it finished.
std::string cancelledText(int finished, int total);

}  // namespace brindlex

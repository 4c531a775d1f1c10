/*
 * Builds the state reply in two ways, as a JSON tree from lib.State() and as text streamed from
 * the listings kept for the library. Both give the same fields in the same order, so a field added
 * to one has to be added at the same place in the other. The streamed form holds lib.mu while it
 * refreshes the listings and writes the items, then releases it for the remaining fields.
 */
#include "core/library/state_reply.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/library/listing_cache.h"
#include "core/library/state_file.h"

#include "core/platform/settings_dir.h"
#include "internal/vfs/volume.h"

namespace brindlex {

namespace {
constexpr size_t kTrimAfterBytes = 4 << 20;
}  // namespace

std::string shownFolder(const std::string& path) { return vfs::shownPath(path, dataDir()); }

Options shownOpts(const Options& o) {
  // Works on a copy, so the library's own options keep their real paths. An empty Output or Event
  // stays empty.
  Options s = o;
  for (std::string& in : s.Inputs) in = shownFolder(in);
  if (!s.Output.empty()) s.Output = shownFolder(s.Output);
  if (!s.Event.empty()) s.Event = shownFolder(s.Event);
  return s;
}

Json setupStateReply(const std::string& raw, int64_t sessions) {
  Json j = Json::object();
  j["setup"] = true;
  j["raw"] = raw;
  j["items"] = Json::array();
  j["sessions"] = sessions;
  return j;
}

StateReply stateReply(Library& lib, const StateInputs& in) {
  auto start = std::chrono::steady_clock::now();
  LibraryState st = lib.State();
  if (!st.err.ok()) {
    Json e = Json::object();
    e["error"] = st.err.error().message();
    return {500, std::move(e)};
  }
  Json j = Json::object();
  Json dirs = Json::array();
  for (const std::string& d : st.roots) dirs.push_back(shownFolder(d));
  j["dirs"] = std::move(dirs);
  Json items = Json::array();
  for (const Item& it : st.items) items.push_back(itemJson(it));
  j["items"] = std::move(items);
  j["counts"] = countsJson(st.counts);
  j["raw"] = in.raw;
  j["opts"] = optionsJson(shownOpts(lib.Opts()));
  Json events = Json::array();
  for (const EventInput& e : lib.EventInputs()) events.push_back(Json{{"dir", e.dir}, {"on", e.on}});
  j["eventInputs"] = std::move(events);
  j["session"] = in.session;
  j["sessions"] = in.sessions;
  j["sync"] = syncReportJson(lib.LastSync());
  j["scanMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  j["warnings"] = lib.Warnings();
  j["profile"] = in.profile;
  return {200, std::move(j)};
}

int writeStateReply(Library& lib, const StateInputs& in, const JsonSink& sink) {
  auto start = std::chrono::steady_clock::now();
  // A large reply leaves its freed buffers with the allocator of whichever
  // worker thread sent it; hand them back before the next one is made, so
  // that a large library's replies do not pile up in memory.
  static std::atomic<size_t> lastReplyBytes{0};
  // The count is shared by the replies of all libraries and threads, hence atomic. A last reply of
  // 4194304 bytes or more triggers the trim.
  if (lastReplyBytes.load() >= kTrimAfterBytes) ::malloc_trim(0);
  size_t written = 0;
  constexpr size_t kPiece = 1 << 16;
  std::string buf;
  buf.reserve(2 * kPiece);
  auto put = [&](std::string_view s) {
    buf.append(s);
    // The size is checked after appending, so pieces vary: 65000 bytes held plus an item of 2000
    // go out as one piece of 67000. The buffer is reused afterwards, so the sink must use or copy
    // the bytes before it returns.
    if (buf.size() >= kPiece) {
      sink(buf);
      written += buf.size();
      buf.clear();
    }
  };
  // hardware_concurrency may return 0 when the number is unknown; at least one thread is then
  // used.
  int threads = in.threads > 0 ? in.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  {
    // The sink can run under this lock, so it must not take lib.mu itself: a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(lib.mu);
    listingCache& kept = keptListings(lib);
    noteCopiesLocked(lib);
    // The refresh comes before the first put, so on failure the error object is the entire reply
    // and no half-written listing precedes it.
    if (Status st = kept.refresh(lib, threads); !st.ok()) {
      Json e = Json::object();
      e["error"] = st.error().message();
      sink(jsonEncode(e, {-1, true, true}));
      return 500;
    }
    Json dirs = Json::array();
    for (const std::string& d : lib.roots) dirs.push_back(shownFolder(d));
    put("{\"dirs\":");
    put(jsonCompact(dirs));
    put(",\"items\":[");
    bool first = true;
    kept.eachItemJson([&](std::string_view item) {
      // The comma goes before every item but the first, so an empty listing gives [].
      if (!first) buf += ',';
      first = false;
      put(item);
    });
    put("],\"counts\":");
    put(jsonCompact(countsJson(kept.counts())));
  }
  put(",\"raw\":");
  put(jsonString(in.raw));
  put(",\"opts\":");
  put(jsonCompact(optionsJson(shownOpts(lib.Opts()))));
  Json events = Json::array();
  for (const EventInput& e : lib.EventInputs()) events.push_back(Json{{"dir", e.dir}, {"on", e.on}});
  put(",\"eventInputs\":");
  put(jsonCompact(events));
  put(",\"session\":");
  put(jsonString(in.session));
  put(",\"sessions\":");
  put(std::to_string(in.sessions));
  put(",\"sync\":");
  put(jsonCompact(syncReportJson(lib.LastSync())));
  put(",\"scanMs\":");
  put(std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  put(",\"warnings\":");
  put(jsonCompact(Json(lib.Warnings())));
  put(",\"profile\":");
  put(jsonString(in.profile));
  buf += "}\n";
  // Sends what is left, which is at least the closing brace and newline.
  sink(buf);
  lastReplyBytes = written + buf.size();
  return 200;
}

}  // namespace brindlex

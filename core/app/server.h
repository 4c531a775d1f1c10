// The one process-wide web-server object: it owns the access state and the
// per-process services, and every route handler is one of its methods.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app/access.h"
#include "core/app/render_cache.h"
#include "core/app/hub.h"
#include "core/app/presence.h"
#include "core/app/sessions.h"
#include "core/cull/filters.h"
#include "core/cull/prefetch.h"
#include "core/export/export_job.h"
#include "core/frame/notices.h"
#include "internal/base/embed.h"
#include "internal/base/json.h"
#include "internal/httpd/server.h"
#include "internal/vfs/fs.h"

namespace brindlex {

// A listening specification turned into an address to bind.
struct BindSpec {
  std::string addr;
  bool loopback = false;
};
Result<BindSpec> bindAddr(const std::string& spec);

class server : public changeNotices {
 public:
  explicit server(const EmbeddedFS& web);
  ~server();

  // The handler of a listener: a fresh route table behind the guard.
  httpd::Handler routes();
  // The guard as the listeners run it: on a request's head, before its body
  // is read; the listeners then serve mux() behind it.
  httpd::Gate gate();
  // The requests the guard and route table answer from memory at once; the
  // listeners run them without the worker pool.
  static httpd::Quick quick();
  // Binds and serves a listener; its bound address joins the access state.
  Result<httpd::Listener> serveOn(const std::string& addr);
  // The main listener on 127.0.0.1, trying port to port+20.
  Result<httpd::Listener> listen(int port);
  // Names the main listener: when it stops serving, the run ends with code 1
  // (a failure of another listener is only logged).
  void setMainListener(const std::string& addr);

  std::string localURL;
  sessionSet sess;
  std::unique_ptr<access> acc;
  renderCache renders;  // rendered pictures, shared by every listener
  const EmbeddedFS& web;
  eventHub hub;
  bool noSync = false;
  bool exitWhenIdle = false;
  std::chrono::milliseconds exitGrace{3000};
  presence pres;
  // Run just before the process ends by itself (releases the instance lock).
  std::function<void()> beforeExit;
  // Renders ahead of the browser; made once by newServer, ended with the server.
  std::unique_ptr<prefetcher> prefetch;

  // A handler's library for the request's session. Without one the reply is
  // written (409) and lib is empty: the handler returns at once.
  struct libFor {
    std::shared_ptr<Library> lib;
    std::shared_ptr<session> sess;
    explicit operator bool() const { return lib != nullptr; }
  };
  libFor lib(httpd::Response& w, const httpd::Request& r);

  // Change notices to the tabs that show lib: changed skips the requesting
  // tab (its X-BD-Client), broadcast skips nobody; broadcastAll goes to every
  // open stream whatever it shows (capture, focus).
  void changed(const httpd::Request& r, const Library& lib, Json notice);
  void broadcast(const Library& lib, Json notice) override;
  void broadcastAll(Json notice);

  // Records contact for the idle exit; the guard calls it for every admitted request but goodbyes.
  void touch() { pres.touch(); }
  // Ends the process when the last tab has gone and no job runs; runs until then.
  void watchPresence();
  // The kinds of work running now that the idle exit waits for ("export,
  // move"), or empty.
  std::string runningWork();
  // Counts a running request of a kind the idle exit waits for.
  class busy {
   public:
    explicit busy(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
    ~busy() { n_.fetch_sub(1); }
    busy(const busy&) = delete;
    busy& operator=(const busy&) = delete;

   private:
    std::atomic<int>& n_;
  };
  std::atomic<int> moving_{0}, renaming_{0};
  // Takes and keeps every library's lock, so no running change is cut in
  // half, writes line (if any), runs beforeExit and ends the process with code.
  [[noreturn]] void exitHoldingLibraries(int code, const std::string& line);

  // View synchronisation of one library's tabs.
  struct viewSync {
    std::mutex mu;
    bool on = false;
    std::string last;  // the last state sent while on, as JSON; empty until one
  };
  std::shared_ptr<viewSync> vsyncOf(const Library& lib);
  std::string viewHello(const Library& lib);

  // Route handlers of this subsystem.
  void handlePing(const httpd::Request& r, httpd::Response& w);
  void handleState(const httpd::Request& r, httpd::Response& w);
  void handleCopies(const httpd::Request& r, httpd::Response& w);
  // The state reply of a session (also the reply of /api/open).
  void writeState(httpd::Response& w, const httpd::Request& r, const session& s);
  void handleResources(const httpd::Request& r, httpd::Response& w);
  void handleLogin(const httpd::Request& r, httpd::Response& w);
  void handleNet(const httpd::Request& r, httpd::Response& w);
  void handleCloud(const httpd::Request& r, httpd::Response& w);
  void handleTailnet(const httpd::Request& r, httpd::Response& w);
  void handleFormats(const httpd::Request& r, httpd::Response& w);
  void handleOpen(const httpd::Request& r, httpd::Response& w);
  void handleSessions(const httpd::Request& r, httpd::Response& w);
  void handleRecents(const httpd::Request& r, httpd::Response& w);
  void handleBrowse(const httpd::Request& r, httpd::Response& w);
  void handleEvents(const httpd::Request& r, httpd::Response& w);
  void handleView(const httpd::Request& r, httpd::Response& w);
  void handleBye(const httpd::Request& r, httpd::Response& w);
  void handleSync(const httpd::Request& r, httpd::Response& w);
  void handleSettings(const httpd::Request& r, httpd::Response& w);
  void handleEvent(const httpd::Request& r, httpd::Response& w);
  void handleAction(const httpd::Request& r, httpd::Response& w);
  void handleUndo(const httpd::Request& r, httpd::Response& w);
  void handleErase(const httpd::Request& r, httpd::Response& w);
  void handleHistory(const httpd::Request& r, httpd::Response& w);
  void handleExif(const httpd::Request& r, httpd::Response& w);
  void handleNotes(const httpd::Request& r, httpd::Response& w);
  void handleTools(const httpd::Request& r, httpd::Response& w);
  void handleQR(const httpd::Request& r, httpd::Response& w);
  void handleClock(const httpd::Request& r, httpd::Response& w);
  void handleGeo(const httpd::Request& r, httpd::Response& w);
  void handleGeoOnly(const httpd::Request& r, httpd::Response& w);
  // The price of the area around a town, as a download offer.
  void handlePlacesArea(const httpd::Request& r, httpd::Response& w);
  void handlePlaces(const httpd::Request& r, httpd::Response& w);
  void handlePlacesPlan(const httpd::Request& r, httpd::Response& w);
  void handlePlacesFetch(const httpd::Request& r, httpd::Response& w);
  void handlePlacesRegions(const httpd::Request& r, httpd::Response& w);
  void handlePlacesSizes(const httpd::Request& r, httpd::Response& w);
  void handlePlacesSearch(const httpd::Request& r, httpd::Response& w);
  void handleTransfer(const httpd::Request& r, httpd::Response& w);
  void handleCredits(const httpd::Request& r, httpd::Response& w);
  void handleMove(const httpd::Request& r, httpd::Response& w);
  void handleExport(const httpd::Request& r, httpd::Response& w);
  void handleExports(const httpd::Request& r, httpd::Response& w);
  void handleEdit(const httpd::Request& r, httpd::Response& w);
  void handleTag(const httpd::Request& r, httpd::Response& w);
  void handleRename(const httpd::Request& r, httpd::Response& w);
  void handleBest(const httpd::Request& r, httpd::Response& w);
  void handleFrame(const httpd::Request& r, httpd::Response& w);
  void handleCapture(const httpd::Request& r, httpd::Response& w);
  void handleControl(const httpd::Request& r, httpd::Response& w);
  void handlePopout(const httpd::Request& r, httpd::Response& w);
  // Takes a screenshot (of an area the user marks, with area); the reply object.
  Result<Json> shoot(bool area);
  // Tells the open tabs to take the focus and raises their browser window;
  // whether a window was raised.
  bool focusWindows();
  // Brings the program in front of the user: its window, else a new tab.
  void goToBrindlex();
  // The body ceiling of /api/control, which needs no code.
  static size_t controlBodyLimit();
  void handleFilters(const httpd::Request& r, httpd::Response& w);
  void handleQuality(const httpd::Request& r, httpd::Response& w);
  void handlePrefetch(const httpd::Request& r, httpd::Response& w);
  // The saved filters, made on first use.
  Views& views();
  // The regular file that a picture name and the query values d (pile) and r
  // (root index) name in the session's library; false when there is none.
  bool resolveFile(const httpd::Request& r, const std::string& name, std::string* path, vfs::FileInfo* info);
  void serveStatic(const httpd::Request& r, httpd::Response& w);

 private:
  // The camera names of the photos of every open library, sorted; none
  // when no folders are open.
  std::optional<std::vector<std::string>> openCameras();
  // A clock correction changes the corrected times of every open library:
  // their tabs read their photos again.
  void clocksChanged();
  void guard(const httpd::Request& r, httpd::Response& w, const httpd::Handler& next);
  httpd::Handler mux();
  void listenerFailed(const std::string& addr, const Error& e);
  std::mutex listenMu_;
  std::string mainListener_;
  std::vector<std::pair<std::string, std::string>> failedListeners_;  // address, log line
  std::unique_ptr<httpd::Server> http_;
  std::once_flag viewsOnce_;
  std::unique_ptr<Views> views_;
  std::mutex vsMu_;
  std::unordered_map<const Library*, std::shared_ptr<viewSync>> vsyncs_;
  // Last, so a running export's task ends before anything it uses goes.
  exportJob exports;
};

std::unique_ptr<server> newServer(const EmbeddedFS& web);
// The prefetcher of s, rendering through its render cache.
std::unique_ptr<prefetcher> serverPrefetcher(server& s);

// The embedded interface.
const EmbeddedFS& webFS();

}  // namespace brindlex

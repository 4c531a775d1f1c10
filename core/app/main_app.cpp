#include "core/app/main_app.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/app/control.h"
#include "core/app/helper_flags.h"
#include "core/app/hotkeys.h"
#include "core/app/instance.h"
#include "core/app/recents.h"
#include "core/app/server.h"
#include "core/app/synced.h"
#include "core/app/switches.h"
#include "core/library/app_settings.h"
#include "core/media/develop.h"
#include "core/library/rules_checker.h"
#include "core/library/file_index.h"
#include "core/library/item.h"
#include "core/media/clock.h"
#include "core/places/geo_guess.h"
#include "core/places/places_conf.h"
#include "internal/vfs/vfs.h"
#include "core/app/reply.h"
#include "core/app/subcommands.h"
#include "core/frame/tools_mode.h"
#include "core/app/version.h"
#include "core/cull/cull_hooks.h"
#include "core/cull/transfer.h"
#include "core/export/credits.h"
#include "core/export/zip_sink.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "core/platform/platform.h"

#include <future>
#include <mutex>
#include <thread>

namespace brindlex {

std::function<int(const std::vector<std::string>&)> RunMain = [](const std::vector<std::string>& a) { return Main(a); };

namespace {

AppFlags flagsOfRun;

[[noreturn]] void fatal(const std::string& msg) {
  logLine(msg);
  std::exit(1);
}

const char* usageHead =
    "Usage: brindlex [flags] [input-folder ...]\n"
    "\n"
    "Photos from every input folder are shown together, by capture time. Versions of\n"
    "a photo (same name: JPG, HEIC, RAW, in any of the folders) always move together.\n"
    "With no folders, Brindlex opens its settings panel so you can choose them.\n"
    "Press ? in the app for keys and formats; brindlex -formats lists formats here.\n"
    "\n"
    "Brindlex does everything itself; a few optional programs (FFmpeg, libheif,\n"
    "FUSE…) make some jobs faster when installed: brindlex deps lists them, how\n"
    "to get them, and whether they're found. -tools builtin (or -builtin) never\n"
    "uses them; brindlex compare FILES… times Brindlex's own way against them.\n"
    "\n"
    "Open-source helpers Brindlex carries inside (brindlex-winfsp on Windows) can be\n"
    "replaced by your own build: brindlex helper (list, extract, use, reset).\n"
    "\n"
    "Commands: cloud, relay, server, capture, focus, deps, compare, helper (each: -h).\n"
    "\n"
    "Flags:\n";

void defineFlags(FlagSet& fs, AppFlags& f) {
  fs.intVar(&f.port, "port", 4749,
            "localhost port, --port 12345 (default 4749, BRDX on a phone keypad; the next free port is used if taken); "
            "--listen localhost:PORT sets it exactly; 47749 is held in reserve",
            true);
  fs.funcVar("listen",
             "also listen on `host:port` (repeatable): localhost:7777 = this computer only, :7777 = every network "
             "interface, 192.168.1.5:7777 = that address. Brindlex always listens on localhost",
             [&f](const std::string& v) -> Status {
               f.listen.push_back(v);
               return {};
             });
  fs.stringVar(&f.copyright, "copyright", "",
               "copyright `text` for the JPEGs Brindlex writes this run (Settings ▸ Credits keeps one; default "
               "\"Copyright YEAR\"; $CurrentYear becomes the year)");
  fs.stringVar(&f.photographer, "photographer", "",
               "the photographer's `name` in the JPEGs Brindlex writes (EXIF Artist, XMP creator)");
  fs.stringVar(&f.email, "email", "", "a contact `address` in the JPEGs Brindlex writes (IPTC contact info)");
  fs.stringVar(&f.url, "url", "", "a web `address` in the JPEGs Brindlex writes (IPTC contact info)");
  fs.boolVar(&f.nogps, "nogps", false, "leave locations (GPS, inferred) out of the JPEGs Brindlex writes");
  fs.stringVar(&f.geodata, "geodata", "",
               "a `folder` of place names for --bylocation: GeoNames (cities500.txt, admin1CodesASCII.txt, "
               "countryInfo.txt) and OpenStreetMap extracts (*.osm.pbf, *.osm); default DATA/geo");
  fs.funcVar("geoonly",
             "a `folder` of photos used only for locations (repeatable, or DIR,DIR): their times and GPS place the "
             "other photos (e.g. a phone's photos for a camera without GPS); they aren't shown or culled",
             [&f](const std::string& v) { return f.geoonly.Set(v); });
  fs.stringVar(&f.code, "code", "", "the 5-digit security code clients must give (default: a new random one each run)");
  fs.stringVar(&f.output, "output", "",
               "make Good/Bad/Delete folders, sidecars and logs in this `folder` instead of in each input folder");
  fs.boolVar(&f.immutable, "immutable", false,
             "never change the input folders: copy photos instead of moving them, and keep ratings, edits, tags and "
             "logs with the output");
  fs.boolVar(&f.syncselections, "syncselections", false,
             "when opening, catch up: decisions (Good/Bad/Delete, ratings, tags) already made for some versions of a "
             "photo are applied to its versions in the other input folders, or copied into the output — e.g. JPGs "
             "culled first, the NEF folder added later");
  fs.stringVar(&f.event, "event", "",
               "event mode: an independent selection in this `folder` over the input folders' Good photos (implies "
               "-immutable; the inputs are remembered, so -event FOLDER alone reopens it)");
  fs.stringVar(&f.user, "user", "",
               "your `name` (lowercase letters) for the browser Brindlex opens: ratings become your votes (NAME__mox3)");
  fs.boolVar(&f.noBrowser, "no-browser", false, "don't open a browser window");
  fs.boolVar(&f.keepRunning, "keep-running", false, "keep running after the last browser tab closes");
  fs.boolVar(&f.noSync, "no-sync", false, "with -syncselections: don't reconcile decisions between versions when opening");
  fs.boolVar(&f.version, "version", false, "print version and exit");
  fs.stringVar(&f.views, "views", "",
               "mount the Brindlex views (by date, tag, rating, projects…) at this `folder` (docs/VFS.md)");
  fs.boolVar(&f.formats, "formats", false, "list supported image, RAW and video formats (and which are tested), then exit");
  fs.stringVar(&f.profile, "profile", "",
               "keep settings, recents and Tailscale in their own `name` (personal, business, a group…), so several "
               "Brindlex can run at once");
  fs.boolVar(&f.headless, "headless", false,
             "run as a server: no browser, no window or shortcuts, keep running, log to the settings folder (logs/)");
  fs.stringVar(&f.off, "off", "",
               "turn capabilities off for this run: cloud, mounts, network, faces, ocr, ai, location, updates, "
               "background, system (comma-separated; Settings has the same switches)");
}

bool fiveDigits(const std::string& s) {
  if (s.size() != 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Blocks the stop signals in every thread started from now on, so one watcher receives them.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

#ifdef BRINDLEX_TEST_HOOKS
// BRINDLEX_TEST_HOLD_LOCK_MS=N: the command-line library's lock is held for N
// ms right after start, as a long culling move would.
void holdLockForTest(std::shared_ptr<Library> lib) {
  const char* v = std::getenv("BRINDLEX_TEST_HOLD_LOCK_MS");
  int ms = v ? std::atoi(v) : 0;
  if (ms <= 0) return;
  std::promise<void> ready;
  auto held = ready.get_future();
  std::thread([lib, ms, ready = std::move(ready)]() mutable {
    std::lock_guard hold(lib->mu);
    logf("test: holding the library lock for {} ms", ms);
    ready.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    logLine("test: letting the library lock go");
  }).detach();
  held.wait();
}

// BRINDLEX_TEST_FAIL_ACCEPT=1: the main listener's socket is shut down, so
// its next accept fails as a broken listener's would.
void failAcceptForTest(int port) {
  const char* v = std::getenv("BRINDLEX_TEST_FAIL_ACCEPT");
  if (!v || std::string_view(v) != "1") return;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_storage a{};
    socklen_t alen = sizeof a;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0 || a.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port) != port) continue;
    logLine("test: failing the main listener's accept");
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}
#endif

}  // namespace

const AppFlags& runFlags() { return flagsOfRun; }

bool validUser(const std::string& name) {
  if (name.empty() || name.size() > 12) return false;
  for (char c : name)
    if (c < 'a' || c > 'z') return false;
  return true;
}

int Main(const std::vector<std::string>& argsIn) {
  // 1. Tools and helper flags, then subcommands.
  std::vector<std::string> args = takeHelperFlag(takeToolsFlag(argsIn));
  if (args.size() >= 2) {
    if (auto sub = findSubcommand(args[1])) {
      std::vector<std::string> rest(args.begin() + 2, args.end());
      std::exit(sub(rest));
    }
  }

  // 2. Flags.
  AppFlags& f = flagsOfRun;
  FlagSet fs;
  defineFlags(fs, f);
  auto parsed = fs.parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.outcome != FlagSet::Outcome::Ok) {
    if (parsed.outcome == FlagSet::Outcome::Error) std::cerr << parsed.complaint << "\n";
    std::cerr << usageHead << fs.defaults();
    std::exit(parsed.outcome == FlagSet::Outcome::Help ? 0 : 2);
  }
  f.folders = parsed.rest;
  setGeoOnlyOption(f.geoonly);

  // 3. Formats and version need nothing else.
  if (f.formats) {
    std::cout << formatsTableText();
    return 0;
  }
  if (f.version) {
    std::cout << "brindlex " << versionText() << " (RAW: " << rawEngine() << ")\n";
    return 0;
  }

  // 4-5. Code and profile.
  if (!f.code.empty() && !fiveDigits(f.code)) fatal("-code must be 5 digits");
  if (auto s = SetProfile(f.profile); !s) fatal(s.error().message());

  sigset_t stopSignals = blockStopSignals();

  // 6-7. Headless turns the browser and the idle exit off; its log starts only
  // once the lock is held, so a refused second start changes nothing.
  if (f.headless) {
    f.noBrowser = true;
    f.keepRunning = true;
  }
  auto release = lockInstance();
  if (!release) fatal(release.error().message());
  // Both exits (signal, idle) may race to it; it runs once.
  auto releaseOnce = [rel = *release, once = std::make_shared<std::once_flag>()] { std::call_once(*once, rel); };
  if (f.headless) headlessLog();

  // 8.
  if (!profileName().empty()) logf("Profile: {} ({})", profileName(), dataDir());

  // Background indexing asks the switch; file fingerprints come from the index.
  setBackgroundOnSource([] { return backgroundOn(); });
  installFingerprintHook();

  // Sidecars, edits and tags come from the culling tools.
  installCullHooks();

  // The protected-folder rules guard every write of the file layer.
  vfs::SetGuard([](std::string_view op, const std::string& path) { return rulesChecker().Guard(op, path); });
  // Archives whose addition a crash cut short read whole again before anything is served.
  recoverZipAppends();

  // 9-10. Switches: the run's -off, the user's choices, the background flag.
  setSwitchChoicesSource([](const std::string& id) { return appSwitchChoice(id); });
  SetRunOff(f.off);
  refreshBackgroundOn();
  installSyncedSettings();
  // Features take their synchronised settings from here on, before any merge.
  installClockApplier();
  installTransferApplier();
  installCreditsApplier();
  installPlacesApplier();
  setGeoData(f.geodata);
  setCreditOptions({f.copyright, f.photographer, f.email, f.url, f.nogps});
  setGeoApplier(applyGeoGuess);

  // 11-12. The server over the embedded interface.
  std::unique_ptr<server> srv = newServer(webFS());
  // No RAW develop engine in this build: the scheduler refuses every develop at once.
  setDevScheduler(std::make_shared<devScheduler>(defaultDevSlots(), devEngine{}));

  // 14-17. Background services come with their subsystems; what is off is said.
  if (!capOn("network"))
    logLine("Network & sharing is off (Settings): no Tailscale, groups or listening beyond this computer");
  if (!f.views.empty() && !capOn("mounts")) {
    logLine("Views: Mounted folders is off (Settings); -views ignored");
    f.views.clear();
  }
  if (!f.views.empty()) logLine("Views: -views needs a CLOUD=1 build (use http://localhost:PORT/dav/ otherwise)");

  // 18. The access state with the run's code.
  srv->acc = std::make_unique<access>(f.code.empty() ? newCode() : f.code);
  srv->noSync = f.noSync;

  // 19-20.
  if (!f.user.empty() && !validUser(f.user)) fatal("-user: 1–12 lowercase letters");
  if (!f.folders.empty() || !f.event.empty()) {
    if (!f.event.empty() && !f.output.empty()) fatal("-event is its own output; leave out -output");
    auto lib = srv->sess.open(f.folders, f.output, f.immutable, f.syncselections, f.noSync, f.event);
    if (!lib) fatal("input folder: " + lib.error().message());
    srv->sess.add(*lib, true);
    Options o = (*lib)->Opts();
    addRecent(o);
    for (auto& root : (*lib)->Roots()) logf("Input folder: {}", root);
    if (!o.Event.empty()) {
      logf("Event: {} (over the inputs' Good photos; inputs aren't changed)", o.Event);
    } else {
      if (!o.Output.empty()) logf("Output folder: {}", o.Output);
      if (o.Immutable) logLine("Immutable: input folders are not changed; photos are copied");
    }
#ifdef BRINDLEX_TEST_HOOKS
    holdLockForTest(*lib);
#endif
  } else if (!f.output.empty() || f.immutable || f.syncselections) {
    fatal("-output, -immutable and -syncselections need input folders (or choose them in the app)");
  }

  // 21. The first loopback -listen is the main address; the others are extra.
  std::string mainAddr;
  std::vector<std::string> extra;
  for (auto& spec : f.listen) {
    auto b = bindAddr(spec);
    if (!b) fatal(b.error().message());
    if (b->loopback && mainAddr.empty()) {
      mainAddr = b->addr;
    } else {
      extra.push_back(b->addr);
    }
  }

  // 22-23.
  auto mainL = mainAddr.empty() ? srv->listen(f.port) : srv->serveOn(mainAddr);
  if (!mainL) fatal(mainL.error().message());
  srv->setMainListener(mainL->addr);
  if (!mainAddr.empty()) {
    // serveOn recorded it already.
  } else {
    srv->acc->addAddr(mainL->addr);
  }
  srv->localURL = "http://localhost:" + std::to_string(mainL->port) + "/";
  writeControl(mainL->port);
  noteInstanceURL(srv->localURL);

  // 24. Shortcuts in the background: a slow or absent display holds up nothing.
  if (!f.headless && capOn("system")) std::thread([s = srv.get()] { applyHotkeys(*s); }).detach();

  // 25. Extra listeners.
  if (!extra.empty() && !capOn("network")) {
    logLine("--listen beyond this computer ignored: Network & sharing is off (Settings)");
    extra.clear();
  }
  for (auto& a : extra) {
    auto l = srv->serveOn(a);
    if (!l) fatal("--listen " + a + ": " + l.error().message());
  }

  // 26. Presence: the last tab's goodbye ends the run unless told to stay.
  srv->exitWhenIdle = !f.keepRunning;
  srv->exitGrace = std::chrono::seconds(3);
  // What the index still holds goes to disk before any exit.
  srv->beforeExit = [releaseOnce] {
    flushIndexes();
    releaseOnce();
  };
  if (srv->exitWhenIdle) std::thread([s = srv.get()] { s->watchPresence(); }).detach();

  // 27.
  logf("Brindlex {} — RAW: {}", versionText(), rawEngine());
  logf("Security code: {}", srv->acc->code());
  for (auto& u : srv->acc->urls())
    if (u != srv->localURL) logf("Also reachable at {} (needs the code)", u);
  if (f.keepRunning) {
    logf("Open {}  (Ctrl+C to quit)", srv->localURL);
  } else {
    logf("Open {}  (quits when its browser tabs close, or Ctrl+C)", srv->localURL);
  }

  // 28. The browser gets a one-time ticket in place of the code: its command
  // line is readable by every local user.
  if (!f.noBrowser) {
    std::string url = srv->localURL + "?code=" + srv->acc->issueTicket();
    if (!f.user.empty()) url += "&user=" + f.user;
    std::string shown = srv->localURL;
    std::thread([url, shown] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (auto s = openBrowser(url); !s) logf("couldn't open a browser ({}); open {} yourself", s.error().message(), shown);
    }).detach();
  }

#ifdef BRINDLEX_TEST_HOOKS
  failAcceptForTest(mainL->port);
#endif

  // 29-30. The listeners serve on their own threads. The first stop signal
  // lets running changes finish (every library's lock is taken and kept),
  // then releases the instance lock and ends the run; a second one ends it at once.
  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::thread([s = srv.get()] { s->exitHoldingLibraries(130, ""); }).detach();
  sigwait(&stopSignals, &sig);
  releaseOnce();
  std::_Exit(130);  // the second signal: at once, as asked
}

}  // namespace brindlex

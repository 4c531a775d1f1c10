// The pictures route against vipsthumbnail, side by side in one run on the
// same generated camera files: a 24-megapixel main picture with EXIF
// orientation, then an MPF index with a 160 × 120 thumbnail and a
// 1620 × 1080 preview behind it, as cameras store them.
//
// Ours: /img/NAME?s=thumb and ?s=preview through handleImage, each round on
// an empty render cache so that every request renders; in-process (hand-made
// requests) and over HTTP (our HTTP layer on a loopback port, libcurl with
// keep-alive as the client). Theirs: vipsthumbnail making a 480-pixel
// thumbnail and a 1600-pixel preview (Q=85) of the same files.
// Thumbnails per second, one stream and CLIENTS streams at once (vips: as
// many processes over shares of the files); preview latency per file (vips:
// its batch time divided by the files, which leaves out its start-up).
// With PROGRAM (the brindlex binary) the headline comparison: a freshly
// started program (nothing cached) serving the thumbnails over HTTP, one
// stream and CLIENTS at once, against vipsthumbnail --size 480 --no-rotate
// making them from the same embedded copies written out as files (one
// process over all of them, and CLIENTS processes over shares).
// usage: img_bench DIR [FILES] [ROUNDS] [CLIENTS] [PROGRAM]   (60 files by default)
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/camera_files.h"
#include "core/app/image_route.h"
#include "core/app/server.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/parallel_rows.h"
#include "core/library/app_settings.h"
#include "core/library/library.h"
#include "core/media/jpeg_preview.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"
#include "internal/httpd/server.h"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "img_bench: %s\n", msg.c_str());
  std::exit(1);
}

template <typename T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) die(std::string(what) + ": " + r.error().message());
  return std::move(r.value());
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The two ways a request reaches handleImage.
struct Client {
  virtual ~Client() = default;
  // The reply's body; dies on any status but 200.
  virtual std::string get(const std::string& target) = 0;
};

struct InProcess : Client {
  server& s;
  renderCache*& cache;
  InProcess(server& srv, renderCache*& c) : s(srv), cache(c) {}
  std::string get(const std::string& target) override {
    httpd::Request r;
    if (!r.setTarget(target).ok()) die("bad target " + target);
    httpd::Response w;
    handleImage(s, *cache, r, w);
    if (w.status() != 200) die(target + ": status " + std::to_string(w.status()) + " " + w.body());
    return w.body();
  }
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct OverHTTP : Client {
  std::string base;
  CURL* h;
  std::string body;
  explicit OverHTTP(std::string url, const std::string& cookie = "") : base(std::move(url)), h(curl_easy_init()) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  }
  ~OverHTTP() override { curl_easy_cleanup(h); }
  std::string get(const std::string& target) override {
    body.clear();
    std::string url = base + target;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) die(url + ": " + curl_easy_strerror(rc) + " status " + std::to_string(status));
    return body;
  }
};

// The real program on the photo folder, for requests through its guard and
// route table; stopped when this ends.
struct Program {
  pid_t pid = -1;
  std::string url, cookie;
  Program(const std::string& binary, const std::string& photos, const std::string& dir) {
    std::string cfg = joinPath(dir, "program-settings"), errPath = joinPath(dir, "program.err");
    if (auto s = makeDirs(cfg); !s) die(s.error().message());
    pid = fork();
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
      int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      execl(binary.c_str(), binary.c_str(), "-no-browser", "-keep-running", photos.c_str(), (char*)nullptr);
      _exit(127);
    }
    std::string err, code;
    for (int i = 0; i < 200 && url.empty(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      err = readFile(errPath).valueOr("");
      auto at = err.find("Open http://localhost:");
      if (at != std::string::npos) {
        url = err.substr(at + 5, err.find_first_of(" \n", at + 5) - at - 5);
        if (!url.empty() && url.back() == '/') url.pop_back();
      }
    }
    if (url.empty()) die("the program did not start: " + err);
    // Cold, but not racing its own first indexing pass.
    for (int i = 0; i < 600 && err.find("indexed ") == std::string::npos; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      err = readFile(errPath).valueOr("");
    }
    auto c = err.find("Security code: ");
    if (c == std::string::npos) die("the program logged no security code");
    code = err.substr(c + 15, 5);
    CURL* h = curl_easy_init();
    std::string heads, body;
    std::string login = url + "/api/ping?code=" + code;
    curl_easy_setopt(h, CURLOPT_URL, login.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &heads);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    auto k = heads.find("Set-Cookie: ");
    if (k == std::string::npos) k = heads.find("set-cookie: ");
    if (k == std::string::npos) die("the program set no login cookie");
    cookie = heads.substr(k + 12, heads.find(';', k) - k - 12);
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool servesPictures(const std::string& name) {
    OverHTTP c(url, cookie);
    c.body.clear();
    std::string u = url + "/img/" + name;
    curl_easy_setopt(c.h, CURLOPT_URL, u.c_str());
    curl_easy_perform(c.h);
    long status = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }
};

// New modification times give every file new cache keys.
void touchAll(const std::vector<std::string>& files) {
  static int64_t bump = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() + ++bump;
  for (const auto& f : files) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    if (utimensat(AT_FDCWD, f.c_str(), ts, 0) != 0) die("cannot touch " + f);
  }
}

struct Figures {
  double thumbsPerSec1 = 0, thumbsPerSecN = 0;  // best over the rounds
  double previewMedianMs = 1e9, previewP95Ms = 1e9;
};

// fresh makes every picture render again (an empty cache, or new file times).
Figures ours(const std::vector<std::string>& names, int rounds, int clients, const std::function<void()>& fresh,
             const std::function<std::unique_ptr<Client>()>& newClient) {
  Figures f;
  auto c1 = newClient();
  for (int r = 0; r < rounds; r++) {
    fresh();
    auto t0 = Clock::now();
    for (const auto& n : names) (void)c1->get("/img/" + n + "?s=thumb");
    f.thumbsPerSec1 = std::max(f.thumbsPerSec1, double(names.size()) / seconds(t0, Clock::now()));

    fresh();
    std::atomic<size_t> next{0};
    std::vector<std::thread> ts;
    t0 = Clock::now();
    for (int c = 0; c < clients; c++)
      ts.emplace_back([&] {
        auto cl = newClient();
        for (size_t i; (i = next++) < names.size();) (void)cl->get("/img/" + names[i] + "?s=thumb");
      });
    for (auto& t : ts) t.join();
    f.thumbsPerSecN = std::max(f.thumbsPerSecN, double(names.size()) / seconds(t0, Clock::now()));

    fresh();
    std::vector<double> ms;
    for (const auto& n : names) {
      auto a = Clock::now();
      std::string body = c1->get("/img/" + n + "?s=preview");
      ms.push_back(1000 * seconds(a, Clock::now()));
      if (r == 0 && n == names[0]) {
        auto hdr = readJPEGHeader(body);
        if (!hdr.ok() || hdr->width != 1620) die("the preview is not the embedded 1620-pixel copy");
      }
    }
    std::sort(ms.begin(), ms.end());
    f.previewMedianMs = std::min(f.previewMedianMs, ms[ms.size() / 2]);
    f.previewP95Ms = std::min(f.previewP95Ms, ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]);
  }
  return f;
}

// Thumbnails per second through a freshly started program (empty render
// cache), one stream and `clients` at once, each the median of the rounds.
struct ColdFigures {
  double one = 0, many = 0;
};
ColdFigures coldProgram(const std::string& binary, const std::string& photos, const std::string& dir,
                        const std::vector<std::string>& names, int rounds, int clients) {
  std::vector<double> one, many;
  for (int r = 0; r < rounds; r++) {
    {
      Program p(binary, photos, dir);
      OverHTTP c(p.url, p.cookie);
      auto t0 = Clock::now();
      for (const auto& n : names) (void)c.get("/img/" + n + "?s=thumb");
      one.push_back(double(names.size()) / seconds(t0, Clock::now()));
    }
    {
      Program p(binary, photos, dir);
      std::atomic<size_t> next{0};
      std::vector<std::thread> ts;
      auto t0 = Clock::now();
      for (int k = 0; k < clients; k++)
        ts.emplace_back([&] {
          OverHTTP c(p.url, p.cookie);
          for (size_t i; (i = next++) < names.size();) (void)c.get("/img/" + names[i] + "?s=thumb");
        });
      for (auto& t : ts) t.join();
      many.push_back(double(names.size()) / seconds(t0, Clock::now()));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(one), median(many)};
}

double vips(const std::vector<std::string>& files, const std::string& out, int size, const std::string& tag,
            bool noRotate = false) {
  std::vector<std::string> argv{"vipsthumbnail", "--size", std::to_string(size)};
  if (noRotate) argv.push_back("--no-rotate");
  argv.insert(argv.end(), {"-o",
                                joinPath(out, "vips" + tag + "_%s.jpg[Q=85]")});
  argv.insert(argv.end(), files.begin(), files.end());
  auto t0 = Clock::now();
  auto r = runProgram(argv, std::chrono::minutes(10));
  double s = seconds(t0, Clock::now());
  if (!r.ok() || r->exitCode != 0) die("vipsthumbnail failed: " + (r.ok() ? r->err : r.error().message()));
  return s;
}

// clients vipsthumbnail processes at once, each over its share of the files.
double vipsParallel(const std::vector<std::string>& files, const std::string& out, int size, int clients,
                    bool noRotate = false) {
  std::vector<std::vector<std::string>> shares(static_cast<size_t>(clients));
  for (size_t i = 0; i < files.size(); i++) shares[i % size_t(clients)].push_back(files[i]);
  std::vector<std::thread> ts;
  auto t0 = Clock::now();
  for (int c = 0; c < clients; c++)
    if (!shares[size_t(c)].empty())
      ts.emplace_back([&, c] { (void)vips(shares[size_t(c)], out, size, "p" + std::to_string(c), noRotate); });
  for (auto& t : ts) t.join();
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: img_bench DIR [FILES] [ROUNDS] [CLIENTS]\n");
    return 2;
  }
  std::string dir = argv[1];
  int count = argc > 2 ? std::atoi(argv[2]) : 60;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  int clients = argc > 4 ? std::atoi(argv[4]) : 8;
  std::string program = argc > 5 ? argv[5] : "";
  if (lookPath("vipsthumbnail").empty()) die("vipsthumbnail is missing: run scripts/setup");
  std::string photos = joinPath(dir, "photos"), out = joinPath(dir, "out"), settings = joinPath(dir, "settings");
  for (auto* d : {&photos, &out, &settings})
    if (auto s = makeDirs(*d); !s) die(s.error().message());

  std::fprintf(stderr, "generating %d camera files in %s ...\n", count, photos.c_str());
  auto names = benchfiles::makeCameraFiles(photos, count);
  std::vector<std::string> files;
  for (auto& n : names) files.push_back(joinPath(photos, n));

  setDataDirForTest(settings);
  resetAppSettingsForTest();
  server srv(webFS());
  auto lib = std::make_shared<Library>();
  if (auto s = lib->OpenOpts({photos}, "", false, false, true, ""); !s) die(s.error().message());
  srv.sess.add(lib, true);
  renderCache* cache = new renderCache();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  httpd::Server http;
  auto l = http.listen("127.0.0.1:0", [&](const httpd::Request& r, httpd::Response& w) {
    handleImage(srv, *cache, r, w);
  });
  if (!l) die(l.error().message());
  std::string base = "http://127.0.0.1:" + std::to_string(l->port);

  // Warm the page cache and both programs once.
  (void)vips({files[0]}, out, 480, "warm");
  for (auto& f : files) (void)readFile(f);

  Figures inproc, overHTTP;
  double v480 = 1e9, v1600 = 1e9, v480N = 1e9;
  for (int r = 0; r < rounds; r++) {
    v480 = std::min(v480, vips(files, out, 480, "480"));
    v1600 = std::min(v1600, vips(files, out, 1600, "1600"));
    v480N = std::min(v480N, vipsParallel(files, out, 480, clients));
  }
  auto emptyCache = [&] {
    delete cache;
    cache = new renderCache();
  };
  inproc = ours(names, rounds, clients, emptyCache, [&] { return std::make_unique<InProcess>(srv, cache); });
  overHTTP = ours(names, rounds, clients, emptyCache, [&] { return std::make_unique<OverHTTP>(base); });
  http.shutdown(std::chrono::milliseconds(500));
  delete cache;
  // The embedded copies /img/ starts from, as files of their own: what
  // vipsthumbnail makes thumbnails of on the other side (turned by neither).
  std::string embedded = joinPath(dir, "embedded");
  if (auto s = makeDirs(embedded); !s) die(s.error().message());
  std::vector<std::string> copies;
  for (size_t i = 0; i < files.size(); i++) {
    std::string f = joinPath(embedded, "EMB_" + std::to_string(i) + ".jpg");
    if (auto s = writeAtomic(f, must(jpegPreview(files[i], 320), "embedded copy").Data, 0644); !s)
      die(s.error().message());
    copies.push_back(f);
  }
  std::optional<ColdFigures> cold;
  double vE1 = 1e9, vEN = 1e9;
  if (!program.empty()) {
    Program probe(program, photos, dir);
    if (!probe.servesPictures(names[0])) {
      std::fprintf(stderr, "the program does not serve /img/ yet; its row is left out\n");
    } else {
      for (int r = 0; r < rounds; r++) {
        vE1 = std::min(vE1, vips(copies, out, 480, "e", true));
        vEN = std::min(vEN, vipsParallel(copies, out, 480, clients, true));
      }
    }
  }
  if (vE1 < 1e9) cold = coldProgram(program, photos, dir, names, rounds, clients);

  double n = double(files.size());
  double vT1 = n / v480, vTN = n / v480N, vP = 1000 * v1600 / n;
  std::printf("processors: %d; %d camera files (6000x4000 main, MPF 160x120 + 1620x1080); best of %d rounds; "
              "%d clients\n",
              rowProcessors(), count, rounds, clients);
  std::printf("%-40s %14s %14s %14s\n", "case", "in-process", "over HTTP", "vipsthumbnail");
  std::printf("%-40s %14.1f %14.1f %14.1f\n", "thumbs/s, one stream", inproc.thumbsPerSec1, overHTTP.thumbsPerSec1, vT1);
  std::printf("%-40s %14.1f %14.1f %14.1f\n", ("thumbs/s, " + std::to_string(clients) + " at once").c_str(),
              inproc.thumbsPerSecN, overHTTP.thumbsPerSecN, vTN);
  std::printf("%-40s %14.2f %14.2f %14.2f\n", "preview latency ms, median", inproc.previewMedianMs,
              overHTTP.previewMedianMs, vP);
  std::printf("%-40s %14.2f %14.2f %14s\n", "preview latency ms, p95", inproc.previewP95Ms, overHTTP.previewP95Ms, "");
  if (cold) {
    double e1 = n / vE1, eN = n / vEN;
    std::printf("cold program over HTTP (median of %d fresh starts) against vipsthumbnail --size 480 of the same "
                "embedded copies (best of %d):\n", rounds, rounds);
    std::printf("  thumbs/s, one stream:   program %8.1f   vipsthumbnail %8.1f   ratio %.2fx\n", cold->one, e1,
                cold->one / e1);
    std::printf("  thumbs/s, %d at once:    program %8.1f   vipsthumbnail %8.1f   ratio %.2fx  (target: at least 3x)\n",
                clients, cold->many, eN, cold->many / eN);
  }
  std::printf("ratios to vipsthumbnail (above 1 is faster): thumbs one stream %.1fx / %.1fx, thumbs %d at once "
              "%.1fx / %.1fx, preview %.1fx / %.1fx (in-process / HTTP)\n",
              inproc.thumbsPerSec1 / vT1, overHTTP.thumbsPerSec1 / vT1, clients, inproc.thumbsPerSecN / vTN,
              overHTTP.thumbsPerSecN / vTN, vP / inproc.previewMedianMs, vP / overHTTP.previewMedianMs);
  curl_global_cleanup();
  return 0;
}

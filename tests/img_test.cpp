// The pictures route through the real program over HTTP, with curl as the
// client and exiftool reading what comes back. Camera-like files are made
// here: a small main picture with EXIF orientation, then an MPF index and
// the embedded copies behind it, as cameras store them.
//
// The counters come from the test build (BRINDLEX_TEST_RENDER_STATS); until
// the route is registered in the program these tests skip themselves.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "core/imaging/hostile_jpeg_testing.h"
#include "core/media/media_test_util.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
using testutil::exifSegment;
using testutil::TiffBuilder;
using testutil::withMPF;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// A three-component JPEG of w × h made by vips (noise, so that it has some
// weight), without metadata.
std::string vipsJPEG(const std::string& dir, int w, int h) {
  std::string base = dir + "/v" + std::to_string(w) + "x" + std::to_string(h);
  std::vector<std::vector<std::string>> steps = {
      {"vips", "gaussnoise", base + ".v", std::to_string(w), std::to_string(h), "--mean", "128", "--sigma", "30"},
      {"vips", "bandjoin", base + ".v " + base + ".v " + base + ".v", base + ".jpg[strip,Q=90]"}};
  for (auto& argv : steps) {
    auto r = runProgram(argv, std::chrono::seconds(30));
    EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[1] << " failed (scripts/setup installs libvips-tools)";
  }
  return slurp(base + ".jpg");
}

std::string withExifOrientation(const std::string& jpeg, int o) {
  TiffBuilder t(true);
  return jpeg.substr(0, 2) + exifSegment(t.build({t.shortv(0x0112, uint16_t(o))})) + jpeg.substr(2);
}

// The 36 bytes after SOI that carry only the orientation.
std::string orientationOnlyApp1(int o) {
  return std::string("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08" "\x00\x01\x01\x12\x00\x03"
                     "\x00\x00\x00\x01\x00",
                     29) +
         char(o) + std::string(6, '\0');
}

struct Photos {
  TempDir dir, scratch;
  std::vector<std::string> names;
  std::vector<int> orientations;
  std::string plain;  // a JPEG without embedded copies
};

// n camera files with a 1620 × 1080 preview and a 160 × 120 thumbnail.
std::unique_ptr<Photos> cameraPhotos(int n) {
  auto p = std::make_unique<Photos>();
  std::string preview = vipsJPEG(p->scratch.path(), 1620, 1080);
  std::string thumb = vipsJPEG(p->scratch.path(), 160, 120);
  std::string main = vipsJPEG(p->scratch.path(), 96, 64);
  const int orients[] = {1, 3, 6, 8};
  for (int i = 0; i < n; i++) {
    std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    int o = orients[i % 4];
    spit(p->dir.path() + "/" + name, withMPF(withExifOrientation(main, o), {thumb, preview}));
    p->names.push_back(name);
    p->orientations.push_back(o);
  }
  p->plain = main;
  spit(p->dir.path() + "/plain.jpg", main);
  return p;
}

struct Running {
  TempDir cfg;
  std::unique_ptr<Program> p;
  std::string url, cookie;
  Running(const std::string& folder, std::map<std::string, std::string> env) {
    env["XDG_CONFIG_HOME"] = cfg.path();
    env["BRINDLEX_TEST_RENDER_STATS"] = "1";
    p = std::make_unique<Program>(std::vector<std::string>{"-no-browser", "-keep-running", folder}, env);
    url = waitForURL(*p);
    if (url.empty()) return;
    auto first = http("GET", url + "api/ping?code=" + loggedCode(*p));
    if (!first.setCookies.empty()) cookie = first.setCookies[0].substr(0, first.setCookies[0].find(';'));
  }
  ~Running() {
    p->signal(SIGTERM);
    p->wait();
  }
  HttpReply get(const std::string& path, const std::string& method = "GET") {
    return http(method, url + path, {"Cookie: " + cookie, "X-BD-Client: t"});
  }
  // Skips the calling test while the program does not serve pictures yet.
  bool wired() {
    auto r = get("img/plain.jpg");
    return r.status != 501;
  }
};

struct Fetched {
  int status = 0;
  std::string rendition, renders, cacheBytes;
};

// One curl process fetching every path in turn over one connection; bodies
// land in outDir/<index>.jpg.
std::vector<Fetched> fetchAll(Running& s, const std::vector<std::string>& paths, const std::string& outDir) {
  fs::create_directories(outDir);
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "120", "-H", "Cookie: " + s.cookie, "-w",
                                   "%{http_code} [%header{x-brindlex-rendition}] [%header{x-brindlex-test-renders}] "
                                   "[%header{x-brindlex-test-cache-bytes}]\\n"};
  for (size_t i = 0; i < paths.size(); i++) {
    argv.push_back("-o");
    argv.push_back(outDir + "/" + std::to_string(i) + ".jpg");
    argv.push_back(s.url + paths[i]);
  }
  auto r = runProgram(argv, std::chrono::seconds(180));
  std::vector<Fetched> out;
  if (!r.ok()) return out;
  std::istringstream lines(r->out);
  std::string line;
  while (std::getline(lines, line)) {
    Fetched f;
    f.status = std::atoi(line.c_str());
    auto field = [&](int k) {
      size_t at = 0;
      for (int i = 0; i <= k; i++) at = line.find('[', at) + 1;
      return line.substr(at, line.find(']', at) - at);
    };
    f.rendition = field(0);
    f.renders = field(1);
    f.cacheBytes = field(2);
    out.push_back(f);
  }
  return out;
}

// A build without test hooks can't see the render counters and skips; in a
// test-hooks build (CI's) a missing counter or route is a failure.
#ifdef BRINDLEX_TEST_HOOKS
#define SKIP_OUTSIDE_HOOK_BUILD(why) GTEST_FAIL() << why
#else
#define SKIP_OUTSIDE_HOOK_BUILD(why) GTEST_SKIP() << why << "; needs a test build (BRINDLEX_TEST_HOOKS)"
#endif

TEST(Pictures, EightClientsShareOneRenderingAndGetTheRightSizes) {
  auto photos = cameraPhotos(200);
  Running s(photos->dir.path(), {});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  if (!s.wired()) SKIP_OUTSIDE_HOOK_BUILD("the /img/ route is not registered in the program yet");
  auto probe = s.get("img/plain.jpg?s=thumb");
  if (probe.headers.count("x-brindlex-test-renders") == 0) SKIP_OUTSIDE_HOOK_BUILD("the program answers without its test headers");

  // A plain JPEG: the original, unchanged.
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.headers["x-brindlex-rendition"], "original");
  EXPECT_EQ(probe.body, photos->plain);
  // The embedded-preview attempt counts as a rendering.
  const int base = std::stoi(probe.headers["x-brindlex-test-renders"]);

  std::vector<std::string> thumbs;
  for (auto& n : photos->names) thumbs.push_back("img/" + n + "?s=thumb&v=1");
  const int clients = 8;
  std::vector<std::vector<Fetched>> got(clients);
  std::vector<std::thread> ts;
  for (int c = 0; c < clients; c++)
    ts.emplace_back([&, c] { got[size_t(c)] = fetchAll(s, thumbs, photos->scratch.path() + "/c" + std::to_string(c)); });
  for (auto& t : ts) t.join();
  for (int c = 0; c < clients; c++) {
    ASSERT_EQ(got[size_t(c)].size(), thumbs.size()) << "client " << c;
    for (auto& f : got[size_t(c)]) {
      EXPECT_EQ(f.status, 200);
      EXPECT_EQ(f.rendition, "rendered");
    }
  }
  auto after = s.get(thumbs[0], "HEAD");
  EXPECT_EQ(after.headers["x-brindlex-test-renders"], std::to_string(base + 200))
      << "one rendering per picture for eight clients";
  EXPECT_EQ(after.headers["cache-control"], "private, max-age=31536000, immutable");

  // Every client got the same bytes; exiftool reads each thumbnail's size and orientation.
  std::string c0 = photos->scratch.path() + "/c0";
  for (size_t i = 0; i < thumbs.size(); i++) {
    std::string mine = slurp(c0 + "/" + std::to_string(i) + ".jpg");
    for (int c = 1; c < clients; c++)
      ASSERT_EQ(slurp(photos->scratch.path() + "/c" + std::to_string(c) + "/" + std::to_string(i) + ".jpg"), mine) << i;
    ASSERT_EQ(mine.substr(2, 36), orientationOnlyApp1(photos->orientations[i])) << photos->names[i];
  }
  auto ex = runProgram({"exiftool", "-j", "-n", "-ImageWidth", "-ImageHeight", "-Orientation", c0},
                       std::chrono::seconds(120));
  ASSERT_TRUE(ex.ok() && ex->exitCode == 0) << "exiftool is needed (scripts/setup installs it)";
  auto rows = jsonDecode(ex->out);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), thumbs.size());
  for (const auto& row : *rows) {
    size_t i = std::stoul(fs::path(row["SourceFile"].get<std::string>()).stem().string());
    EXPECT_EQ(row["ImageWidth"], 480) << i;
    EXPECT_EQ(row["ImageHeight"], 320) << i;
    EXPECT_EQ(row["Orientation"], photos->orientations[i]) << i;
  }

  // Previews: the copy chosen for 1600 (the 1620-pixel one), made upright like its parent.
  std::vector<std::string> previews;
  for (auto& n : photos->names) previews.push_back("img/" + n + "?s=preview");
  auto pv = fetchAll(s, previews, photos->scratch.path() + "/pv");
  ASSERT_EQ(pv.size(), previews.size());
  auto exp = runProgram({"exiftool", "-j", "-n", "-ImageWidth", "-ImageHeight", "-Orientation",
                         photos->scratch.path() + "/pv"},
                        std::chrono::seconds(120));
  ASSERT_TRUE(exp.ok() && exp->exitCode == 0);
  auto prow = jsonDecode(exp->out);
  ASSERT_TRUE(prow.ok());
  for (const auto& row : *prow) {
    size_t i = std::stoul(fs::path(row["SourceFile"].get<std::string>()).stem().string());
    EXPECT_EQ(row["ImageWidth"], 1620) << i;
    EXPECT_EQ(row["ImageHeight"], 1080) << i;
    EXPECT_EQ(row["Orientation"], photos->orientations[i]) << i;
  }
  EXPECT_EQ(s.get(thumbs[0], "HEAD").headers["x-brindlex-test-renders"], std::to_string(base + 400));

  // A HEAD of a rendition has its length and no body; a failure is not kept a year.
  auto head = s.get("img/" + photos->names[0] + "?s=preview", "HEAD");
  EXPECT_EQ(head.headers["content-length"], std::to_string(fs::file_size(photos->scratch.path() + "/pv/0.jpg")));
  EXPECT_TRUE(head.body.empty());
  auto dev = s.get("img/" + photos->names[0] + "?s=dev&v=1");
  EXPECT_EQ(dev.status, 415);
  EXPECT_EQ(dev.body, "not a RAW file\n");
  EXPECT_EQ(dev.headers.count("cache-control"), 0u);
}

TEST(Pictures, AStreamOfPicturesKeepsTheCacheWithinItsBudget) {
  auto photos = cameraPhotos(120);
  const int64_t budget = 2 << 20;
  Running s(photos->dir.path(), {{"BRINDLEX_TEST_RENDER_BUDGET", std::to_string(budget)}});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  if (!s.wired()) SKIP_OUTSIDE_HOOK_BUILD("the /img/ route is not registered in the program yet");
  std::vector<std::string> previews;
  for (auto& n : photos->names) previews.push_back("img/" + n + "?s=preview");
  auto got = fetchAll(s, previews, photos->scratch.path() + "/pv");
  ASSERT_EQ(got.size(), previews.size());
  if (got[0].cacheBytes.empty()) SKIP_OUTSIDE_HOOK_BUILD("the program answers without its test headers");
  int64_t most = 0;
  for (auto& f : got) {
    EXPECT_EQ(f.status, 200);
    int64_t b = std::stoll(f.cacheBytes);
    EXPECT_LE(b, budget);
    most = std::max(most, b);
  }
  EXPECT_GT(most, budget / 2) << "the cache should fill before it evicts";
  EXPECT_EQ(got.back().renders, std::to_string(previews.size()));
}

// Every size the route knows, and one it does not.
const char* const kEverySize[] = {"", "?s=thumb", "?s=preview", "?s=full", "?s=dev", "?s=devfull",
                                  "?s=video", "?s=doc", "?s=huge", "?s=thumb&v=1&lo=1"};

TEST(Pictures, LinksInAnOpenedFolderAreNotPictures) {
  auto photos = cameraPhotos(1);
  const std::string in = photos->dir.path(), outside = photos->scratch.path() + "/outside";
  // A photo outside the opened folder, a developer's folder outside it, and
  // a non-photo inside it, each reached through a link named like a photo.
  spit(outside + "/elsewhere.jpg", photos->plain);
  spit(outside + "/IMG_1000_DxO.jpg", slurp(in + "/" + photos->names[0]));
  spit(in + "/notes.txt", "private notes, not a photo\n");
  fs::create_symlink(outside + "/elsewhere.jpg", in + "/elsewhere.jpg");
  fs::create_symlink(in + "/notes.txt", in + "/notes.jpg");
  fs::create_symlink("notes.txt", in + "/relative.png");
  fs::create_symlink("/etc/passwd", in + "/system.png");
  fs::create_symlink(outside, in + "/DxO");
  Running s(in, {});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  ASSERT_EQ(s.get("img/" + photos->names[0] + "?s=thumb").status, 200) << "the real photo is served";
  for (const char* name : {"elsewhere.jpg", "notes.jpg", "relative.png", "system.png", "DxO/IMG_1000_DxO.jpg"}) {
    for (const char* size : kEverySize) {
      for (const char* method : {"GET", "HEAD"}) {
        auto r = s.get(std::string("img/") + name + size, method);
        EXPECT_EQ(r.status, 404) << method << " " << name << size;
        if (std::string(method) == "GET") {
          EXPECT_EQ(r.body, "404 page not found\n") << name << size;
        }
        EXPECT_EQ(r.headers.count("x-brindlex-rendition"), 0u) << name << size;
      }
    }
  }
}

// The program's peak resident memory so far, in bytes (VmHWM), or -1.
int64_t peakRSS(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

std::string vipsMade(const std::string& dir, const std::string& name, std::vector<std::string> argv) {
  std::string out = dir + "/" + name;
  argv.insert(argv.begin(), "vips");
  for (auto& a : argv)
    if (a == "OUT") a = out;
  auto r = runProgram(argv, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[1] << " failed (scripts/setup installs libvips-tools)";
  return slurp(out.substr(0, out.find('[')));
}

// The frame size of JPEG bytes, read from the first frame header.
std::pair<int, int> frameSize(const std::string& j) {
  for (size_t at = 2; at + 9 <= j.size() && uint8_t(j[at]) == 0xFF;) {
    uint8_t m = uint8_t(j[at + 1]);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
      return {uint8_t(j[at + 7]) << 8 | uint8_t(j[at + 8]), uint8_t(j[at + 5]) << 8 | uint8_t(j[at + 6])};
    at += 2 + (size_t(uint8_t(j[at + 2])) << 8 | uint8_t(j[at + 3]));
  }
  return {0, 0};
}

// Twelve camera files at once whose embedded previews declare huge sizes:
// streams that hold 16 × 16 pixels of data behind a frame header of up to
// 20000 × 20000, and whole progressive streams of 8000 × 8000, whose
// decoding holds 190 MB of coefficients however small the output. Each is
// refused as damaged (the original is served) or rendered from a scaled
// decode, and decodes queue for memory instead of taking it all at once.
TEST(Pictures, PreviewsDeclaringHugeSizesTwelveAtOnce) {
  TempDir dir, scratch;
  std::string small = vipsMade(scratch.path(), "small.jpg[Q=90]", {"gaussnoise", "OUT", "16", "16"});
  std::string smallProg = vipsMade(scratch.path(), "smallp.jpg[interlace,Q=90]", {"gaussnoise", "OUT", "16", "16"});
  std::string big = vipsMade(scratch.path(), "big.jpg[interlace,Q=50]", {"black", "OUT", "8000", "8000", "--bands", "3"});
  std::string main = vipsJPEG(scratch.path(), 96, 64);
  using imgtest::withFrameSize;
  struct Kind {
    const char* what;
    std::string stream;
    bool rendered;   // else refused, and the original is served
    const char* why;  // the refusal in the log
  } kinds[] = {
      {"bomb", withFrameSize(small, 20000, 20000), false, "ends before its declared size"},
      {"progressive-bomb", withFrameSize(smallProg, 20000, 20000), false, "too large to decode"},
      {"progressive-short", withFrameSize(smallProg, 8000, 6000), false, "ends before its declared size"},
      {"whole-progressive", big, true, ""},
  };
  const int counts[] = {4, 1, 1, 6};
  struct File {
    std::string name;
    const Kind* kind;
  };
  std::vector<File> files;
  for (size_t k = 0; k < 4; k++)
    for (int i = 0; i < counts[k]; i++) {
      std::string name = std::string(kinds[k].what) + "-" + std::to_string(i) + ".jpg";
      spit(dir.path() + "/" + name, withMPF(main, {kinds[k].stream}));
      files.push_back({name, &kinds[k]});
    }
  ASSERT_EQ(files.size(), 12u);
  EXPECT_LT(fs::file_size(dir.path() + "/bomb-0.jpg"), 60000u);

  Running s(dir.path(), {});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  const int64_t idle = peakRSS(s.p->pid());
  ASSERT_GT(idle, 0);
  std::vector<HttpReply> got(files.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < files.size(); i++)
    ts.emplace_back([&, i] { got[i] = s.get("img/" + files[i].name + "?s=thumb"); });
  for (auto& t : ts) t.join();
  const int64_t peak = peakRSS(s.p->pid());
  std::printf("peak resident memory %lld MB (idle %lld MB)\n", (long long)(peak >> 20), (long long)(idle >> 20));

  std::string log = s.p->err();
  for (size_t i = 0; i < files.size(); i++) {
    const File& f = files[i];
    ASSERT_EQ(got[i].status, 200) << f.name << ": " << got[i].body;
    if (f.kind->rendered) {
      EXPECT_EQ(got[i].headers["x-brindlex-rendition"], "rendered") << f.name;
      EXPECT_EQ(frameSize(got[i].body), std::make_pair(480, 480)) << f.name;
    } else {
      EXPECT_EQ(got[i].headers["x-brindlex-rendition"], "original") << f.name;
      EXPECT_EQ(got[i].body, slurp(dir.path() + "/" + f.name)) << f.name;
      std::string line = "preview " + f.name + ": JPEG decoding failed: ";
      size_t at = log.find(line);
      ASSERT_NE(at, std::string::npos) << f.name << "\n" << log;
      EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(f.kind->why), std::string::npos) << log.substr(at, 200);
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory and quarantine make resident sizes meaningless.
  (void)peak;
#else
  EXPECT_LT(peak, int64_t(600) << 20) << "peak resident memory " << (peak >> 20) << " MB (idle " << (idle >> 20)
                                      << " MB)";
#endif
}

}  // namespace
}  // namespace brindlex::e2e

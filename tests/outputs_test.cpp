// What exports leave in their outputs, through the real program: links
// planted below a destination lead nothing outside it (a content inventory
// of the whole tree before and after), a kill at any file operation leaves
// no broken PDF, video or archive under its final name and no archive that
// other readers refuse after the next start, a same-size change of a RAW is
// copied again, archives stream (funzip) and carry the export's time, and a
// full disk is reported as it is.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "31415";

void cameraJPEG(const std::string& path, int w, int h, const std::string& when, const std::string& grad = "red-blue") {
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:" + grad, "-quality", "90", path});
  tool({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + when, path});
}

std::string hexSHA(const std::string& s) {
  Sha256Digest d = sha256(s);
  return hexEncode(d.data(), d.size());
}

// Relative path → what lies there: a file's SHA-256, a link's target, or a
// folder; links are never followed. The whole tree, metadata folders and
// temporaries included.
std::map<std::string, std::string> wholeTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "folder";
    else out[rel] = hexSHA(readAll(it->path().string()));
  }
  return out;
}

// The paths whose entry differs between two inventories.
std::set<std::string> changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> out;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) out.insert(k);
  for (const auto& [k, v] : b)
    if (!a.count(k)) out.insert(k);
  return out;
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args, const std::string& cfg = "", std::map<std::string, std::string> env = {})
      : Served(std::move(args), kCode, cfg, std::move(env)) {
    auto sessions = jsonOf(get("api/sessions?x=1"))["sessions"];
    if (sessions.size() == 1) sid = sessions[0]["id"];
  }
  static Json items(const std::vector<std::string>& stems) {
    Json a = Json::array();
    for (const auto& s : stems) a.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
    return a;
  }
  Json exportAndWait(const Json& body) { return postAndAwaitJob("api/export", body, sid, lastEvents); }
  // Posts an export: a refusal's body, or the final notice's problems and report.
  std::string exportSaid(const Json& body) {
    EventStream ev(url, "/api/events?c=t9&ss=" + sid + "&code=" + kCode);
    EXPECT_TRUE(ev.waitFor("\"hello\":true")) << ev.body();
    HttpReply r = post("api/export", body);
    if (r.status != 200) return r.body;
    EXPECT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(120))) << ev.body();
    return ev.body().substr(ev.body().rfind("\"finished\""));
  }
  std::string sid, lastEvents;
};

std::string errorsOf(const Json& fin) {
  return fin.is_object() && fin.contains("errors") ? fin["errors"].dump() : fin.is_object() ? "" : "no final notice";
}
std::string msgOf(const Json& fin) { return fin.is_object() ? fin.value("msg", "") : "no final notice"; }

// Whether the outside tool accepts the file: its exit status is 0.
bool accepted(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::minutes(2));
  return r.ok() && r->exitCode == 0;
}

// Entry names of an archive as 7z lists them.
std::string sevenZipNames(const std::string& zip) {
  return trimmed(tool({"sh", "-c", "7z l -slt \"$1\" | sed -n 's/^Path = //p' | tail -n +2 | sort", "sh", zip}));
}

TEST(Outputs, HostileFoldersLeadNothingOutside) {
  TempDir d;
  const std::string in = d.path() + "/in", outside = d.path() + "/outside";
  cameraJPEG(in + "/IMG_1.jpg", 40, 30, "2024:03:01 10:00:00");
  cameraJPEG(in + "/IMG_2.jpg", 40, 30, "2024:03:02 10:00:00", "green-white");
  spit(outside + "/v.txt", "the user's own file\n");
  spit(outside + "/real.zip", "");
  tool({"sh", "-c", "cd \"$1\" && rm real.zip && printf x > a.txt && zip -q real.zip a.txt && rm a.txt", "sh", outside});

  struct Case {
    std::string what;
    std::function<void(const std::string& dest)> plant;
    std::string route;
    std::function<Json(const std::string& dest)> body;
    std::string wantProblem;  // a text the reply or the final notice holds
  };
  const std::vector<Case> cases = {
      {"a folder link and a manifest naming a file through it, in a sync export",
       [&](const std::string& dest) {
         fs::create_directories(dest + "/.brindlex");
         fs::create_directory_symlink(outside, dest + "/link");
         spit(dest + "/.brindlex/export.json",
              R"({"saved":"2026-01-01T00:00:00Z","files":{"link/v.txt":{"size":20,"sample":"x"},"link":{"size":1,"sample":"y"}}})");
       },
       "api/export",
       [](const std::string& dest) {
         return Json{{"op", "copy"}, {"dest", dest}, {"mode", "sync"}, {"items", Prog::items({"IMG_1", "IMG_2"})}};
       },
       ""},
      {"an organise folder planted as a link, for an export",
       [&](const std::string& dest) {
         fs::create_directories(dest);
         fs::create_directory_symlink(outside, dest + "/2024");
       },
       "api/export",
       [](const std::string& dest) {
         return Json{{"op", "copy"}, {"dest", dest}, {"org", {"--byyear"}}, {"items", Prog::items({"IMG_1", "IMG_2"})}};
       },
       "is a link, not a folder"},
      {"an organise folder planted as a link, for a move",
       [&](const std::string& dest) {
         fs::create_directories(dest);
         fs::create_directory_symlink(outside, dest + "/2024");
       },
       "api/move",
       [](const std::string& dest) {
         return Json{{"dest", dest}, {"org", {"--byyear"}}, {"items", Prog::items({"IMG_1", "IMG_2"})}};
       },
       "is a link, not a folder"},
      {"a link at an output's name, listed by the manifest, in a sync export",
       [&](const std::string& dest) {
         fs::create_directories(dest + "/.brindlex");
         fs::create_symlink(outside + "/v.txt", dest + "/IMG_1.jpg");
         spit(dest + "/.brindlex/export.json", R"({"saved":"2026-01-01T00:00:00Z","files":{"IMG_1.jpg":{"size":20,"sample":"x"}}})");
       },
       "api/export",
       [](const std::string& dest) {
         return Json{{"op", "copy"}, {"dest", dest}, {"mode", "sync"}, {"items", Prog::items({"IMG_1", "IMG_2"})}};
       },
       "is a link, not a file"},
      {"a link at the archive's name",
       [&](const std::string& dest) {
         fs::create_directories(dest);
         fs::create_symlink(outside + "/real.zip", dest + "/out.zip");
       },
       "api/export",
       [](const std::string& dest) {
         return Json{{"op", "zip"}, {"dest", dest + "/out.zip"}, {"items", Prog::items({"IMG_1", "IMG_2"})}};
       },
       "is a link, not an archive"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = d.path() + "/dest" + std::to_string(++n);
    c.plant(dest);
    const auto before = wholeTree(d.path());
    std::string said;
    {
      Prog p({in});
      ASSERT_FALSE(p.sid.empty()) << p.err();
      if (c.route == "api/export") {
        said = p.exportSaid(c.body(dest));
      } else {
        said = p.post(c.route, c.body(dest)).body;
      }
    }
    const auto after = wholeTree(d.path());
    // Only the destination's own files change (and the library's metadata folder): never a planted link, nothing through one.
    const std::string mine = "dest" + std::to_string(n);
    std::vector<std::string> links;
    for (const auto& [k, v] : before)
      if (v.rfind("link ", 0) == 0) links.push_back(k);
    for (const std::string& k : changed(before, after)) {
      bool planted = std::any_of(links.begin(), links.end(), [&](const std::string& l) { return under(k, l); });
      EXPECT_TRUE((under(k, mine) && !planted) || under(k, "in/.brindlex")) << k << " changed";
    }
    EXPECT_EQ(readAll(outside + "/v.txt"), "the user's own file\n");
    if (!c.wantProblem.empty()) {
      EXPECT_NE(said.find(c.wantProblem), std::string::npos) << said;
    }
  }
}

TEST(Outputs, SameSizeChangeOfARawIsCopiedAgain) {
  TempDir d;
  const std::string in = d.path() + "/in", dest = d.path() + "/dest";
  // Large enough that a change in its middle third lies outside every sampled block.
  std::string raw = "not really a raw file, but named as one";
  raw.resize(600000);
  for (size_t i = 40; i < raw.size(); i++) raw[i] = char((i * 2654435761u) >> 11);
  spit(in + "/IMG_1.CR3", raw);
  // Without a RAW decoder in this build a photo is shown by its JPEG.
  cameraJPEG(in + "/IMG_1.jpg", 32, 24, "2026:01:05 10:11:12");
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  Json body = {{"op", "copy"}, {"dest", dest}, {"mode", "sync"}, {"items", Prog::items({"IMG_1"})}};
  Json fin = p.exportAndWait(body);
  ASSERT_EQ(errorsOf(fin), "");
  ASSERT_EQ(readAll(dest + "/IMG_1.CR3"), raw);

  struct Step {
    const char* what;
    bool edit;        // change a byte outside the sampled blocks
    bool moveTime;    // and give the file a new time
    bool verifyAll;   // the transfer setting
    bool oldManifest; // the manifest without the times it records now
    const char* want;
  };
  const Step steps[] = {
      {"edited, its time moved", true, true, false, false, ": 1 changed"},
      {"nothing changed", false, false, false, false, ": 1 already there"},
      {"edited, its time kept, verify-all on", true, false, true, false, ": 1 changed"},
      {"edited, time moved, an earlier manifest", true, true, true, true, ": 1 changed"},
      {"an earlier manifest, nothing changed", false, false, false, true, ": 1 already there"},
  };
  struct stat st0;
  ASSERT_EQ(::stat((in + "/IMG_1.CR3").c_str(), &st0), 0);
  int64_t t = st0.st_mtime;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(p.post("api/transfer", {{"verifyAll", s.verifyAll}}).status, 200);
    if (s.edit) {
      raw[300000] = char(raw[300000] ^ 0x5a);
      std::string path = in + "/IMG_1.CR3";
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      spit(path, raw);
      if (s.moveTime) t += 7;
      struct utimbuf ut{time_t(t), time_t(t)};
      ASSERT_EQ(::utime(path.c_str(), &ut), 0);
    }
    if (s.oldManifest) {
      auto m = jsonDecode(readAll(dest + "/.brindlex/export.json"));
      ASSERT_TRUE(m.ok());
      for (auto& [k, v] : (*m)["files"].items()) v.erase("mod");
      spit(dest + "/.brindlex/export.json", jsonIndent(*m, 1) + "\n");
    }
    fin = p.exportAndWait(body);
    EXPECT_EQ(errorsOf(fin), "");
    EXPECT_NE(msgOf(fin).find(s.want), std::string::npos) << fin.dump();
    EXPECT_EQ(hexSHA(readAll(dest + "/IMG_1.CR3")), hexSHA(raw));
  }
  // The manifest records the source's time beside its fingerprint.
  auto m = jsonDecode(readAll(dest + "/.brindlex/export.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)["files"]["IMG_1.CR3"]["mod"], int64_t(t) * 1000000000);
}

// Checks an archive with every reader: unzip, 7z, funzip's stream from the
// front and zipinfo's word on each stored entry's local header.
void streamsAndReads(const std::string& zip) {
  EXPECT_TRUE(accepted({"unzip", "-tqq", zip})) << zip;
  EXPECT_TRUE(accepted({"7z", "t", zip})) << zip;
  EXPECT_TRUE(accepted({"sh", "-c",
                        "a=$(funzip < \"$1\" | sha256sum) && "
                        "b=$(python3 -c 'import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                        "sys.stdout.buffer.write(z.read(z.infolist()[0]))' \"$1\" | sha256sum) && [ \"$a\" = \"$b\" ]",
                        "sh", zip}))
      << "funzip " << zip;
  std::string v = tool({"zipinfo", "-v", zip});
  size_t stored = 0;
  std::regex storedRe(R"(compression method:\s+none \(stored\))"), noExt(R"(extended local header:\s+no)");
  size_t at = 0;
  while ((at = v.find("Central directory entry #", at)) != std::string::npos) {
    size_t next = v.find("Central directory entry #", at + 1);
    std::string e = v.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (std::regex_search(e, storedRe)) {
      ++stored;
      EXPECT_TRUE(std::regex_search(e, noExt)) << e;
    }
    at = next;
  }
  EXPECT_GT(stored, 0u);
}

// Entry name → its DOS time as Unix seconds in local time, by python's zipfile.
std::map<std::string, int64_t> entryTimes(const std::string& zip) {
  std::string out = tool({"python3", "-c",
                          "import sys,time,zipfile\n"
                          "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                          "  print(i.filename, int(time.mktime(i.date_time + (0, 0, -1))))\n",
                          zip});
  std::map<std::string, int64_t> m;
  std::istringstream s(out);
  std::string name;
  int64_t t;
  while (s >> name >> t) m[name] = t;
  return m;
}

// The stems an archive's gallery page lists.
std::vector<std::string> galleryNames(const std::string& zip) {
  std::string page = tool({"unzip", "-p", zip, "index.html"});
  size_t at = page.find("const DATA = ");
  if (at == std::string::npos) return {};
  at += 13;
  std::string data = page.substr(at, page.find('\n', at) - at);
  while (!data.empty() && data.back() == ';') data.pop_back();
  auto j = jsonDecode(data);
  std::vector<std::string> out;
  if (j.ok())
    for (const Json& e : (*j)["items"]) out.push_back(e.value("name", ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Outputs, ArchivesStreamCarryTheExportsTimeAndKeepTheirGallery) {
  TempDir d;
  const std::string in = d.path() + "/in";
  for (const char* s : {"A", "B", "C"}) cameraJPEG(in + "/" + s + ".jpg", 64, 48, "2026:01:05 10:11:12");
  // The photos' own times lie far back, so an entry with the export's time stands out.
  tool({"touch", "-d", "2020-02-02 02:02:02", in + "/A.jpg", in + "/B.jpg", in + "/C.jpg"});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  const std::string zip = d.path() + "/g.zip";
  int64_t t0 = int64_t(std::time(nullptr));
  Json fin = p.exportAndWait({{"op", "zip"}, {"dest", zip}, {"gallery", true}, {"items", Prog::items({"A", "B"})}});
  int64_t t1 = int64_t(std::time(nullptr));
  ASSERT_EQ(errorsOf(fin), "");
  streamsAndReads(zip);
  auto times = entryTimes(zip);
  ASSERT_TRUE(times.count("index.html")) << tool({"zipinfo", "-1", zip});
  for (const auto& [name, t] : times) {
    SCOPED_TRACE(name);
    if (name == "A.jpg" || name == "B.jpg") {
      EXPECT_LT(t, t0 - 86400);
    } else {
      // DOS times count in two seconds.
      EXPECT_GE(t, t0 - 2);
      EXPECT_LE(t, t1 + 2);
    }
  }
  EXPECT_EQ(galleryNames(zip), (std::vector<std::string>{"A", "B"}));

  // Added to in place: the new page lists the earlier photos and the new one.
  fin = p.exportAndWait({{"op", "zip"}, {"dest", zip}, {"gallery", true}, {"items", Prog::items({"C"})}});
  ASSERT_EQ(errorsOf(fin), "");
  streamsAndReads(zip);
  EXPECT_EQ(galleryNames(zip), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_NE(sevenZipNames(zip).find("C.jpg"), std::string::npos);
}

TEST(Outputs, AFailedCloseAddsNothing) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's fault hooks";
#else
  TempDir d;
  const std::string in = d.path() + "/in", out = d.path() + "/out";
  for (const char* s : {"A", "B"}) cameraJPEG(in + "/" + s + ".jpg", 32, 24, "2026:01:05 10:11:12");
  struct Case {
    const char* what;
    std::string match;  // the operation that fails
    bool earlier;       // an archive is there before
  };
  const Case cases[] = {
      {"a new archive whose temporary can't take its name", "rename:.brindlex-part-", false},
      {"an append whose new directory can't be written", "truncate:x.zip", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = out + std::to_string(++n) + "/x.zip";
    std::string was;
    if (c.earlier) {
      Prog p({in});
      Json fin = p.exportAndWait({{"op", "zip"}, {"dest", zip}, {"items", Prog::items({"A"})}});
      ASSERT_EQ(errorsOf(fin), "");
      was = readAll(zip);
    }
    Prog p({in}, "", {{"BRINDLEX_TEST_OPS_UNDER", out}, {"BRINDLEX_TEST_FAIL_MATCH", c.match}});
    Json fin = p.exportAndWait({{"op", "zip"}, {"dest", zip}, {"items", Prog::items({"A", "B"})}});
    EXPECT_NE(errorsOf(fin).find("input/output error"), std::string::npos) << fin.dump();
    std::string msg = msgOf(fin);
    EXPECT_EQ(msg.find("added"), std::string::npos) << msg;
    if (c.earlier) {
      EXPECT_NE(msg.find("1 already there"), std::string::npos) << msg;
      EXPECT_EQ(readAll(zip), was);
    } else {
      EXPECT_FALSE(fs::exists(zip));
    }
  }
#endif
}

// Starts the program with a pause at the k-th file operation below folder;
// runs start(p) (on a thread of its own: the pause may come while the route
// answers) and waits until the pause is reached (true, and the program is
// killed there; paused gets the operation) or the export's final notice
// comes (false).
bool killedAt(int64_t k, const std::string& in, const std::string& cfg, const std::string& folder,
              const std::string& pauseFile, const std::function<void(Prog&)>& start, std::string* paused) {
  fs::remove(pauseFile);
  Prog p({in}, cfg,
         {{"BRINDLEX_TEST_OPS_UNDER", folder},
          {"BRINDLEX_TEST_PAUSE_OP", std::to_string(k)},
          {"BRINDLEX_TEST_PAUSE_FILE", pauseFile}});
  EXPECT_FALSE(p.sid.empty()) << p.err();
  EventStream ev(p.url, "/api/events?c=t9&ss=" + p.sid + "&code=" + kCode);
  EXPECT_TRUE(ev.waitFor("\"hello\":true")) << ev.body();
  std::thread asking([&] { start(p); });
  struct joined {
    std::thread& t;
    ~joined() { t.join(); }
  } joinAtEnd{asking};
  for (int i = 0; i < 6000; i++) {
    if (fs::exists(pauseFile)) {
      *paused = trimmed(readAll(pauseFile));
      p.kill();
      return true;
    }
    if (ev.waitFor("\"finished\":true", std::chrono::milliseconds(20))) return false;
  }
  ADD_FAILURE() << "neither paused nor finished";
  return false;
}

TEST(Outputs, KilledMultiOutputRunLeavesNoBrokenOutput) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's pause hook";
#else
  TempDir d;
  const std::string in = d.path() + "/in", dest = d.path() + "/runs", cfg = d.path() + "/cfg";
  cameraJPEG(in + "/A.jpg", 160, 120, "2026:01:05 10:11:12");
  cameraJPEG(in + "/B.jpg", 120, 160, "2026:01:06 10:11:12", "green-white");
  fs::create_directories(dest);
  fs::create_directories(cfg);
  int64_t k = 1;
  std::vector<std::string> pausedAt;
  for (; k < 300; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    const std::string title = "Trip" + std::to_string(k);
    std::string op;
    bool killed = killedAt(k, in, cfg, dest, d.path() + "/paused", [&, title](Prog& p) {
      HttpReply r = p.post("api/exports",
                           {{"cmd", "run"},
                            {"items", Prog::items({"A", "B"})},
                            {"title", title},
                            {"dest", dest},
                            {"zip", {{"on", true}, {"gallery", true}}},
                            {"pdf", {{"on", true}, {"page", "a4"}}},
                            {"video", {{"on", true}, {"res", "160x120"}, {"encoder", "builtin"}, {"dwell", 500}}}});
      EXPECT_EQ(r.status, 200) << r.body;
    }, &op);
    if (killed) pausedAt.push_back(op);
    const std::string run = dest + "/" + title;
    if (fs::exists(run + "/" + title + ".zip")) {
      EXPECT_TRUE(accepted({"unzip", "-tqq", run + "/" + title + ".zip"}));
    }
    if (fs::exists(run + "/" + title + ".pdf")) {
      EXPECT_TRUE(accepted({"qpdf", "--check", run + "/" + title + ".pdf"}));
    }
    if (fs::exists(run + "/" + title + ".mp4")) {
      EXPECT_TRUE(accepted({"ffprobe", "-v", "error", run + "/" + title + ".mp4"}));
    }
    if (!killed) {
      // The run that went through made all three.
      for (const char* ext : {".zip", ".pdf", ".mp4"}) EXPECT_TRUE(fs::exists(run + "/" + title + ext)) << ext;
      break;
    }
  }
  // Among the moments: just before each output takes its final name.
  int renames = 0;
  for (const auto& o : pausedAt) renames += o.rfind("rename ", 0) == 0;
  EXPECT_GE(renames, 3) << ::testing::PrintToString(pausedAt);
  EXPECT_LT(k, 300);
#endif
}

TEST(Outputs, KilledAppendReadsWholeAfterTheNextStart) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's pause hook";
#else
  TempDir d;
  const std::string in = d.path() + "/in", out = d.path() + "/out", cfg = d.path() + "/cfg";
  for (const char* s : {"A", "B", "C", "D", "E"}) cameraJPEG(in + "/" + s + ".jpg", 48, 32, "2026:01:05 10:11:12");
  fs::create_directories(cfg);
  fs::create_directories(out);
  const std::string base = d.path() + "/base.zip", zip = out + "/x.zip";
  {
    Prog p({in}, cfg);
    Json fin = p.exportAndWait({{"op", "zip"}, {"dest", base}, {"gallery", true}, {"items", Prog::items({"A", "B", "C"})}});
    ASSERT_EQ(errorsOf(fin), "");
  }
  const std::string earlier = sevenZipNames(base);
  ASSERT_NE(earlier.find("C.jpg"), std::string::npos) << earlier;
  std::vector<std::string> pausedAt;
  int64_t k = 1;
  for (; k < 300; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    fs::copy_file(base, zip, fs::copy_options::overwrite_existing);
    std::string op;
    bool killed = killedAt(k, in, cfg, out, d.path() + "/paused", [&](Prog& p) {
      // A pause while the route opens the archive leaves this request without an answer.
      (void)p.post("api/export", {{"op", "zip"}, {"dest", zip}, {"gallery", true}, {"items", Prog::items({"D", "E"})}});
    }, &op);
    if (killed) pausedAt.push_back(op);
    {
      // The next start, and no export: the archive reads whole once the program answers.
      Prog again({in}, cfg);
      ASSERT_FALSE(again.sid.empty()) << again.err();
      EXPECT_TRUE(accepted({"unzip", "-tqq", zip}));
      EXPECT_TRUE(accepted({"7z", "t", zip}));
      std::string names = sevenZipNames(zip);
      std::istringstream want(earlier);
      for (std::string n; std::getline(want, n);) EXPECT_NE(names.find(n), std::string::npos) << n << " in " << names;
    }
    if (!killed) {
      EXPECT_NE(sevenZipNames(zip).find("E.jpg"), std::string::npos);
      break;
    }
  }
  // Among the moments: while the new entries go over the old directory.
  int writes = 0;
  for (const auto& o : pausedAt) writes += o == "write " + zip;
  EXPECT_GE(writes, 2) << ::testing::PrintToString(pausedAt);
  EXPECT_LT(k, 300);
#endif
}

// Every export sweeps the old temporaries of its folder when it starts, also
// one that finds everything there already; a temporary being written now stays.
TEST(Outputs, OldTemporariesGoAtEveryExport) {
  TempDir d;
  const std::string in = d.path() + "/in";
  cameraJPEG(in + "/A.jpg", 32, 24, "2026:01:05 10:11:12");
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  const std::string fresh = ".brindlex-part-" + std::to_string(std::time(nullptr)) + "-0abc";
  const std::string old = ".brindlex-part-1000000000-0def";
  for (const char* op : {"copy", "zip"}) {
    SCOPED_TRACE(op);
    std::string dest = d.path() + "/" + op, folder = dest;
    if (std::string(op) == "zip") dest += "/a.zip";
    Json body = {{"op", op}, {"dest", dest}, {"items", Prog::items({"A"})}};
    ASSERT_EQ(errorsOf(p.exportAndWait(body)), "");
    spit(folder + "/" + old, "left by a crash");
    spit(folder + "/" + fresh, "being written");
    Json fin = p.exportAndWait(body);
    EXPECT_NE(msgOf(fin).find(": 1 already there"), std::string::npos) << fin.dump();
    EXPECT_FALSE(fs::exists(folder + "/" + old));
    EXPECT_TRUE(fs::exists(folder + "/" + fresh));
  }
}

TEST(Outputs, AFullDiskIsReportedAsItIs) {
  TempDir d;
  const std::string in = d.path() + "/in", disk = d.path() + "/disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } atEnd{disk};
  std::vector<std::string> stems;
  std::string seed(150000, '\0');
  for (int i = 0; i < 62; i++) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    stems.push_back(stem);
    seed.replace(0, 21, "named as a raw file, ");
    for (size_t j = 21; j < seed.size(); j++) seed[j] = char((j * 2654435761u + i * 7919u) >> 9);
    spit(in + "/" + stem + ".CR3", seed);
    spit(in + "/" + stem + ".jpg", bareJPEG(8, 8));
  }
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  Json fin = p.exportAndWait({{"op", "copy"}, {"dest", disk + "/out"}, {"items", Prog::items(stems)}});
  std::vector<std::string> there;
  for (auto& e : fs::directory_iterator(disk + "/out"))
    if (e.is_regular_file()) there.push_back(e.path().filename().string());
  ASSERT_GT(there.size(), 0u);
  ASSERT_LT(there.size(), 62u);
  const std::string msg = msgOf(fin);
  EXPECT_NE(msg.find("Saved 62 photo(s)"), std::string::npos) << msg;
  EXPECT_NE(msg.find(": " + std::to_string(there.size()) + " added"), std::string::npos) << msg;
  ASSERT_TRUE(fin.contains("errors"));
  for (const Json& e : fin["errors"]) {
    std::string t = e.get<std::string>();
    EXPECT_EQ(t.find(".brindlex-part-"), std::string::npos) << t;
    EXPECT_NE(t.find("the disk is full"), std::string::npos) << t;
    if (t.rfind("IMG_", 0) == 0) {
      // The photo's file, and the file it was to become.
      std::string name = t.substr(0, t.find(':'));
      EXPECT_NE(t.find(disk + "/out/" + name), std::string::npos) << t;
    }
  }
  EXPECT_GE(fin["errors"].size(), 62 - there.size());
}

}  // namespace
}  // namespace brindlex::e2e

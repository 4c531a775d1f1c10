// The parallel photo loop of an export and its gallery page, through the real
// program: order of results, the bound on waiting results, a failing worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

void picture(const std::string& path, int w, int h, const std::string& fill, std::vector<std::string> tags = {}) {
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), fill, "-quality", "90", path});
  if (tags.empty()) return;
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
  for (auto& t : tags) argv.push_back(t);
  argv.push_back(path);
  tool(argv);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets environment entries for the programs started while it lives.
class Env {
 public:
  explicit Env(std::map<std::string, std::string> e) : e_(std::move(e)) {
    for (auto& [k, v] : e_) setenv(k.c_str(), v.c_str(), 1);
  }
  ~Env() {
    for (auto& [k, v] : e_) unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::string> e_;
};

class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args) : Served(std::move(args), kCode) {
    auto sessions = jsonOf(get("api/sessions?x=1"))["sessions"];
    if (sessions.size() == 1) sid = sessions[0]["id"];
  }
  // (root, stem) pairs.
  static Json items(const std::vector<std::pair<int, std::string>>& refs) {
    Json a = Json::array();
    for (const auto& [root, stem] : refs) a.push_back({{"folder", ""}, {"stem", stem}, {"root", root}});
    return a;
  }
  // Posts the export and waits for its final notice, which it answers.
  Json exportAndWait(const Json& body) {
    return postAndAwaitJob("api/export", body, sid, lastEvents);
  }
  std::string sid, lastEvents;
};

// The done counts of the progress notices, in the order they came.
std::vector<int> progressCounts(const std::string& events) {
  std::vector<int> out;
  std::regex re("\"done\":([0-9]+)");
  for (auto it = std::sregex_iterator(events.begin(), events.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// With the first photo held back, later photos finish first; the results are
// still taken in request order, so of two photos with one output name the
// earlier keeps it, and the untaken photos never pass twice the workers.
TEST(ExportLoop, RequestOrderAndBoundedWaiting) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#endif
  TempDir d;
  std::string in = d.path() + "/in";
  // Output names are told apart without regard to case.
  picture(in + "/P.jpg", 64, 48, "gradient:red-blue");
  picture(in + "/p.jpg", 64, 48, "gradient:green-white");
  std::vector<std::pair<int, std::string>> refs{{0, "P"}, {0, "p"}};
  for (int i = 0; i < 14; ++i) {
    std::string stem = "N" + std::to_string(i);
    picture(in + "/" + stem + ".jpg", 32, 24, "xc:gray" + std::to_string(10 + i * 5));
    refs.push_back({0, stem});
  }
  Env env({{"BRINDLEX_TEST_EXPORT_DELAY", "1500"}, {"BRINDLEX_TEST_EXPORT_WORKERS", "2"}});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  Json fin = p.exportAndWait({{"op", "copy"}, {"dest", d.path() + "/out"}, {"items", Prog::items(refs)}});
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_TRUE(slurp(d.path() + "/out/P.jpg") == slurp(in + "/P.jpg"));
  int others = 0;
  for (const auto& e : fs::directory_iterator(d.path() + "/out")) {
    std::string n = e.path().filename().string();
    if (n != "P.jpg" && (n[0] == 'p' || n[0] == 'P')) {
      ++others;
      EXPECT_TRUE(slurp(e.path().string()) == slurp(in + "/p.jpg")) << n;
    }
  }
  EXPECT_EQ(others, 1) << fin.dump();
  // The held-back first photo reports at once when it is taken; the last always reports.
  auto counts = progressCounts(p.lastEvents);
  ASSERT_FALSE(counts.empty()) << p.lastEvents;
  EXPECT_EQ(counts.front(), 1);
  EXPECT_EQ(counts.back(), 16);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  for (int i = 0; i < 100 && p.err().find("untaken peak") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::smatch m;
  std::string log = p.err();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("test: export workers 2 untaken peak ([0-9]+)"))) << log;
  // Fast photos fill the bound while the first is held, and never pass it.
  EXPECT_EQ(std::stoi(m[1]), 4);
}

// A worker that fails the unplanned way is that photo's problem; the export
// finishes and a new one may start at once.
TEST(ExportLoop, ThrowingWorkerIsAProblem) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#endif
  TempDir d;
  std::string in = d.path() + "/in";
  for (auto s : {"A", "B", "C"}) picture(in + "/" + std::string(s) + ".jpg", 32, 24, "xc:white");
  Env env(std::map<std::string, std::string>{{"BRINDLEX_TEST_EXPORT_THROW", "B"}});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  Json body = {{"op", "copy"}, {"dest", d.path() + "/out"}, {"items", Prog::items({{0, "A"}, {0, "B"}, {0, "C"}})}};
  Json fin = p.exportAndWait(body);
  EXPECT_EQ(fin["errors"], Json::array({"B: test: worker failed"})) << fin.dump();
  EXPECT_TRUE(fs::exists(d.path() + "/out/A.jpg"));
  EXPECT_TRUE(fs::exists(d.path() + "/out/C.jpg"));
  EXPECT_FALSE(fs::exists(d.path() + "/out/B.jpg"));
  body["items"] = Prog::items({{0, "A"}});
  fin = p.exportAndWait(body);
  EXPECT_NE(fin.value("msg", "").find("Saved 1 photo(s)"), std::string::npos) << fin.dump();
}

}  // namespace
}  // namespace brindlex::e2e

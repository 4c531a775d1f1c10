// Opening a library of 30,000 files (two input folders and an output folder
// with all piles) and grouping its five piles, against a bare walk of the
// same tree with readdir in the same run.
#include <dirent.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

// These are pile names as requests use them, so the middle pile is "Bad" here whatever its folder
// on disk is called.
const char* kPiles[5] = {"", "Good", "Bad", "Delete", "Public"};

// Two input folders of 2500 triples and 5000 triples under out make 10,000 triples, or 30,000
// files. The data folder is switched before any library opens, so the benchmark works with
// settings from a temporary folder.
struct Tree {
  testing::TempDir settings, dir;
  size_t files = 0;
  Tree() {
    setDataDirForTest(settings.path());
    const int perPile[5] = {2500, 1500, 1500, 1000, 1000};
    auto triple = [&](const std::string& base, const char* raw) {
      for (const char* ext : {".jpg", raw, ".xmp"}) testing::touch(base + ext);
      files += 3;
    };
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < perPile[0]; ++i) triple(dir / ("in" + std::to_string(r) + "/IMG_" + std::to_string(i)), ".CR2");
    // Pile 2 is written to "OK", not "Bad": that is the name middleDirName settles on when the
    // base has no choice of its own and only OK exists.
    for (int p = 1; p < 5; ++p)
      for (int i = 0; i < perPile[p]; ++i)
        triple(dir / (std::string("out/") + (p == 2 ? "OK" : kPiles[p]) + "/P" + std::to_string(i)), ".NEF");
  }
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// creating the files isn't measured.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_OpenAndGroup(benchmark::State& state) {
  Tree& t = tree();
  size_t photos = 0;
  for (auto _ : state) {
    // A new Library per iteration puts the opening inside the measurement. The lock below is
    // declared later, so it is released before lib and its mutex are destroyed.
    Library lib;
    Status s = lib.OpenOpts({t.dir / "in0", t.dir / "in1"}, t.dir / "out", false, false, false, "");
    if (!s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(lib.mu);
    // Reset per iteration, so the counter shows one pass and not the sum of them.
    photos = 0;
    for (const char* p : kPiles) photos += lib.scanGroups(p).size();
    benchmark::DoNotOptimize(photos);
  }
  state.counters["files"] = double(t.files);
  state.counters["photos"] = double(photos);
}

size_t walk(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return 0;
  size_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    // Without this check the recursion would follow "." back into the same folder. Other names
    // with a leading dot are counted.
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    if (e->d_type == DT_DIR) {
      n += walk(path + "/" + e->d_name);
    } else {
      ++n;
    }
  }
  ::closedir(d);
  return n;
}

void BM_BareWalk(benchmark::State& state) {
  Tree& t = tree();
  size_t n = 0;
  for (auto _ : state) {
    n = walk(t.dir.path());
    benchmark::DoNotOptimize(n);
  }
  state.counters["files"] = double(n);
}

BENCHMARK(BM_OpenAndGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

// Prints the ratio of the two after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregate rows such as the mean are skipped; with repetitions, the last one overwrites the
  // earlier ones.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // A filter on the command line can leave out one benchmark, and then no ratio is printed. For
  // example, 120 ms against 40 ms gives 3.00x.
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto o = times_.find("BM_OpenAndGroup"), w = times_.find("BM_BareWalk");
    if (o != times_.end() && w != times_.end() && w->second > 0)
      std::printf("open and group five piles / bare walk: %.2fx (%.2f ms against %.2f ms per run)\n",
                  o->second / w->second, o->second, w->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace brindlex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  brindlex::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

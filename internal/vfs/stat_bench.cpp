// Stat through the file layer with no mounts, against the raw stat(2) on the
// same file in the same run; prints the ratio (target: under 1.2).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "internal/base/files.h"
#include "internal/vfs/vfs.h"

namespace {

std::string benchFile;

void BM_RawStat(benchmark::State& state) {
  struct stat st;
  for (auto _ : state) {
    int rc = ::stat(benchFile.c_str(), &st);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(st);
  }
}

void BM_VfsStat(benchmark::State& state) {
  for (auto _ : state) {
    auto fi = brindlex::vfs::Stat(benchFile);
    benchmark::DoNotOptimize(fi);
  }
}

BENCHMARK(BM_RawStat)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_VfsStat)->Repetitions(5)->ReportAggregatesOnly(false);

// Keeps the fastest repetition of each benchmark, the least disturbed one.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      double ns = r.GetAdjustedRealTime();
      std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
      auto it = best.find(name);
      if (it == best.end() || ns < it->second) best[name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

// Alternating batches of both, so that a change in the machine's load falls
// on both alike: the ratio of the summed times.
double alternatingRatio() {
  using clock = std::chrono::steady_clock;
  std::chrono::nanoseconds raw{0}, ours{0};
  struct stat st;
  for (int round = 0; round < 400; round++) {
    auto t0 = clock::now();
    for (int i = 0; i < 256; i++) {
      int rc = ::stat(benchFile.c_str(), &st);
      benchmark::DoNotOptimize(rc);
    }
    auto t1 = clock::now();
    for (int i = 0; i < 256; i++) {
      auto fi = brindlex::vfs::Stat(benchFile);
      benchmark::DoNotOptimize(fi);
    }
    auto t2 = clock::now();
    raw += t1 - t0;
    ours += t2 - t1;
  }
  return double(ours.count()) / double(raw.count());
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bdvfsbenchXXXXXX";
  if (!::mkdtemp(dir)) return 1;
  benchFile = std::string(dir) + "/IMG_0001.JPG";
  if (!brindlex::writeAtomic(benchFile, std::string(4096, 'x'), 0644).ok()) return 1;
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  double alternating = alternatingRatio();
  ::unlink(benchFile.c_str());
  ::rmdir(dir);
  if (rep.best.count("BM_RawStat") && rep.best.count("BM_VfsStat")) {
    double raw = rep.best["BM_RawStat"], ours = rep.best["BM_VfsStat"];
    std::printf("fastest repetitions: vfs::Stat %.1f ns, stat(2) %.1f ns: ratio %.3f\n", ours, raw, ours / raw);
  }
  std::printf("alternating batches: ratio %.3f (target under 1.2)\n", alternating);
  return 0;
}

// The state of a library of 10,000 photos (two input folders and an output
// folder with all piles; JPEG, RAW and sidecar per photo), listed warm and
// written as the /api/state reply, against a bare walk of the same folders
// with readdir in the same run.
#include <dirent.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/library/file_index.h"
#include "core/library/library.h"
#include "core/library/state_reply.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

// The folders on disk that the benchmarks share, filled by the constructor, so that tree() must
// have returned before a Library opens them. Two input folders with 3000 photos each and piles of
// 1500, 1000, 500 and 1000 make photos 10,000 and, with three files per photo, files 30,000.
struct Tree {
  testing::TempDir settings, dir;
  size_t files = 0, photos = 0;
  Tree() {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    const char* piles[5] = {"", "Good", "OK", "Delete", "Public"};
    const int perPile[5] = {3000, 1500, 1000, 500, 1000};  // the root count per input folder
    auto photo = [&](const std::string& base, const char* raw) {
      for (const char* ext : {".jpg", raw, ".xmp"}) testing::touch(base + ext);
      files += 3;
      ++photos;
    };
    // Root stems carry the folder number, so none occurs in both input folders: r = 1 and i = 8
    // give in1/IMG_1_8__2. The last part runs from 0 to 5.
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < perPile[0]; ++i)
        photo(dir / ("in" + std::to_string(r) + "/IMG_" + std::to_string(r) + "_" + std::to_string(i) + "__" + std::to_string(i % 6)), ".CR2");
    for (int p = 1; p < 5; ++p)
      for (int i = 0; i < perPile[p]; ++i)
        photo(dir / (std::string("out/") + piles[p] + "/DSC_" + std::to_string(i)), ".NEF");
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

Library& library() {
  // Made on first use and never deleted, so no Library destructor runs at exit, when the static
  // tree is destroyed.
  static Library* lib = [] {
    auto* l = new Library;
    Tree& t = tree();
    (void)l->OpenOpts({t.dir / "in0", t.dir / "in1"}, t.dir / "out", false, false, false, "");
    (void)l->State();  // warm: every Meta is in its cache from here on
    return l;
  }();
  return *lib;
}

void BM_StateReply(benchmark::State& state) {
  Tree& t = tree();
  Library& lib = library();
  size_t items = 0, bytes = 0;
  for (auto _ : state) {
    // A new string for every iteration, so growing it is part of the measured time, as is the
    // count of braces below.
    std::string body;
    writeStateReply(lib, StateInputs{"s", 1, "none", ""}, [&](std::string_view piece) { body.append(piece); });
    items = size_t(std::count(body.begin(), body.end(), '{'));  // about one object per photo
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["photos"] = double(items);
  state.counters["files"] = double(t.files);
  state.counters["replyKiB"] = double(bytes) / 1024;
}

// The listing alone, without the reply.
void BM_State(benchmark::State& state) {
  Library& lib = library();
  size_t items = 0;
  for (auto _ : state) {
    LibraryState st = lib.State();
    items = st.items.size();
    benchmark::DoNotOptimize(st);
  }
  state.counters["photos"] = double(items);
}

// Counts what is not a folder, at any depth, going by d_type and so without a stat per file. A
// folder that cannot be opened counts as 0.
size_t walk(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return 0;
  size_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    // Skips exactly . and .., which would make the recursion endless. Other names with a leading
    // dot are counted or walked.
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

BENCHMARK(BM_StateReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_State)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows (mean, median) are passed over; with repetitions the last one's time stays.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto s = times_.find("BM_StateReply"), w = times_.find("BM_BareWalk");
    // The ratio needs both benchmarks, so a filter that leaves one out prints none. Both report in
    // milliseconds, which the text relies on: 30 against 10 prints 3.00x.
    if (s != times_.end() && w != times_.end() && w->second > 0)
      std::printf("state reply of %zu photos / bare walk: %.2fx (%.2f ms against %.2f ms per run)\n",
                  tree().photos, s->second / w->second, s->second, w->second);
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

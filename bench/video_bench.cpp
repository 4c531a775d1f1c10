// Reading the facts of every clip in a folder in one process, for
// bench/video_bench.sh: "read DIR" prints the file count and the seconds
// videoInfoFor took over them (video cache empty at the start).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/media/video_info.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "read") {
    std::fprintf(stderr, "usage: video_bench read DIR\n");
    return 2;
  }
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(argv[2]))
    if (e.is_regular_file()) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  auto start = std::chrono::steady_clock::now();
  size_t ok = 0;
  for (const std::string& p : paths)
    if (auto v = brindlex::videoInfoFor(p); v.ok() && (*v)->W > 0) ok++;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ok != paths.size()) {
    std::fprintf(stderr, "video_bench: read %zu of %zu clips\n", ok, paths.size());
    return 1;
  }
  std::printf("%zu %.6f\n", paths.size(), secs);
  return 0;
}

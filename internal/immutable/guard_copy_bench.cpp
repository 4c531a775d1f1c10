// Copies a tree through the file layer with the rules checker as its write
// guard, as the program writes files; bench/guard_bench.sh times it beside
// cp -r. usage: guard_copy_bench SRC DST [noguard]
#include <cstdio>
#include <string>

#include "internal/immutable/immutable.h"
#include "internal/vfs/vfs.h"

using namespace brindlex;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: guard_copy_bench SRC DST [noguard]\n");
    return 2;
  }
  const std::string src = argv[1], dst = argv[2];
  immutable::FS fs;
  fs.ReadDir = [](const std::string& d) -> Result<std::vector<immutable::Entry>> {
    auto es = vfs::ReadDir(d);
    if (!es) return es.error();
    std::vector<immutable::Entry> out;
    for (const auto& e : *es) out.push_back({e.name, e.isDir()});
    return out;
  };
  fs.ReadFile = [](const std::string& p) { return vfs::ReadFile(p); };
  fs.Stat = [](const std::string& p) -> Result<bool> {
    auto fi = vfs::Stat(p);
    if (!fi) return fi.error();
    return fi->isDir();
  };
  static immutable::Checker checker(fs);
  if (argc < 4 || std::string(argv[3]) != "noguard")
    vfs::SetGuard([](std::string_view op, const std::string& p) { return checker.Guard(op, p); });
  Status s = vfs::WalkDir(src, [&](const std::string& path, const vfs::DirEntry* e, const Error* err) -> Status {
    if (err) return *err;
    std::string to = dst + path.substr(src.size());
    if (e->isDir()) return vfs::MkdirAll(to, 0755);
    auto data = vfs::ReadFile(path);
    if (!data) return data.error();
    return vfs::WriteFile(to, *data, 0644);
  });
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}

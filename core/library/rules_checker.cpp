#include "core/library/rules_checker.h"

#include "internal/immutable/immutable.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The file layer's own reads, which the guard does not check, so rules
// files on mounted volumes count too.
immutable::FS vfsRulesFS() {
  immutable::FS fs;
  fs.ReadDir = [](const std::string& dir) -> Result<std::vector<immutable::Entry>> {
    auto entries = vfs::ReadDir(dir);
    if (!entries) return entries.error();
    std::vector<immutable::Entry> out;
    out.reserve(entries->size());
    for (const vfs::DirEntry& e : *entries) out.push_back({e.name, e.isDir()});
    return out;
  };
  fs.ReadFile = [](const std::string& path) { return vfs::ReadFile(path); };
  fs.Stat = [](const std::string& path) -> Result<bool> {
    auto fi = vfs::Stat(path);
    if (!fi) return fi.error();
    return fi->isDir();
  };
  fs.Marked = [](const std::string& path) { return vfs::isMarked(path); };
  return fs;
}

immutable::Checker& realChecker() {
  // Never destroyed: the guard may run on other threads while the process ends.
  static immutable::Checker* c = new immutable::Checker(vfsRulesFS());
  return *c;
}

}  // namespace

Checker::ModeAnswer Checker::Mode(const std::string& folder) const {
#ifdef BRINDLEX_TEST_HOOKS
  if (modeForTest_) return modeForTest_(folder);
#endif
  immutable::Checker::ModeAnswer m = realChecker().Mode(folder);
  return {m.immutable, m.rulesFile};
}

Status Checker::Guard(std::string_view op, const std::string& path) const { return realChecker().Guard(op, path); }

Checker& rulesChecker() {
  static Checker c;
  return c;
}

}  // namespace brindlex

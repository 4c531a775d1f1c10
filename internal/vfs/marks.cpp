/*
 * Keeps a process-wide set of the cleaned paths of files made by CreateMarked. One mutex guards
 * it, and paths are cleaned before it is taken, so differently spelled names meet at one key. The
 * set follows names, not files: whoever removes or renames a file has to call unmark or
 * unmarkTree.
 */
#include <fcntl.h>

#include <mutex>
#include <set>

#include "internal/base/files.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {

namespace {

struct markSet {
  std::mutex mu;
  std::set<std::string> paths;  // cleaned
};

markSet& marks() {
  // Never destroyed: other threads may still move files while the process ends.
  static auto* m = new markSet();
  return *m;
}

}  // namespace

namespace detail {

void unmark(const std::string& path) {
  markSet& m = marks();
  std::string key = cleanPath(path);
  std::lock_guard lock(m.mu);
  m.paths.erase(key);
}

void unmarkTree(const std::string& path) {
  markSet& m = marks();
  std::string key = cleanPath(path);
  // The slash keeps "/subway" when "/sub" goes; the root already ends in one.
  std::string below = key == "/" ? key : key + "/";
  std::lock_guard lock(m.mu);
  m.paths.erase(key);
  for (auto it = m.paths.lower_bound(below); it != m.paths.end() && it->compare(0, below.size(), below) == 0;)
    it = m.paths.erase(it);
}

}  // namespace detail

Result<std::unique_ptr<WFile>> CreateMarked(const std::string& path, unsigned mode) {
  // O_EXCL makes an existing name fail here, before it could be marked.
  auto f = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f) return f;
  markSet& m = marks();
  std::string key = cleanPath(path);
  std::lock_guard lock(m.mu);
  m.paths.insert(std::move(key));
  return f;
}

bool isMarked(const std::string& path) {
  if (detail::refused(path)) return false;
  markSet& m = marks();
  std::string key = cleanPath(path);
  std::lock_guard lock(m.mu);
  return m.paths.count(key) != 0;
}

}  // namespace brindlex::vfs

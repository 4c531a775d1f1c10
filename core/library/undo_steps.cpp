// The undo stack's storage in the metadata log: "step" entries carry whole
// steps, "undone" entries name the steps taken back, and an opening rebuilds
// the stack from this device's own entries.
#include "core/library/undo_steps.h"

#include <algorithm>
#include <unordered_set>

#include "core/library/library.h"
#include "core/library/metadata_log.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {
constexpr size_t kMaxLoadedSteps = 200;
}

void Library::pushUndo(undoOp& step) {
  const std::string& device = deviceName();
  logEntry e = newEntry("step", device);
  step.ID = e.id;
  int n = int(roots.size());
  if (step.Root >= 0 && step.Root < n) {
    step.RootDir = roots[size_t(step.Root)];
  } else if (step.Root == n) {
    step.RootDir = output;
  }
  e.folder = step.Folder;
  e.stem = step.Stem;
  e.undo = step;
  undo.push_back(step);
  std::string folder = logFolder(step.Root);
  if (folder.empty()) return;
  if (Status s = appendEntry(folder, e, device); !s.ok()) logf("log {}: {}", folder, s.error().message());
}

void Library::markUndone(const undoOp& step) {
  if (step.ID.empty()) return;
  const std::string& device = deviceName();
  logEntry e = newEntry("undone", device);
  e.undone = step.ID;
  e.folder = step.Folder;
  e.stem = step.Stem;
  std::string folder = logFolder(step.Root);
  if (folder.empty()) return;
  (void)appendEntry(folder, e, device);
}

std::vector<undoOp> Library::loadUndo() {
  const std::string& device = deviceName();
  std::vector<std::string> folders;
  for (int i = 0; i < int(roots.size()); ++i) {
    std::string f = output.empty() ? roots[size_t(i)] : output;
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(std::move(f));
  }
  std::vector<logEntry> all;
  for (const std::string& f : folders) {
    auto part = readLogs(f, true, device);
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  std::stable_sort(all.begin(), all.end(), [](const logEntry& a, const logEntry& b) { return a.hlc < b.hlc; });
  std::unordered_set<std::string> undone;
  for (const logEntry& e : all)
    if (e.action == "undone") undone.insert(e.undone);
  int n = int(roots.size());
  std::vector<undoOp> steps;
  for (logEntry& e : all) {
    if (e.action != "step" || !e.undo || undone.count(e.id)) continue;
    undoOp step = std::move(*e.undo);
    step.ID = e.id;
    int root = -1;
    for (int i = 0; i < n; ++i)
      if (roots[size_t(i)] == step.RootDir) {
        root = i;
        break;
      }
    if (!step.RootDir.empty() && step.RootDir == output) root = n;
    if (root < 0) continue;
    step.Root = root;
    for (toggleRec& t : step.Toggles) t.Root = root;
    for (tagUndo& t : step.Tags) t.Root = root;
    steps.push_back(std::move(step));
  }
  if (steps.size() > kMaxLoadedSteps) steps.erase(steps.begin(), steps.end() - kMaxLoadedSteps);
  return steps;
}

}  // namespace brindlex

#include "core/library/culling_later.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/library/cull_hooks.h"

namespace brindlex {

namespace {
std::atomic<const cullHooks*> installed{nullptr};
}  // namespace

void setCullHooks(const cullHooks& h) {
  // Installed once a run (once a test): every set stays for good, so a
  // reader holding an older one never sees it go.
  static std::mutex mu;
  static std::vector<std::unique_ptr<cullHooks>> kept;
  std::lock_guard<std::mutex> lock(mu);
  kept.push_back(std::make_unique<cullHooks>(h));
  installed.store(kept.back().get(), std::memory_order_release);
}

const cullHooks& cullHooksNow() {
  static const cullHooks none;
  const cullHooks* h = installed.load(std::memory_order_acquire);
  return h ? *h : none;
}

Status writeSidecar(Library& lib, const group& g, const std::string& pile, const std::string& stem, int rot,
                    const std::vector<double>& crop, const std::vector<std::string>& tags) {
  if (auto f = cullHooksNow().writeSidecar) return f(lib, g, pile, stem, rot, crop, tags);
  // Without the culling tools nothing reads a sidecar, so there is nothing to write.
  return {};
}

Status setEditLocked(Library& lib, const group& g, const std::string& pile, const std::string& stem, int rot,
                     const std::vector<double>& crop) {
  if (auto f = cullHooksNow().setEditLocked) return f(lib, g, pile, stem, rot, crop);
  return Error("editing photos is not available in this build yet");
}

Result<renamedStem> renameLocked(Library& lib, std::unordered_map<std::string, group>& groups,
                                 const std::string& pile, const std::string& stem, int root, bool toDate) {
  if (auto f = cullHooksNow().renameLocked) return f(lib, groups, pile, stem, root, toDate);
  return Error("renaming by capture date is not available in this build yet");
}

// Stand-in: the private vault is not in this build yet.
Status undoPrivate(Library&, undoOp&) { return Error("the private vault is not available in this build yet"); }

}  // namespace brindlex

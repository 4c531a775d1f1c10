/*
 * Routes setting changes both ways: an incoming key is matched to the registered appliers, and a
 * local change goes to one replaceable sink. Each side copies the callbacks out under its own
 * mutex, so they can run with no lock held.
 */
#include "core/frame/synced_appliers.h"

namespace brindlex {

void applierTable::add(std::string prefix, syncApplier apply) {
  std::lock_guard lock(mu);
  appliers.emplace(std::move(prefix), std::move(apply));
}

std::vector<syncApplier> applierTable::matching(const std::string& key) const {
  std::vector<syncApplier> run;
  std::lock_guard lock(mu);
  for (auto& [prefix, a] : appliers)
    if (key.compare(0, prefix.size(), prefix) == 0) run.push_back(a);
  return run;
}

applierTable& syncAppliers() {
  // Allocated once and not destroyed, so code that runs during process exit can still reach it.
  static applierTable& t = *new applierTable;
  return t;
}

void registerApplier(std::string prefix, syncApplier apply) { syncAppliers().add(std::move(prefix), std::move(apply)); }

namespace {
struct sinkSlot {
  std::mutex mu;
  syncNoteSink fn;
};
sinkSlot& sink() {
  static sinkSlot& s = *new sinkSlot;
  return s;
}
}  // namespace

void setSyncNoteSink(syncNoteSink f) {
  std::lock_guard lock(sink().mu);
  sink().fn = std::move(f);
}

void syncNote(const std::string& key, const Json& value) {
  syncNoteSink f;
  {
    std::lock_guard lock(sink().mu);
    f = sink().fn;
  }
  if (f) f(key, value);
}

}  // namespace brindlex

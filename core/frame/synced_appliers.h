// The features' side of the synchronised settings: the applier table that
// takes other devices' values by key prefix, and syncNote, which records a
// local change. The store itself lives in the frame above (core/app) and
// connects itself here at start-up.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/json.h"

namespace brindlex {

// Takes (key, the value as raw JSON).
using syncApplier = std::function<void(const std::string& key, const std::string& value)>;

// Appliers by key prefix; a key goes to every applier whose prefix starts it.
class applierTable {
 public:
  void add(std::string prefix, syncApplier apply);
  std::vector<syncApplier> matching(const std::string& key) const;

 private:
  mutable std::mutex mu;  // a leaf lock
  std::multimap<std::string, syncApplier> appliers;
};

// The process-wide table. Features register before any merge (at program start).
applierTable& syncAppliers();
void registerApplier(std::string prefix, syncApplier apply);

// Records a local change of a synchronised setting (value null for a
// deletion). Without a store connected (unit tests, early start-up) the
// change is not recorded. Never call with a lock held that the store's
// appliers take.
void syncNote(const std::string& key, const Json& value);
using syncNoteSink = std::function<void(const std::string& key, const Json& value)>;
void setSyncNoteSink(syncNoteSink sink);

}  // namespace brindlex

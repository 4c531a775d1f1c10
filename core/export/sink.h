// Where an export's outputs go: any number of add calls, then one close.
// Both sinks keep the counts of their save.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/export/out_file.h"
#include "internal/base/error.h"

namespace brindlex {

struct saveStats {
  mutable std::mutex mu;
  int64_t Same = 0, Added = 0, Changed = 0, Left = 0, Removed = 0;
  std::vector<std::string> Notes;

  void count(int64_t saveStats::*counter);
  void note(std::string n);
  // "2 added, 1 already there", or "nothing to do".
  std::string String() const;
};

// The names used in one export, compared without regard to case.
class nameSet {
 public:
  // The first free name (the name itself, else name-2, name-3 …), recorded.
  std::string unique(const std::string& name, const std::function<bool(const std::string&)>& taken);
  bool has(const std::string& name) const;
  void add(const std::string& name);

 private:
  std::set<std::string> names_;
};

// Whether the failure is the disk running out of space.
bool diskFull(const Error& e);
// Why a file could not be written, in words, naming the file it was meant to
// become (target) rather than the hidden temporary (part) it was written under.
Error notWritten(const std::string& target, const std::string& part, const Error& e);

class sink {
 public:
  virtual ~sink() = default;
  // The name under which the output now lies.
  virtual Result<std::string> add(const outFile& f) = 0;
  virtual Status close() = 0;
  // Closes a sink whose export was cancelled: what it took stays, and
  // nothing that was there before goes (no sync removals).
  virtual Status cancel() { return close(); }
  // The counts of this save, when the sink keeps them.
  virtual const saveStats* stats() const { return nullptr; }
  // The content of a file of an earlier save that stays in the destination
  // after this one (a gallery page lists the earlier photos too); an error
  // when there is none.
  virtual Result<std::string> earlier(const std::string& name) {
    return Error(name + ": no earlier save");
  }
};

}  // namespace brindlex

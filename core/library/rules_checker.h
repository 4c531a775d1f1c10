// The immutable-rules checker of the process: which folders a rules file
// protects and which ask for immutable mode. One object serves the file
// layer's write guard and the opening of libraries.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

class Checker {
 public:
  struct ModeAnswer {
    bool immutable = false;
    std::string rulesFile;  // the rules file's folder joined with its name
  };
  // Whether a rules file for folder (forward slashes) asks for immutable mode.
  ModeAnswer Mode(const std::string& folder) const;
  // Refuses "write", "rename" or "remove" of a protected path.
  Status Guard(std::string_view op, const std::string& path) const;

#ifdef BRINDLEX_TEST_HOOKS
  // Test builds: answers Mode by f until reset with an empty function.
  void setModeForTest(std::function<ModeAnswer(const std::string&)> f) { modeForTest_ = std::move(f); }

 private:
  std::function<ModeAnswer(const std::string&)> modeForTest_;
#endif
};

// The process's checker, over the file layer's reads.
Checker& rulesChecker();

}  // namespace brindlex

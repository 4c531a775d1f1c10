#include "core/library/rules_checker.h"

namespace brindlex {

// Stand-in: no rules files are read in this build yet, so nothing asks for
// immutable mode and nothing is protected.
Checker::ModeAnswer Checker::Mode(const std::string&) const { return {}; }
Status Checker::Guard(std::string_view, const std::string&) const { return {}; }

Checker& rulesChecker() {
  static Checker c;
  return c;
}

}  // namespace brindlex

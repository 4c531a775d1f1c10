#include "core/library/rules_checker.h"

namespace brindlex {

// Stand-in: no rules files are read in this build yet, so nothing asks for
// immutable mode and nothing is protected.
Checker::ModeAnswer Checker::Mode([[maybe_unused]] const std::string& folder) const {
#ifdef BRINDLEX_TEST_HOOKS
  if (modeForTest_) return modeForTest_(folder);
#endif
  return {};
}
Status Checker::Guard(std::string_view, const std::string&) const { return {}; }

Checker& rulesChecker() {
  static Checker c;
  return c;
}

}  // namespace brindlex

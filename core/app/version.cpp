/*
 * Returns a fixed engine name by reference to a function-local static.
 */
#include "core/app/version.h"

namespace brindlex {

const std::string& rawEngine() {
  static const std::string e = "none (built without LibRaw)";
  return e;
}

}  // namespace brindlex

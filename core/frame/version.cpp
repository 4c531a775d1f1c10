/*
 * Keeps the version text in a function-local static, so it exists at first use; release 1.2 with
 * revision abc reads 1.2+abc.
 */
#include "core/frame/version.h"

#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
std::string& version() {
  static std::string v = "dev";
  return v;
}
}  // namespace

const std::string& versionText() { return version(); }

void setVersionText(const std::string& release, const std::string& revision) {
  std::string v(trimSpace(release));
  if (!revision.empty()) v += "+" + revision;
  version() = v;
}

}  // namespace brindlex

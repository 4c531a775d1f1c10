#pragma once
#include <string>

namespace brindlex {

// The run-wide version text: "dev" until the entry sets it.
const std::string& versionText();
void setVersionText(const std::string& release, const std::string& revision);
// The RAW engine's name, shown with the version.
const std::string& rawEngine();

}  // namespace brindlex

// The run-wide version text, which features write into what they make.
#pragma once
#include <string>

namespace brindlex {

// "dev" until the entry sets it.
const std::string& versionText();
void setVersionText(const std::string& release, const std::string& revision);

}  // namespace brindlex

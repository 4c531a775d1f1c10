// Where the program keeps everything that does not live beside the photos:
// one settings folder per profile.
#pragma once
#include <string>

#include "internal/base/error.h"

namespace brindlex {

// Sets the run-wide profile name; "" is the default profile.
Status SetProfile(const std::string& name);
std::string profileName();
// The user's configuration folder joined with "Brindlex"; empty when the system names none.
std::string rootDataDir();
// The settings folder: the root, or root/profiles/NAME with a profile; empty when the root is.
std::string dataDir();
std::string instancePath();
// 24 lowercase hex characters, stable on one machine.
std::string deviceID();

// For tests: makes dataDir() answer dir (and rootDataDir() too) until reset with "".
void setDataDirForTest(const std::string& dir);

}  // namespace brindlex

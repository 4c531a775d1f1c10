// One copy of the program per profile: the instance lock in instance.json,
// and the headless log file.
#pragma once
#include <functional>
#include <string>

#include "internal/base/error.h"

namespace brindlex {

// Takes the lock; the returned action releases it (removing the file). The
// error is of kind AlreadyRunning when another copy holds the profile.
Result<std::function<void()>> lockInstance();
// Records the local address in the held instance file; errors are ignored.
void noteInstanceURL(const std::string& url);
// Sends the log to the headless log file too (logs/brindlex.log, rotated once over 5 MiB).
void headlessLog();

}  // namespace brindlex

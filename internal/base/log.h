// The process-wide logger: plain sentences with a date and time prefix
// ("2006/01/02 15:04:05 "), to standard error and, once asked, a file too.
#pragma once
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brindlex {

void logLine(std::string_view msg);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

// From now on every line also goes to the file descriptor (owned by the logger).
void logAlsoToFd(int fd);
// For tests: lines go to this string instead of standard error while set.
void logCaptureForTest(std::string* sink);

}  // namespace brindlex

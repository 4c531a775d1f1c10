/*
 * Writes each message as a timestamped line to standard error and, when set, a second descriptor;
 * one mutex guards the destinations and the writes, so lines from different threads do not mix.
 */
#include "internal/base/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace brindlex {

namespace {
std::mutex mu;
int fileFd = -1;
std::string* capture = nullptr;

void writeAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    // write may take only part of the line, so the loop goes on with the rest.
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}
}  // namespace

void logLine(std::string_view msg) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = prefix;
  line.append(msg);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  if (capture) {
    capture->append(line);
    return;
  }
  writeAll(2, line);
  if (fileFd >= 0) writeAll(fileFd, line);
}

void logAlsoToFd(int fd) {
  std::lock_guard lock(mu);
  // The logger closes the descriptor it replaces; passing -1 ends the file output.
  if (fileFd >= 0) ::close(fileFd);
  fileFd = fd;
}

void logCaptureForTest(std::string* sink) {
  std::lock_guard lock(mu);
  capture = sink;
}

}  // namespace brindlex

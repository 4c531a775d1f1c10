// Small helpers for the settings folder's own files (always local).
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

// Writes data to a fresh temporary name beside path (path + ".tmp-" and a
// random suffix, created exclusively with mode), flushes it to disk and
// renames it over path; a failure leaves the old file in place and removes
// the temporary one.
Status writeAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);
#ifdef BRINDLEX_TEST_HOOKS
// Makes every writeAtomic fail at step ("open", "write", "sync", "close" or
// "rename") with an input/output error; "" switches it off.
void testFailWriteAtomic(std::string_view step);
#endif
Result<std::string> readFile(const std::string& path);
// Makes path and its parents with mode (like os.MkdirAll).
Status makeDirs(const std::string& path, unsigned mode = 0700);
bool pathExists(const std::string& path);
// filepath.Join for "/"-separated paths: joins and cleans.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
// filepath.Clean.
std::string cleanPath(std::string_view p);
std::string baseName(std::string_view p);
std::string dirName(std::string_view p);
// Whether p is absolute.
inline bool isAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

}  // namespace brindlex

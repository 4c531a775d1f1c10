// Reading and appending the per-device JSON-lines files of the metadata
// folder (the metadata log, notes). An over-long line is skipped, never the
// end of reading; an append first closes a line that a crash left torn, in
// the same single write, so the torn line cannot swallow the new one.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

// Calls fn with every line of the file (without its line feed and a
// carriage return before it), also a last line without a line feed.
// Lines longer than maxLine are skipped. The file is read through the file
// layer in pieces of chunk bytes; opening fails quietly, and a read failure
// ends the reading with what was read.
void readJsonLines(const std::string& path, size_t chunk, size_t maxLine,
                   const std::function<void(std::string_view line)>& fn);

// Appends text (whole lines, each ending in a line feed) to the file with one
// write call, opened write-only with create and append (mode). When the file
// does not end in a line feed the write starts with one. Returns the error of
// opening or writing; of closing only when closeErrors.
Status appendJsonLines(const std::string& path, std::string text, unsigned mode, bool closeErrors);

// Reads a whole number of no less than zero from a line's field: true and
// *out left alone when the field is missing or null, false when it holds
// anything else.
bool readU64(const Json& obj, const char* key, uint64_t* out);

}  // namespace brindlex

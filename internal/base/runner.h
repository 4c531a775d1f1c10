// The one way the program runs outside programs: an argument list (never a
// shell), a time limit, and the whole process group killed when it passes.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or the limit
  bool timedOut = false;
  std::string out, err;
};

// Runs argv[0] (looked up on PATH) with the arguments and waits for it.
Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::string& input = {});
// Starts argv and does not wait for it (a background thread reaps it).
Status startProgram(const std::vector<std::string>& argv);
// The full path of a program on PATH, or empty.
std::string lookPath(const std::string& name);

}  // namespace brindlex

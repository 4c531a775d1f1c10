// The one way the program runs outside programs: an argument list (never a
// shell), its own process group, and the whole group killed when the
// context's deadline passes or it is cancelled. Only descriptors 0, 1 and 2
// reach the child.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brindlex {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal, the limit or cancellation
  bool timedOut = false;
  bool cancelled = false;
  std::string out, err;  // err stays empty when merged into out
};

// Collected output per stream; the rest is read and dropped so the child never blocks.
inline constexpr size_t kRunOutputCap = 1 << 20;

struct RunOptions {
  std::string input;
  bool mergeOutput = false;  // standard error into the same collection as standard output
  size_t cap = kRunOutputCap;
};

// Runs argv[0] (looked up on PATH) and waits for it, or until ctx ends it.
Result<RunResult> runProgram(const std::vector<std::string>& argv, const Context& ctx, const RunOptions& opt = {});
// The same with a time limit.
Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::string& input = {});
// Starts argv and does not wait for it (a background thread reaps it).
Status startProgram(const std::vector<std::string>& argv);
// The full path of a program on PATH, or empty. Empty and relative entries of
// PATH are skipped (they would name the working folder); only regular files
// that may be executed count.
std::string lookPath(const std::string& name);

#ifdef BRINDLEX_TEST_HOOKS
// How many programs were started since the last reset.
int testRunnerStarted();
void testRunnerReset();
// The argument lists of the programs started since the last reset, in order.
std::vector<std::vector<std::string>> testRunnerCalls();
#endif

}  // namespace brindlex

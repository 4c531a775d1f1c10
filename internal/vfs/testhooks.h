// Fault injection for tests: the k-th mutating operation of the file layer
// (rename, no-replace rename, link, remove, open for writing, write, sync,
// folder sync "syncdir", close, make folder, change times) fails with an
// input/output error. Set by BRINDLEX_TEST_FAIL_OP=k (or "k,j" for two) or
// testFailOp(k); compiled only into test builds. BRINDLEX_TEST_SPOIL_OP=word:k
// inverts the first byte of the file just before the k-th operation named
// word (such as "chtimes", the last step of a copy before its check).
//
// For tests that stop the whole program: operations on paths beginning with
// BRINDLEX_TEST_OPS_UNDER are counted apart; at the BRINDLEX_TEST_PAUSE_OP-th
// of them the file BRINDLEX_TEST_PAUSE_FILE is written (the operation word
// and path) and the calling thread waits forever, for the test to kill the
// process. BRINDLEX_TEST_FAIL_MATCH="op:text" fails the first such operation
// of that word whose path contains text.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brindlex::vfs {

#ifdef BRINDLEX_TEST_HOOKS
// Fails the k-th mutating operation from now on (0: none) and restarts the count.
void testFailOp(int64_t k);
// Fails each listed mutating operation from now on (none when empty) and restarts the count.
void testFailOps(std::vector<int64_t> ks);
// Mutating operations counted since the last testFailOp (or the start).
int64_t testOpCount();
// Called at every mutating operation before it runs (and before it may be
// failed) with its number, operation word and path; an empty function removes it.
using OpWatcher = std::function<void(int64_t n, std::string_view op, std::string_view path)>;
void testOnOp(OpWatcher w);
// Makes the no-replace rename act as on a file system without renameat2,
// so that its link-and-unlink path runs (also BRINDLEX_TEST_LINK_RENAME=1).
void testForceLinkRename(bool on);
bool testLinkRenameForced();
Status faultPoint(std::string_view op, std::string_view path);
// The refusal of a change under a folder of BRINDLEX_TEST_READONLY (EROFS).
Status testReadOnly(std::string_view op, std::string_view path);
// Reads of opened files (calls and bytes returned) since the last reset.
struct readTally {
  int64_t calls = 0;
  int64_t bytes = 0;
};
readTally testReadCount();
void testResetReadCount();
void countRead(int64_t bytes);
#else
inline void countRead(int64_t) {}
inline Status faultPoint(std::string_view, std::string_view) { return {}; }
inline Status testReadOnly(std::string_view, std::string_view) { return {}; }
inline bool testLinkRenameForced() { return false; }
#endif

}  // namespace brindlex::vfs

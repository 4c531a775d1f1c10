// Fault injection for tests: the k-th mutating operation of the file layer
// (rename, no-replace rename, link, remove, open for writing, write, sync,
// close, make folder, change times) fails with an input/output error. Set by
// BRINDLEX_TEST_FAIL_OP=k or testFailOp(k); compiled only into test builds.
#pragma once
#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex::vfs {

#ifdef BRINDLEX_TEST_HOOKS
// Fails the k-th mutating operation from now on (0: none) and restarts the count.
void testFailOp(int64_t k);
// Mutating operations counted since the last testFailOp (or the start).
int64_t testOpCount();
// Makes the no-replace rename act as on a file system without renameat2,
// so that its link-and-unlink path runs (also BRINDLEX_TEST_LINK_RENAME=1).
void testForceLinkRename(bool on);
bool testLinkRenameForced();
Status faultPoint(std::string_view op, std::string_view path);
#else
inline Status faultPoint(std::string_view, std::string_view) { return {}; }
inline bool testLinkRenameForced() { return false; }
#endif

}  // namespace brindlex::vfs

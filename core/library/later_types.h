// Records that later features of the library fill in. Stand-ins until then:
// empty records, so the library can hold and clear them.
#pragma once
#include "core/library/state_file.h"
#include "internal/base/json.h"

namespace brindlex {

// Stand-in: the result of synchronising selections at opening (not in this build yet).
struct SyncReport {};
// Its JSON: an empty object until selections are synchronised.
Json syncReportJson(const SyncReport& r);

}  // namespace brindlex

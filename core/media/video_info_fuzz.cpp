#include "core/media/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brindlex::fuzz::videoInfoOf(data, size);
  return 0;
}

/*
 * Feeds each fuzzer input to the extract cache's decoder.
 */
#include "core/places/osm_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brindlex::fuzz::osmCacheDecode(data, size);
  return 0;
}

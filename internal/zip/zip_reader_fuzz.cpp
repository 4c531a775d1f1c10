/*
 * Opens arbitrary bytes as an archive and reads each listed entry; refused input and failed reads
 * return 0.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/zip/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = brindlex::zip::Archive::open(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!a.ok()) return 0;
  for (const auto& e : a->entries()) (void)a->read(e, 1 << 20);
  return 0;
}

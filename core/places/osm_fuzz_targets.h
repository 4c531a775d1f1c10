// What each OpenStreetMap fuzz target feeds its reader, shared with the test
// that replays the saved inputs (seeds and past crashes) under the normal run.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/frame/threads.h"
#include "core/places/osm_cache.h"
#include "core/places/osm_pbf.h"
#include "core/places/osm_xml.h"

namespace brindlex::fuzz {

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline pbfVisit visitAll() {
  pbfVisit v;
  v.node = [](int64_t, const osmTags* t, double, double) { (void)(t && t->size()); };
  v.way = [](int64_t, const osmTags*, const std::vector<int64_t>& refs) { (void)refs.size(); };
  v.relation = [](int64_t, const osmTags*, const std::vector<int64_t>& ways,
                  const std::vector<std::string_view>& roles) { (void)(ways.size() + roles.size()); };
  return v;
}

// The input as a whole file: framing, blobData, then every block decoded.
inline void osmBlob(const uint8_t* data, size_t size) {
  int fd = memfd_create("osm-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(fd, data + off, size - off);
    if (n <= 0) break;
    off += size_t(n);
  }
  setAllowedThreads(2);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  (void)eachBlock(path, visitAll());
  (void)blobData(bytesOf(data, size));
  close(fd);
}

// The input as one uncompressed PrimitiveBlock.
inline void osmBlock(const uint8_t* data, size_t size) {
  auto b = parseBlock(bytesOf(data, size));
  if (!b.ok()) return;
  (void)visit(*b, visitAll());
}

inline void osmXML(const uint8_t* data, size_t size) { (void)readOSMXML(bytesOf(data, size)); }

inline void osmCacheDecode(const uint8_t* data, size_t size) { (void)decodeOSMCache(bytesOf(data, size)); }

}  // namespace brindlex::fuzz

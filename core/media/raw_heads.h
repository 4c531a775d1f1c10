// What the EXIF readers of RAW containers share: how much of each head they
// read, the markers they look for, and the CR3 header's boxes by name.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex {

inline constexpr int64_t kCR3Head = 256 << 10;
inline constexpr int64_t kTIFFHead = 2 << 20;
inline constexpr std::string_view kExifHeader("Exif\0\0", 6);
inline constexpr std::string_view kRAFMagic("FUJIFILMCCD-RAW");

// The payload of the first box of that name in a CR3 head; a box counts only
// when it is at least minSize bytes and ends within the head (each reader
// keeps its own minimum).
inline std::optional<std::string_view> cr3BoxPayload(std::string_view head, std::string_view name, uint64_t minSize) {
  size_t pos = head.find(name, 4);
  if (pos == std::string_view::npos) return std::nullopt;
  auto p = reinterpret_cast<const unsigned char*>(head.data() + pos - 4);
  uint64_t size = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
  uint64_t end = pos - 4 + size;
  if (size < minSize || end > head.size()) return std::nullopt;
  return head.substr(pos + 4, size_t(end - (pos + 4)));
}

}  // namespace brindlex

// Box-by-box builders of QuickTime/MP4 structures and ffmpeg clips, shared by
// the video tests and the video fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brindlex::testutil {

// Big-endian, as QuickTime and MP4 store numbers: be32(258) gives the bytes 0, 0, 1, 2. The braces
// build the string from a list of characters, so zero bytes are kept.
inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }
inline std::string be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }
inline std::string zeros(size_t n) { return std::string(n, '\0'); }

// The size field counts its own eight header bytes, so a 4-byte body is stored as 12. type must be
// exactly four characters, or the body is misplaced.
inline std::string box(const std::string& type, const std::string& body) {
  return be32(uint32_t(8 + body.size())) + type + body;
}
// A size field of 1 says that the real size follows the type as 64 bits, which makes the header 16
// bytes long.
inline std::string box64(const std::string& type, const std::string& body) {
  return be32(1) + type + be64(16 + body.size()) + body;
}

// The version 0 layout with 32-bit times; created fills both the creation and the modification
// time. dur counts units of 1/scale second.
inline std::string mvhd0(uint32_t created, uint32_t scale, uint32_t dur) {
  return box("mvhd", zeros(4) + be32(created) + be32(created) + be32(scale) + be32(dur) + zeros(80));
}
// Version 1 widens the times and the duration to 64 bits, but scale stays at 32.
inline std::string mvhd1(uint64_t created, uint32_t scale, uint64_t dur) {
  return box("mvhd", std::string{1, 0, 0, 0} + be64(created) + be64(created) + be32(scale) + be64(dur) + zeros(80));
}
// a, b, c and d are the turning part of the matrix in 16.16 fixed point, so 0x10000 is 1 and an
// upright picture is (0x10000, 0, 0, 0x10000). The version 1 head is 12 bytes longer because of
// its wider times and duration. The track's own width and height are left zero.
inline std::string tkhd(int32_t a, int32_t b, int32_t c, int32_t d, bool v1 = false) {
  std::string head = v1 ? std::string{1, 0, 0, 3} + zeros(48) : std::string{0, 0, 0, 3} + zeros(36);
  std::string m = be32(uint32_t(a)) + be32(uint32_t(b)) + be32(0) + be32(uint32_t(c)) + be32(uint32_t(d)) + be32(0) +
                  be32(0) + be32(0) + be32(0x40000000);
  return box("tkhd", head + m + be32(0) + be32(0));
}
inline std::string mdhd(uint32_t scale) { return box("mdhd", zeros(12) + be32(scale) + be32(0) + zeros(4)); }
inline std::string hdlr(const std::string& kind) { return box("hdlr", zeros(8) + kind + zeros(13)); }
// Pairs of sample count and duration in the track's time scale: {30, 1001} at a scale of 30000
// means 30 frames at 29.97 fps.
inline std::string stts(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::string b = zeros(4) + be32(uint32_t(entries.size()));
  for (auto [n, d] : entries) b += be32(n) + be32(d);
  return box("stts", b);
}
// The fixed part is 24 + 4 + 50 = 78 bytes, and child boxes such as avcC follow it directly.
inline std::string visualEntry(const std::string& type, int w, int h, const std::string& children = {}) {
  std::string fixed = zeros(24) + be16(uint16_t(w)) + be16(uint16_t(h)) + zeros(50);
  return box(type, fixed + children);
}
// The parameter sets are short stubs, so the lengths of 4 and 2 written before them must match
// their bytes.
inline std::string avcC(uint8_t profile, uint8_t constraint, uint8_t level, int chroma = -1, int depth = 8) {
  std::string b{1, char(profile), char(constraint), char(level), char(0xFF), char(0xE1)};
  b += be16(4) + std::string{0x67, char(profile), 0, char(level)};
  b += std::string{1} + be16(2) + std::string{0x68, char(0xCE)};
  // Only written when chroma is given. Bit depths are stored less 8, so a depth of 10 gives 0xF8 |
  // 2 = 0xFA.
  if (chroma >= 0) b += std::string{char(0xFC | chroma), char(0xF8 | (depth - 8)), char(0xF8 | (depth - 8)), 0};
  return box("avcC", b);
}
// constraint6 must be exactly six bytes, since the level and all later fields are found by
// position. Space 0, tier 1 and profile 2 pack into 0x22.
inline std::string hvcC(uint8_t space, uint8_t tier, uint8_t profile, uint32_t compat, const std::string& constraint6,
                        uint8_t level, int chroma = 1, int depth = 8) {
  std::string b{1, char(space << 6 | tier << 5 | profile)};
  b += be32(compat) + constraint6 + std::string{char(level)};
  b += std::string{char(0xF0), 0, char(0xFC), char(0xFC | chroma), char(0xF8 | (depth - 8)), char(0xF8 | (depth - 8))};
  b += zeros(4) + std::string{0};  // frame rate, lengths, no arrays
  return box("hvcC", b);
}
// Nests the boxes from the inside out, since each needs its finished body to know its size. scale
// goes into mdhd and gives the durations in sttsBox their unit.
inline std::string trak(const std::string& handler, const std::string& entry, const std::string& tkhdBox,
                        uint32_t scale, const std::string& sttsBox) {
  std::string stsd = box("stsd", zeros(4) + be32(1) + entry);
  std::string stbl = box("stbl", stsd + sttsBox);
  std::string mdia = box("mdia", mdhd(scale) + hdlr(handler) + box("minf", stbl));
  return box("trak", tkhdBox + mdia);
}

// The clip with a udta box appended to its moov, which must be the last
// top-level box (ffmpeg's default), so that no chunk offset moves. Empty when
// the clip has no moov at its end.
inline std::string withUdta(const std::string& clip, const std::string& udtaBody) {
  size_t pos = 0, moovAt = std::string::npos;
  while (pos + 8 <= clip.size()) {
    uint32_t s = uint32_t(uint8_t(clip[pos])) << 24 | uint32_t(uint8_t(clip[pos + 1])) << 16 |
                 uint32_t(uint8_t(clip[pos + 2])) << 8 | uint8_t(clip[pos + 3]);
    if (clip.compare(pos + 4, 4, "moov") == 0) moovAt = pos;
    // A size below 8 cannot be stepped over: 0 would keep the loop in place for good, and 1
    // announces a 64-bit size that is not read here.
    if (s < 8) return {};
    pos += s;
  }
  if (moovAt == std::string::npos || pos != clip.size()) return {};
  std::string out = clip + box("udta", udtaBody);
  // Only the moov's size field changes. With a 600-byte moov at 5000 and a 108-byte udta box, out
  // is 5708 bytes long and the field becomes 708.
  out.replace(moovAt, 4, be32(uint32_t(out.size() - moovAt)));
  return out;
}

// Nikon's movie boxes: an NCTG with make and model, then the given pictures
// (NCTH, NCVW...) in order.
inline std::string nikonBoxes(const std::vector<std::pair<std::string, std::string>>& pictures,
                              const std::string& make = "NIKON CORPORATION", const std::string& model = "NIKON Z 8") {
  // One record: number, type, count, then the value. The count of a text includes its closing zero
  // byte, so "NIKON Z 8" is stored with 10.
  auto tag = [](uint32_t t, uint16_t type, const std::string& v, uint16_t count) {
    return be32(t) + be16(type) + be16(count) + v;
  };
  std::string nctg = tag(1, 2, make + '\0', uint16_t(make.size() + 1)) + tag(2, 2, model + '\0', uint16_t(model.size() + 1));
  std::string body = box("NCTG", nctg);
  for (const auto& [type, data] : pictures) body += box(type, data);
  return box("NCDT", body);
}

}  // namespace brindlex::testutil

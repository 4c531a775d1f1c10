/*
 * Finds the end record by scanning the file's tail backwards, loads the central directory in one
 * read and parses its entries. It then visits each entry's local header to learn where the data
 * begins and the record ends, and finally proves that no two records share bytes. Offsets and
 * lengths are checked before they are used, and a failed check returns an error, never a partly
 * filled Directory.
 */
#include "internal/zip/directory.h"

#include <algorithm>
#include <string>
#include <utility>

namespace brindlex::zip {

namespace {


Error notZip(std::string_view why) { return Error("zip: not a valid zip file (" + std::string(why) + ")", ErrKind::Invalid); }

Result<std::string> readExact(ReaderAt& r, uint64_t off, uint64_t n) {
  // n often comes from the archive itself, so it is capped at 2 GiB before memory is taken for it.
  // This also limits the size of a central directory.
  if (n > (uint64_t(1) << 31)) return notZip("a record is too large");
  std::string b(n, '\0');
  BD_TRY(r.readFull(b.data(), n, int64_t(off)));
  return b;
}

// Replaces the fields that a central record marks with all ones by the
// values of its ZIP64 extra field, in the order the format gives them.
Status applyZip64(Entry& e, std::string_view extra) {
  // Noted before anything is replaced. The field holds values only for the marked members: with
  // size and headerOffset marked, bytes 0-7 go to size and 8-15 to headerOffset.
  bool wantSize = e.size == 0xFFFFFFFF, wantComp = e.compressedSize == 0xFFFFFFFF, wantOff = e.headerOffset == 0xFFFFFFFF;
  if (!wantSize && !wantComp && !wantOff) return {};
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = le16(extra, at), len = le16(extra, at + 2);
    // A field running past the extra data ends the search, which then fails as if no ZIP64 field
    // were there.
    if (at + 4 + len > extra.size()) break;
    if (id == kZip64ExtraId) {
      std::string_view f = extra.substr(at + 4, len);
      size_t p = 0;
      auto take = [&](uint64_t& v) -> Status {
        if (p + 8 > f.size()) return notZip("short ZIP64 field of " + e.name);
        v = le64(f, p);
        p += 8;
        return {};
      };
      if (wantSize) BD_TRY(take(e.size));
      if (wantComp) BD_TRY(take(e.compressedSize));
      if (wantOff) BD_TRY(take(e.headerOffset));
      return {};
    }
    at += 4 + len;
  }
  return notZip("no ZIP64 field for " + e.name);
}

bool hasZip64Extra(std::string_view extra) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = le16(extra, at), len = le16(extra, at + 2);
    if (id == kZip64ExtraId) return true;
    at += 4 + len;
  }
  return false;
}

}  // namespace

Result<Directory> readDirectory(ReaderAt& r) {
  const uint64_t fileSize = uint64_t(r.size());
  if (fileSize < kEndRecordLen) return notZip("too short for an end record");
  // Room for the longest comment and a locator before the record: 22 + 65535 + 20 = 65577 bytes,
  // or the whole file if shorter.
  uint64_t tailLen = std::min<uint64_t>(fileSize, kEndRecordLen + 0xFFFF + kEnd64LocatorLen);
  auto tail = readExact(r, fileSize - tailLen, tailLen);
  if (!tail.ok()) return tail.error();
  std::string_view b = *tail;
  const uint64_t base = fileSize - tailLen;
  // Starts at the last place where 22 bytes still fit. The test decrements, so position 0 is tried
  // too and the unsigned index never wraps inside the body.
  for (size_t at = b.size() - kEndRecordLen + 1; at-- > 0;) {
    if (le32(b, at) != kEndRecordSig) continue;
    uint16_t commentLen = le16(b, at + 20);
    // A signature whose comment would not fit is chance data, and the scan goes on. Past this line
    // the choice is final: a failed check returns instead of trying an earlier signature.
    if (at + kEndRecordLen + commentLen > b.size()) continue;
    Directory d;
    uint64_t endAt = base + at;
    uint16_t disk = le16(b, at + 4), cdDisk = le16(b, at + 6);
    uint64_t onDisk = le16(b, at + 8), total = le16(b, at + 10);
    uint64_t size = le32(b, at + 12), offset = le32(b, at + 16);
    uint64_t dirEnd = endAt;  // where the central directory must end at the latest
    if (at >= kEnd64LocatorLen && le32(b, at - kEnd64LocatorLen) == kEnd64LocatorSig) {
      uint64_t recAt = le64(b, at - kEnd64LocatorLen + 8);
      // The first test makes the subtraction in the second one sound; swapped, it could wrap.
      if (recAt > endAt - kEnd64LocatorLen || endAt - kEnd64LocatorLen - recAt < kEnd64RecordLen)
        return notZip("the ZIP64 end record lies outside the archive");
      auto rec = readExact(r, recAt, kEnd64RecordLen);
      if (!rec.ok()) return rec.error();
      if (le32(*rec, 0) != kEnd64RecordSig) return notZip("bad ZIP64 end record");
      // These disk numbers have 32 bits. Only zero or not matters, and a plain cast would turn
      // 0x10000 into 0.
      disk = uint16_t(le32(*rec, 16) != 0);
      cdDisk = uint16_t(le32(*rec, 20) != 0);
      onDisk = le64(*rec, 24);
      total = le64(*rec, 32);
      size = le64(*rec, 40);
      offset = le64(*rec, 48);
      dirEnd = recAt;
      d.zip64 = true;
    } else if (total == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
      return notZip("ZIP64 marker without a ZIP64 end record");
    }
    if (disk != 0 || cdDisk != 0 || onDisk != total)
      return Error("zip: archives split over several disks are not supported", ErrKind::Unsupported);
    // Written as a subtraction because offset + size could wrap with 64-bit values.
    if (offset > dirEnd || size > dirEnd - offset) return notZip("the central directory lies outside the archive");
    // Bounds total before reserve uses it: a directory of 92 bytes can hold at most two 46-byte
    // headers.
    if (total > size / kCentralHeaderLen) return notZip("the central directory is too small for its entries");
    d.offset = offset;
    d.size = size;
    auto cd = readExact(r, offset, size);
    if (!cd.ok()) return cd.error();
    std::string_view c = *cd;
    d.entries.reserve(total);
    uint64_t p = 0;
    for (uint64_t i = 0; i < total; i++) {
      if (size - p < kCentralHeaderLen || le32(c, p) != kCentralHeaderSig) return notZip("bad central directory entry");
      Entry e;
      CentralLens lens = readCentralFixed(c, p, e);
      if (lens.record() > size - p) return notZip("a central directory entry runs past the directory");
      // The name is set before applyZip64, whose error messages quote it.
      e.name.assign(c.substr(p + kCentralHeaderLen, lens.name));
      BD_TRY(applyZip64(e, c.substr(p + kCentralHeaderLen + lens.name, lens.extra)));
      p += lens.record();
      d.entries.push_back(std::move(e));
    }

    // As in the in-memory reader: every entry before the directory, no two sharing bytes.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(d.entries.size() + 1);
    for (Entry& e : d.entries) {
      uint64_t h = e.headerOffset;
      // h may come from a ZIP64 field and be any 64-bit value, so it is compared with offset
      // before the subtraction.
      if (h > offset || offset - h < kLocalHeaderLen) return notZip("bad local header of " + e.name);
      auto lh = readExact(r, h, kLocalHeaderLen);
      if (!lh.ok()) return lh.error();
      if (le32(*lh, 0) != kLocalHeaderSig) return notZip("bad local header of " + e.name);
      uint64_t lNameLen = le16(*lh, 26), lExtraLen = le16(*lh, 28);
      uint64_t data = h + kLocalHeaderLen + lNameLen + lExtraLen;
      if (data > offset || e.compressedSize > offset - data) return notZip("the data of " + e.name + " runs past its end");
      e.dataOffset = data;
      uint64_t end = data + e.compressedSize;
      if (e.flags & kFlagDescriptor) {
        // The descriptor's sizes are 8 bytes wide when the local header has a ZIP64 field.
        auto lextra = readExact(r, h + kLocalHeaderLen + lNameLen, lExtraLen);
        if (!lextra.ok()) return lextra.error();
        // A CRC of 4 bytes plus two sizes: 4 + 8 + 8 = 20, or 4 + 4 + 4 = 12. The signature is
        // optional and adds 4 when found.
        uint64_t len = hasZip64Extra(*lextra) ? 20 : 12;
        if (offset - end >= 4) {
          auto sig = readExact(r, end, 4);
          if (!sig.ok()) return sig.error();
          if (le32(*sig, 0) == kDescriptorSig) len += 4;
        }
        if (len > offset - end) return notZip("the data descriptor of " + e.name + " runs past its end");
        end += len;
      }
      e.recordEnd = end;
      spans.emplace_back(h, end);
    }
    // The directory's own span joins the list, so it is held to the same rule as the entries.
    spans.emplace_back(offset, offset + size);
    std::sort(spans.begin(), spans.end());
    // Once sorted by start, comparing neighbours is enough. Spans are half-open: 0-50 and 50-90
    // may touch, while 0-50 and 49-90 overlap. Gaps are allowed.
    for (size_t i = 1; i < spans.size(); i++)
      if (spans[i].first < spans[i - 1].second) return notZip("entries overlap");
    return d;
  }
  return notZip("no end record");
}

}  // namespace brindlex::zip

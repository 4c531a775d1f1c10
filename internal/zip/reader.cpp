/*
 * Parses a zip archive from its tail: the end record locates the central directory, the directory
 * yields the entries, and each local header fixes where an entry's data starts. Archive::open does
 * this up front and refuses the whole archive at the first inconsistency. Archive::stream and
 * readEntry test an entry's range again, then both pass its raw bytes to streamData, which copies
 * or inflates, counts and checksums them. The sink gets content before the final size and CRC-32
 * tests, so what it collected counts only once the call returns success.
 */
#include "internal/zip/reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "internal/base/scope.h"

namespace brindlex::zip {

namespace {


Error notZip(std::string_view why) { return Error("zip: not a valid zip file (" + std::string(why) + ")", ErrKind::Invalid); }
Error zip64() { return Error("zip: ZIP64 archives are not supported", ErrKind::Unsupported); }

// Where the central directory lies, as the end record says.
struct directory {
  uint64_t offset = 0, size = 0, count = 0;
  uint64_t endAt = 0;  // the end record's own offset
};

// The end record is the last thing in the archive, followed only by its
// comment: the last signature whose comment ends within the archive.
Result<directory> findDirectory(std::string_view b) {
  if (b.size() < kEndRecordLen) return notZip("too short for an end record");
  // The comment length is a 16-bit field, so the record can start at most 65535 bytes before its
  // last possible place. With a 22-byte record, a 100000-byte archive is searched down to offset
  // 34443.
  size_t lowest = b.size() > kEndRecordLen + 0xFFFF ? b.size() - kEndRecordLen - 0xFFFF : 0;
  // The test runs before the decrement, so the body sees every offset from size - kEndRecordLen
  // down to lowest itself, and the unsigned at never wraps inside it.
  for (size_t at = b.size() - kEndRecordLen + 1; at-- > lowest;) {
    if (le32(b, at) != kEndRecordSig) continue;
    uint16_t commentLen = le16(b, at + 20);
    if (at + kEndRecordLen + commentLen > b.size()) continue;
    directory d;
    d.endAt = at;
    uint16_t disk = le16(b, at + 4), cdDisk = le16(b, at + 6);
    uint16_t onDisk = le16(b, at + 8), total = le16(b, at + 10);
    uint32_t size = le32(b, at + 12), offset = le32(b, at + 16);
    // A ZIP64 locator is 20 bytes long and sits directly before the end record; at >= 20 keeps the
    // subtraction from wrapping.
    bool locator = at >= 20 && le32(b, at - 20) == kEnd64LocatorSig;
    if (locator || total == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return zip64();
    if (disk != 0 || cdDisk != 0 || onDisk != total) return Error("zip: archives split over several disks are not supported", ErrKind::Unsupported);
    d.count = total;
    d.size = size;
    d.offset = offset;
    // The first test must come first: it guarantees that endAt - offset doesn't wrap in the
    // second.
    if (d.offset > d.endAt || d.size > d.endAt - d.offset) return notZip("the central directory lies outside the archive");
    // Every entry takes at least one fixed header, so with 46-byte headers a 92-byte directory
    // holds at most 2. This also bounds the reserve that open makes from the count.
    if (d.count > d.size / kCentralHeaderLen) return notZip("the central directory is too small for its entries");
    return d;
  }
  return notZip("no end record");
}

}  // namespace

Result<Archive> Archive::open(std::string_view b) {
  auto dir = findDirectory(b);
  if (!dir.ok()) return dir.error();
  Archive a;
  a.bytes_ = b;
  a.entries_.reserve(dir->count);
  const uint64_t cdEnd = dir->offset + dir->size;
  uint64_t at = dir->offset;
  for (uint64_t i = 0; i < dir->count; i++) {
    if (cdEnd - at < kCentralHeaderLen || le32(b, at) != kCentralHeaderSig) return notZip("bad central directory entry");
    Entry e;
    CentralLens lens = readCentralFixed(b, at, e);
    // Tested before the name is cut out, and it keeps at from passing cdEnd, on which the
    // subtraction in the next round relies.
    if (lens.record() > cdEnd - at) return notZip("a central directory entry runs past the directory");
    e.name.assign(b.substr(at + kCentralHeaderLen, lens.name));
    // All ones in a 32-bit field means that the real value is in a ZIP64 extra field, which isn't
    // read here.
    if (e.compressedSize == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.headerOffset == 0xFFFFFFFF) return zip64();
    at += lens.record();
    a.entries_.push_back(std::move(e));
  }

  // Each entry's local header and data must lie before the central
  // directory, and no two entries, nor an entry and the directory, may share
  // bytes: overlapping entries are how small archives pose as huge ones.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(a.entries_.size() + 1);
  for (Entry& e : a.entries_) {
    uint64_t h = e.headerOffset;
    // The order matters: the signature is read only once the whole fixed header is known to lie
    // before the directory.
    if (h > dir->offset || dir->offset - h < kLocalHeaderLen || le32(b, h) != kLocalHeaderSig)
      return notZip("bad local header of " + e.name);
    // The name and extra lengths come from the local header, as its extra field may differ from
    // the directory's. A header at 0 with a 5-byte name and no extra field puts the data at 30 + 5
    // = 35.
    uint64_t data = h + kLocalHeaderLen + le16(b, h + 26) + le16(b, h + 28);
    if (data > dir->offset || e.compressedSize > dir->offset - data)
      return notZip("the data of " + e.name + " runs past its end");
    e.dataOffset = data;
    spans.emplace_back(h, data + e.compressedSize);
  }
  spans.emplace_back(dir->offset, cdEnd);
  // Once sorted by start, any overlap shows up between neighbours. Ends are exclusive: [0, 79) and
  // [79, 200) may touch, but [0, 80) and [79, 200) are refused.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); i++)
    if (spans[i].first < spans[i - 1].second) return notZip("entries overlap");
  return a;
}

// The result points into entries_, so it must not be used after the Archive is gone.
const Entry* Archive::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Status Archive::stream(const Entry& e, uint64_t cap, const Sink& sink) const {
  if (e.flags & kFlagEncrypted) return Error("zip: " + e.name + " is encrypted", ErrKind::Unsupported);
  if (e.method != kStored && e.method != kDeflated)
    return Error("zip: unsupported compression algorithm in " + e.name, ErrKind::Unsupported);
  // This tests the declared size only; streamData then holds the content to that size, so cap
  // bounds what the sink receives too.
  if (e.size > cap) return Error("zip: " + e.name + " is larger than " + std::to_string(cap) + " bytes", ErrKind::Invalid);
  // The offsets were checked by open; an Entry from elsewhere is checked again here.
  if (e.dataOffset > bytes_.size() || e.compressedSize > bytes_.size() - e.dataOffset)
    return notZip("the data of " + e.name + " runs past its end");
  return streamData(e, bytes_.substr(e.dataOffset, e.compressedSize), sink);
}

// Any method other than kStored is inflated, so callers must have ruled out unknown methods first.
Status streamData(const Entry& e, std::string_view in, const Archive::Sink& sink) {
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  auto give = [&](std::string_view piece) -> Status {
    total += piece.size();
    // Tested before the piece is passed on, so the sink never gets more than e.size bytes, however
    // far the data would inflate.
    if (total > e.size) return Error("zip: " + e.name + " is larger than the directory says", ErrKind::Invalid);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    return sink(piece);
  };

  if (e.method == kStored) {
    if (e.compressedSize != e.size) return Error("zip: " + e.name + ": stored sizes differ", ErrKind::Invalid);
    constexpr size_t kPiece = 1 << 20;
    // substr shortens the last piece: 2.5 MiB goes out as 1, 1 and 0.5 MiB. Empty input never
    // calls the sink.
    for (size_t off = 0; off < in.size(); off += kPiece) BD_TRY(give(in.substr(off, kPiece)));
  } else {
    z_stream z{};
    // Negative window bits select raw deflate data, without the zlib header and trailer, as zip
    // entries hold it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Error("zip: can't start inflating " + e.name);
    ScopeExit end([&] { inflateEnd(&z); });
    std::string buf(1 << 16, '\0');
    size_t left = in.size();
    const char* next = in.data();
    for (;;) {
      // zlib counts in uInt; hand it the input in pieces that fit.
      if (z.avail_in == 0 && left > 0) {
        size_t n = std::min<size_t>(left, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
        z.avail_in = uInt(n);
        next += n;
        left -= n;
      }
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t got = buf.size() - z.avail_out;
      // Output is passed on before rc is looked at, because the call that reports Z_STREAM_END can
      // also deliver the last bytes.
      if (got > 0) BD_TRY(give(std::string_view(buf.data(), got)));
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR means that no progress was possible; with all input handed over, the stream
      // lacks its end. If input is left, the loop refills and goes on.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0)
        return Error("zip: " + e.name + ": compressed data ends early", ErrKind::Invalid);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("zip: " + e.name + ": invalid compressed data", ErrKind::Invalid);
    }
  }
  if (total != e.size) return Error("zip: " + e.name + " is shorter than the directory says", ErrKind::Invalid);
  if (uint32_t(crc) != e.crc32) return Error("zip: checksum error in " + e.name, ErrKind::Invalid);
  return {};
}

Result<std::string> readEntry(ReaderAt& r, const Entry& e, uint64_t cap) {
  if (e.flags & kFlagEncrypted) return Error("zip: " + e.name + " is encrypted", ErrKind::Unsupported);
  if (e.method != kStored && e.method != kDeflated)
    return Error("zip: unsupported compression algorithm in " + e.name, ErrKind::Unsupported);
  // Both buffers are allocated whole here, so the compressed size is held to cap as well;
  // Archive::stream limits only the content size.
  if (e.size > cap || e.compressedSize > cap)
    return Error("zip: " + e.name + " is larger than " + std::to_string(cap) + " bytes", ErrKind::Invalid);
  if (e.dataOffset > uint64_t(r.size()) || e.compressedSize > uint64_t(r.size()) - e.dataOffset)
    return notZip("the data of " + e.name + " runs past its end");
  std::string in(e.compressedSize, '\0');
  BD_TRY(r.readFull(in.data(), in.size(), int64_t(e.dataOffset)));
  std::string out;
  out.reserve(e.size);
  BD_TRY(streamData(e, in, [&](std::string_view p) -> Status {
    out.append(p);
    return {};
  }));
  return out;
}

Result<std::string> Archive::read(const Entry& e, uint64_t cap) const {
  std::string out;
  // Reserves only within cap, so that a huge declared size allocates nothing before stream refuses
  // it.
  if (e.size <= cap) out.reserve(e.size);
  BD_TRY(stream(e, cap, [&](std::string_view p) -> Status {
    out.append(p);
    return {};
  }));
  return out;
}

Result<std::string> Archive::read(std::string_view name, uint64_t cap) const {
  const Entry* e = find(name);
  if (!e) return Error("zip: no " + std::string(name) + " in the archive", ErrKind::NotExist);
  return read(*e, cap);
}

}  // namespace brindlex::zip

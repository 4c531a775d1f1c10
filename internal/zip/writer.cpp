/*
 * Writes a zip archive strictly forwards through an output callback, without ever going back to
 * patch a header. create starts an entry, write feeds it, and endEntry, which the next create,
 * copy or close runs, completes it. offset_ follows the position in the archive, buffered bytes
 * included, and supplies the header offsets kept in dir_. close turns dir_ into the central
 * directory and adds ZIP64 records where a number outgrows its field. Once the output fails,
 * broken_ keeps that error and nothing more is sent.
 */
#include "internal/zip/writer.h"

#include <time.h>

#include <cstring>

namespace brindlex::zip {

namespace {

constexpr size_t kBuf = 64 << 10;
// In a 32-bit field this value means "see the ZIP64 data", so a size or offset equal to it already
// needs ZIP64; hence the >= tests.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
// Entries at least this large carry ZIP64 sizes in their local header: a
// little below 4 GiB, so that a deflated entry growing a little still fits.
constexpr uint64_t kZip64Hint = 0xF0000000;


// The loop variable is unsigned because, where char is signed, bytes from 0x80 up would compare as
// negative and pass for ASCII.
bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Unix 3.0, so that readers restore the mode in the external attributes.
constexpr uint16_t kMadeBy = uint16_t(kCreatorUnix) << 8 | 30;
constexpr uint32_t kFileMode = 0100644u << 16;

}  // namespace

// Leaves both at 0 for an unset time, a failed conversion or a year before 1980. Local time
// 2024-05-17 13:45:31 gives the date 44 << 9 | 5 << 5 | 17 = 22705 and the time 13 << 11 | 45 << 5
// | 15 = 28079; seconds are halved, so 31 reads back as 30.
void dosTime(std::chrono::system_clock::time_point t, uint16_t* date, uint16_t* time) {
  *date = *time = 0;
  if (t == std::chrono::system_clock::time_point{}) return;
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm{};
  if (!localtime_r(&secs, &tm)) return;
  int year = tm.tm_year + 1900;
  if (year < 1980) return;
  // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
  if (year > 2107) year = 2107;
  *date = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

Writer::Writer(Out out, uint64_t base) : out_(std::move(out)), base_(base), offset_(base) { buf_.reserve(kBuf); }

Writer::~Writer() {
  if (zInit_) deflateEnd(&z_);
}

Status Writer::send(const void* p, size_t n) {
  if (broken_) return *broken_;
  Status s = out_(p, n);
  // The bytes that did reach the output are unknown: every later offset would be wrong.
  if (!s.ok()) broken_ = s.error();
  return s;
}

Status Writer::flushBuf() {
  if (buf_.empty()) return {};
  Status s = send(buf_.data(), buf_.size());
  buf_.clear();
  return s;
}

// offset_ moves at once, even if the bytes only reach the buffer. With 60000 bytes buffered, 10000
// more would pass 65536, so the 60000 are sent first and the 10000 start a new buffer. Pieces of
// kBuf or more skip the buffer, but only after it was flushed, which keeps the order.
Status Writer::emit(const void* p, size_t n) {
  offset_ += n;
  if (buf_.size() + n <= kBuf) {
    buf_.append(static_cast<const char*>(p), n);
    return {};
  }
  BD_TRY(flushBuf());
  if (n >= kBuf) return send(p, n);
  buf_.append(static_cast<const char*>(p), n);
  return {};
}

Status Writer::create(const std::string& name, std::chrono::system_clock::time_point mod, uint16_t method,
                      std::optional<uint64_t> sizeHint, std::optional<Sum> sum) {
  if (closed_) return Error("zip: writer already closed");
  if (broken_) return *broken_;
  // The previous entry's last compressed bytes and descriptor must be out before offset_ is taken
  // as this header's position.
  BD_TRY(endEntry());
  if (name.size() > 0xFFFF) return Error("zip: entry name too long: " + name.substr(0, 64), ErrKind::Invalid);
  // The header below writes the sum's one size as both compressed and full size, which holds only
  // for stored data.
  if (sum && method != kStored) return Error("zip: only a stored entry is written with its sum first", ErrKind::Invalid);
  central c;
  c.e.name = name;
  c.e.method = method;
  c.e.creatorVersion = kMadeBy;
  c.e.flags = (sum ? 0 : kFlagDescriptor) | (ascii(name) ? 0 : kFlagUTF8);
  dosTime(mod, &c.e.modDate, &c.e.modTime);
  c.e.externalAttrs = kFileMode;
  c.e.headerOffset = offset_;
  c.sum = sum;
  // Must be settled now: the header can't be changed later, and the descriptor's width follows
  // from it. A known sum decides exactly; otherwise a hint from 0xF0000000 up chooses ZIP64, and
  // with no hint the entry is held to 32-bit sizes.
  c.zip64Local = sum ? sum->size >= kMax32 : sizeHint && *sizeHint >= kZip64Hint;
  // Stored sizes are equal; the header gives them (or, for ZIP64, its extra field does).
  uint64_t known = sum ? sum->size : 0;
  std::string h;
  put32(h, kLocalHeaderSig);
  put16(h, c.zip64Local ? 45 : 20);
  put16(h, c.e.flags);
  put16(h, method);
  put16(h, c.e.modTime);
  put16(h, c.e.modDate);
  put32(h, sum ? sum->crc : 0);  // without a sum the CRC-32 and sizes follow in the data descriptor
  put32(h, c.zip64Local ? kMax32 : uint32_t(known));
  put32(h, c.zip64Local ? kMax32 : uint32_t(known));
  put16(h, uint16_t(name.size()));
  // The extra field is 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all.
  put16(h, c.zip64Local ? 20 : 0);
  h += name;
  if (c.zip64Local) {
    put16(h, kZip64ExtraId);
    put16(h, 16);
    put64(h, known);
    put64(h, known);
  }
  BD_TRY(emit(h.data(), h.size()));
  dir_.push_back(std::move(c));
  open_ = true;
  crc_ = crc32(0, nullptr, 0);
  size_ = comp_ = 0;
  deflating_ = method == kDeflated;
  if (deflating_) {
    if (!zInit_) {
      if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error("zip: can't start deflating");
      zInit_ = true;
    } else {
      // One deflate state serves all entries; resetting it keeps its memory and settings.
      deflateReset(&z_);
    }
  } else if (method != kStored) {
    return Error("zip: unsupported method", ErrKind::Invalid);
  }
  return {};
}

// Counts only the entry's own data; headers and descriptors go straight to emit, so they stay out
// of comp_.
Status Writer::put(const void* p, size_t n) {
  comp_ += n;
  return emit(p, n);
}

Status Writer::write(const void* p, size_t n) {
  if (!open_) return Error("zip: write outside an entry");
  if (broken_) return *broken_;
  crc_ = crc32_z(crc_, static_cast<const Bytef*>(p), n);
  size_ += n;
  if (!deflating_) return put(p, n);
  char out[kBuf];
  const char* next = static_cast<const char*>(p);
  size_t left = n;
  while (left > 0) {
    size_t take = std::min<size_t>(left, 1u << 30);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
    z_.avail_in = uInt(take);
    // A completely filled out may mean that deflate holds more output, so the loop ends only when
    // the input is used up and some room was left.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      deflate(&z_, Z_NO_FLUSH);
      size_t got = sizeof out - z_.avail_out;
      if (got) BD_TRY(put(out, got));
    } while (z_.avail_in > 0 || z_.avail_out == 0);
    next += take;
    left -= take;
  }
  return {};
}

// Does nothing without an open entry, so callers needn't ask first.
Status Writer::endEntry() {
  if (!open_) return {};
  open_ = false;
  if (deflating_) {
    char out[kBuf];
    int rc;
    do {
      z_.next_in = nullptr;
      z_.avail_in = 0;
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      rc = deflate(&z_, Z_FINISH);
      size_t got = sizeof out - z_.avail_out;
      // With Z_FINISH, deflate returns Z_OK while it needs more room and Z_STREAM_END once
      // everything is out.
      if (got) BD_TRY(put(out, got));
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    if (rc != Z_STREAM_END) return Error("zip: deflating failed");
  }
  central& c = dir_.back();
  c.e.crc32 = uint32_t(crc_);
  c.e.size = size_;
  c.e.compressedSize = comp_;
  if (!c.zip64Local && (size_ >= kMax32 || comp_ >= kMax32))
    return Error("zip: " + c.e.name + " grew past 4 GiB while being written", ErrKind::Invalid);
  if (c.sum) {
    if (c.sum->size != size_ || c.sum->crc != c.e.crc32) {
      // Its header promises other bytes: the directory leaves it out.
      std::string name = c.e.name;
      // c refers to the element removed here, which is why its name was copied first.
      dir_.pop_back();
      return Error("zip: " + name + " changed while it was being added");
    }
    return {};
  }
  // Compressed size comes before full size. Both are 8 bytes wide only if the local header had the
  // ZIP64 field, since that is how a reader knows the width.
  std::string d;
  put32(d, kDescriptorSig);
  put32(d, c.e.crc32);
  if (c.zip64Local) {
    put64(d, comp_);
    put64(d, size_);
  } else {
    put32(d, uint32_t(comp_));
    put32(d, uint32_t(size_));
  }
  return emit(d.data(), d.size());
}

// Bytes already written stay in the output and offset_ still counts them; the entry is only left
// out of the directory.
void Writer::drop() {
  if (!open_) return;
  open_ = false;
  dir_.pop_back();
}

Status Writer::copy(const Entry& e, const Feed& raw) {
  if (closed_) return Error("zip: writer already closed");
  BD_TRY(endEntry());
  central c;
  c.e = e;
  c.e.headerOffset = offset_;
  // The feed below sends directly, past the buffer, so buffered bytes must go out first to keep
  // the order.
  BD_TRY(flushBuf());
  uint64_t before = offset_;
  BD_TRY(raw([&](const void* p, size_t n) -> Status {
    offset_ += n;
    return send(p, n);
  }));
  // The record is copied unchanged and only its offset is new. A header at 100 with recordEnd 250
  // must deliver 150 bytes; a recordEnd of 0 turns the test off.
  uint64_t want = e.recordEnd ? e.recordEnd - e.headerOffset : 0;
  if (want && offset_ - before != want) return Error("zip: copy of " + e.name + " has the wrong length");
  dir_.push_back(std::move(c));
  return {};
}

Status Writer::close() {
  if (closed_) return Error("zip: writer already closed");
  if (broken_) return *broken_;
  BD_TRY(endEntry());
  // Set before the directory is written, so a close that fails partway can't be run again and
  // write a second one.
  closed_ = true;
  const uint64_t cdOffset = offset_;
  std::string r;
  for (const central& c : dir_) {
    r.clear();
    const Entry& e = c.e;
    bool bigSize = e.size >= kMax32, bigComp = e.compressedSize >= kMax32, bigOff = e.headerOffset >= kMax32;
    std::string extra;
    // Only the values that don't fit go into the extra field, in this fixed order. A stored 5 GiB
    // entry at offset 100 gets two 8-byte values, so a length of 16.
    if (bigSize || bigComp || bigOff) {
      std::string f;
      if (bigSize) put64(f, e.size);
      if (bigComp) put64(f, e.compressedSize);
      if (bigOff) put64(f, e.headerOffset);
      put16(extra, kZip64ExtraId);
      put16(extra, uint16_t(f.size()));
      extra += f;
    }
    bool z64 = !extra.empty() || c.zip64Local;
    put32(r, kCentralHeaderSig);
    put16(r, e.creatorVersion ? e.creatorVersion : kMadeBy);
    put16(r, z64 ? 45 : 20);
    put16(r, e.flags);
    put16(r, e.method);
    put16(r, e.modTime);
    put16(r, e.modDate);
    put32(r, e.crc32);
    put32(r, bigComp ? kMax32 : uint32_t(e.compressedSize));
    put32(r, bigSize ? kMax32 : uint32_t(e.size));
    put16(r, uint16_t(e.name.size()));
    put16(r, uint16_t(extra.size()));
    put16(r, 0);  // comment
    put16(r, 0);  // disk
    put16(r, 0);  // internal attributes
    put32(r, e.externalAttrs);
    put32(r, bigOff ? kMax32 : uint32_t(e.headerOffset));
    r += e.name;
    r += extra;
    BD_TRY(emit(r.data(), r.size()));
  }
  const uint64_t cdSize = offset_ - cdOffset;
  const uint64_t count = dir_.size();
  // 0xFFFF is itself the marker in the 16-bit count, so 65535 entries already need ZIP64.
  bool z64 = count >= 0xFFFF || cdSize >= kMax32 || cdOffset >= kMax32;
  r.clear();
  if (z64) {
    uint64_t recAt = offset_;
    put32(r, kEnd64RecordSig);
    // The length leaves out the signature and this field itself, 4 + 8 = 12 bytes.
    put64(r, kEnd64RecordLen - 12);
    put16(r, kMadeBy);
    put16(r, 45);
    put32(r, 0);
    put32(r, 0);
    put64(r, count);
    put64(r, count);
    put64(r, cdSize);
    put64(r, cdOffset);
    put32(r, kEnd64LocatorSig);
    put32(r, 0);
    put64(r, recAt);
    put32(r, 1);
  }
  put32(r, kEndRecordSig);
  put16(r, 0);
  put16(r, 0);
  put16(r, count >= 0xFFFF ? 0xFFFF : uint16_t(count));
  put16(r, count >= 0xFFFF ? 0xFFFF : uint16_t(count));
  put32(r, cdSize >= kMax32 ? kMax32 : uint32_t(cdSize));
  put32(r, cdOffset >= kMax32 ? kMax32 : uint32_t(cdOffset));
  put16(r, 0);
  BD_TRY(emit(r.data(), r.size()));
  return flushBuf();
}

}  // namespace brindlex::zip

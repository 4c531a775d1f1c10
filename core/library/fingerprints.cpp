/*
 * Computes two quick SHA-256 fingerprints of a file from a few small reads, and converts a file's
 * facts to and from JSON. The head fingerprint covers the start of the file plus the start of its
 * image data, which is located by format: JPEG segments, TIFF directories or BMFF boxes. The
 * sample fingerprint needs no knowledge of the format. Both hash the file size first, and
 * quickFacts and the fingerprint hook use the same two functions, so their results agree. Changing
 * a constant or the order of hashing makes stored fingerprints stop matching new ones.
 */
#include "core/library/fingerprints.h"

#include <algorithm>
#include <set>

#include "core/media/bmff.h"
#include "core/media/tiff.h"
#include "internal/base/crypto.h"
#include "internal/base/fingerprint_hook.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr int64_t kHeadBytes = 65536;
constexpr int64_t kDataBytes = 4096;
constexpr int64_t kSample = 4096;
// Bounds the directory walk: tiffDataStart reads this much of the file, and directories beyond it
// are not found.
constexpr int64_t kTIFFHead = 262144;

// Up to n bytes at off; a short or failed read gives what came before.
std::string readSome(ReaderAt& r, int64_t off, int64_t n) {
  if (n <= 0 || off < 0) return {};
  std::string out(size_t(n), '\0');
  size_t done = 0;
  while (done < out.size()) {
    auto got = r.readAt(out.data() + done, out.size() - done, off + int64_t(done));
    if (!got.ok() || *got == 0) break;
    done += *got;
  }
  out.resize(done);
  return out;
}

// Feeds the size as eight bytes, lowest first, whatever the machine's byte order: 70000 becomes 70
// 11 01 and five zero bytes in hex.
void hashSize(Sha256& h, int64_t size) {
  unsigned char le[8];
  uint64_t v = uint64_t(size);
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(le, 8);
}

std::string finishHex(Sha256& h) {
  Sha256Digest d = h.finish();
  return hexEncode(d.data(), d.size());
}

unsigned be16(const std::string& b, size_t i) {
  return unsigned(static_cast<unsigned char>(b[i])) << 8 | static_cast<unsigned char>(b[i + 1]);
}

// Every value of an entry as integers (SHORT 2 bytes, anything else 4), at
// most 4096; nothing when they do not lie wholly inside the block.
std::vector<uint32_t> allOf(const tiffReader& t, const ifdEntry& e) {
  size_t width = e.Type == 3 ? 2 : 4;
  size_t n = std::min<size_t>(e.Count, 4096);
  size_t total = n * width;
  const unsigned char* p = e.Value.data();
  // Up to four bytes sit in the entry itself; more are stored elsewhere in the block. Two SHORTs
  // fit, three (6 bytes) don't.
  if (total > 4) {
    size_t off = t.valueOffset(e);
    // off is checked first so that the subtraction can't wrap around.
    if (off > t.b.size() || total > t.b.size() - off) return {};
    p = reinterpret_cast<const unsigned char*>(t.b.data()) + off;
  }
  std::vector<uint32_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(width == 2 ? t.u16(p + 2 * i) : t.u32(p + 4 * i));
  return out;
}

// Gives 0 both for a missing entry and for one without readable values; found tells only whether
// the entry exists.
uint32_t firstOf(const tiffReader& t, const std::vector<ifdEntry>& entries, uint16_t tag, bool* found = nullptr) {
  const ifdEntry* e = findTag(entries, tag);
  if (found) *found = e != nullptr;
  if (!e) return 0;
  auto v = allOf(t, *e);
  return v.empty() ? 0 : v[0];
}

// Searches the directories for the largest image and keeps the file offset of its data in best, or
// -1 if none qualifies.
struct tiffWalk {
  const tiffReader& t;
  int64_t size;
  std::set<uint32_t> visited;
  int64_t best = -1;
  uint64_t bestArea = 0;

  void chain(uint32_t off, int depth) {
    while (off != 0) {
      // visited is shared by the whole walk, so directories that point at each other end it, and
      // 64 is the limit for all chains together.
      if (depth > 3 || visited.size() >= 64 || !visited.insert(off).second) return;
      auto ifd = t.readIFD(off);
      if (!ifd.ok()) return;
      const auto& es = ifd->entries;
      uint64_t w = firstOf(t, es, 256), h = firstOf(t, es, 257);
      int64_t start = -1;
      const ifdEntry* data = findTag(es, 273);
      if (!data) data = findTag(es, 324);
      if (data) {
        auto v = allOf(t, *data);
        if (!v.empty()) start = v[0];
      }
      // Strictly larger, so the first of two equal images wins, and one without a width or height
      // (area 0) never does.
      if (start > 0 && start < size && w * h > bestArea) {
        best = start;
        bestArea = w * h;
      }
      if (const ifdEntry* sub = findTag(es, 330))
        for (uint32_t s : allOf(t, *sub)) chain(s, depth + 1);
      off = ifd->next;
    }
  }
};

}  // namespace

Json factsJson(const fileFacts& f) {
  Json j = Json::object();
  j["size"] = f.size;
  j["mtime"] = f.mtime;
  // Empty texts and zero dimensions are left out; size and mtime are always written.
  if (!f.headsha256.empty()) j["headsha256"] = f.headsha256;
  if (!f.samplesha256.empty()) j["3samplesha256"] = f.samplesha256;
  if (!f.sha256.empty()) j["sha256"] = f.sha256;
  if (!f.taken.empty()) j["taken"] = f.taken;
  if (!f.camera.empty()) j["camera"] = f.camera;
  if (f.w != 0) j["w"] = f.w;
  if (f.h != 0) j["h"] = f.h;
  return j;
}

std::optional<fileFacts> factsFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  fileFacts f;
  JsonReader r(j);
  r.i64("size", &f.size)
      .i64("mtime", &f.mtime)
      .str("headsha256", &f.headsha256)
      .str("3samplesha256", &f.samplesha256)
      .str("sha256", &f.sha256)
      .str("taken", &f.taken)
      .str("camera", &f.camera)
      .integer("w", &f.w)
      .integer("h", &f.h);
  // One field the reader rejects discards the whole entry, not just that field.
  if (!r.ok()) return std::nullopt;
  return f;
}

// Steps from segment to segment, starting after the two-byte start marker, and returns the
// position just past the scan header, or -1. The result may lie beyond size; headHash allows for
// that.
int64_t jpegScanStart(ReaderAt& r, int64_t size) {
  int64_t pos = 2;
  for (int step = 0; step < 256 && pos + 4 <= size; ++step) {
    std::string b = readSome(r, pos, 4);
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF) break;
    unsigned char m = static_cast<unsigned char>(b[1]);
    // A marker may be preceded by extra FF bytes, so move on by one and look again.
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    if (m == 0xD9) break;
    unsigned len = be16(b, 2);
    if (len < 2) break;
    // The length counts its own two bytes but not the marker: length 16 at position 2 leads to 20.
    pos += int64_t(len) + 2;
    if (m == 0xDA) return pos;
  }
  return -1;
}

int64_t tiffDataStart(ReaderAt& r, int64_t size) {
  std::string head = readSome(r, 0, std::min(size, kTIFFHead));
  auto t = newTIFFReader(head);
  if (!t.ok()) return -1;
  tiffWalk w{*t, size, {}, -1, 0};
  w.chain(t->firstIFD(), 0);
  return w.best;
}

int64_t imageDataOffset(ReaderAt& r, int64_t size) {
  std::string b = readSome(r, 0, std::min<int64_t>(size, 16));
  if (b.size() < 2) return -1;
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (at(0) == 0xFF && at(1) == 0xD8) return jpegScanStart(r, size);
  if (b.size() < 4) return -1;
  // The explicit length 4 is needed because the signatures contain a zero byte.
  if (b.compare(0, 4, "II*\0", 4) == 0 || b.compare(0, 4, "MM\0*", 4) == 0) return tiffDataStart(r, size);
  if (b.size() < 8 || b.compare(4, 4, "ftyp") != 0) return -1;
  for (const bmffBox& box : bmffBoxes(r, 0, size))
    if (box.Type == "mdat") return box.Body;
  return -1;
}

std::string headHash(ReaderAt& r, int64_t size) {
  int64_t data = imageDataOffset(r, size);
  int64_t end = kHeadBytes;
  // Image data that starts within the head's last 4096 bytes stretches the head to cover 4096
  // bytes of it: a start at 63000 gives an end of 67096. An earlier start is covered already.
  if (data > kHeadBytes - kDataBytes && data < kHeadBytes) end = data + kDataBytes;
  Sha256 h;
  hashSize(h, size);
  h.update(readSome(r, 0, std::min(size, end)));
  // Data that starts past the head, say at 100000, adds a separate piece, cut short at the end of
  // the file.
  if (data >= kHeadBytes && data < size) h.update(readSome(r, data, std::min(kDataBytes, size - data)));
  return finishHex(h);
}

std::string sampleHash(ReaderAt& r, int64_t size) {
  Sha256 h;
  hashSize(h, size);
  // Above 12288 bytes the three samples can't overlap; for 20000 they start at 0, 7952 and 15904.
  // Smaller files are hashed whole.
  if (size > 3 * kSample) {
    h.update(readSome(r, 0, kSample));
    h.update(readSome(r, size / 2 - kSample / 2, kSample));
    h.update(readSome(r, size - kSample, kSample));
  } else {
    h.update(readSome(r, 0, size));
  }
  return finishHex(h);
}

Result<fileFacts> quickFacts(const std::string& path) {
  auto f = vfs::Open(path);
  if (!f.ok()) return f.error();
  vfs::File& file = **f;
  ScopeExit closeIt([&] { (void)file.Close(); });
  // Asked of the open file, so the size and time belong to the bytes hashed below even if path is
  // replaced meanwhile.
  auto st = file.Stat();
  if (!st.ok()) return st.error();
  fileFacts out;
  out.size = st->size;
  out.mtime = st->modTimeNs;
  out.headsha256 = headHash(file, out.size);
  out.samplesha256 = sampleHash(file, out.size);
  return out;
}

void installFingerprintHook() {
  setFingerprintHook([](ReaderAt& r, int64_t size) { return std::make_pair(headHash(r, size), sampleHash(r, size)); });
}

}  // namespace brindlex

/*
 * Tests the reader on archives assembled byte by byte and on archives written by the zip program.
 * build makes a well-formed archive and notes where each record starts, so that a case can
 * overwrite chosen fields and name the error it expects. The bytes then go through Exact, which
 * holds them in a block with no slack, and readAll, which opens the archive and reads its entries.
 * The last test needs sh and zip on the machine and works in a temporary folder.
 */
#include "internal/zip/reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex::zip {
namespace {

// The archive in a heap block of exactly its size, so that a read past its
// end is a fault the sanitizer build reports.
class Exact {
 public:
  // Copies the bytes, so the view doesn't depend on s. An empty string still gets a one-byte
  // block, but the view's length stays 0.
  explicit Exact(const std::string& s) : n_(s.size()), p_(new char[s.size() ? s.size() : 1]) {
    std::memcpy(p_.get(), s.data(), s.size());
  }
  std::string_view view() const { return {p_.get(), n_}; }

 private:
  size_t n_;
  std::unique_ptr<char[]> p_;
};

// Low byte first, as zip stores its numbers: 0x0304 is written as 04 03.
void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v));
  put16(s, uint16_t(v >> 16));
}
// Overwrites four bytes in place, which must already exist. The archive's length doesn't change,
// so the offsets noted in Built stay right.
void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = char(v >> (8 * i));
}
void set16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}

std::string rawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for this stream's settings, so the single Z_FINISH call
  // below has room to complete.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really produced; the length of this string
  // becomes the compressed size in the headers.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An archive written byte by byte, with the offsets of its records so that
// a case can spoil one field.
struct Built {
  std::string bytes;
  // One offset per part, in the order the parts were given to build.
  std::vector<size_t> local, central;
  size_t end = 0;
};

// data is the content before compression, even when method is kDeflated; build does the packing.
struct Part {
  std::string name, data;
  uint16_t method = kStored;
};

// Works in two passes, local records first and then the directory, because a directory entry needs
// its local header's offset and its packed size.
Built build(const std::vector<Part>& parts) {
  Built b;
  std::vector<std::string> packed;
  for (const Part& p : parts) {
    std::string body = p.method == kDeflated ? rawDeflate(p.data) : p.data;
    // The CRC-32 covers the uncompressed content, for deflated parts too, which is what the reader
    // compares after inflating.
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), uInt(p.data.size())));
    b.local.push_back(b.bytes.size());
    std::string& s = b.bytes;
    put32(s, kLocalHeaderSig);
    put16(s, 20), put16(s, 0), put16(s, p.method), put16(s, 0), put16(s, 0);
    put32(s, crc), put32(s, uint32_t(body.size())), put32(s, uint32_t(p.data.size()));
    put16(s, uint16_t(p.name.size())), put16(s, 0);
    s += p.name;
    s += body;
    packed.push_back(body);
  }
  size_t cd = b.bytes.size();
  for (size_t i = 0; i < parts.size(); i++) {
    const Part& p = parts[i];
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), uInt(p.data.size())));
    b.central.push_back(b.bytes.size());
    std::string& s = b.bytes;
    // Offsets in this record that the cases patch: flags 8, method 10, CRC-32 16, compressed size
    // 20, size 24, name length 28, local header offset 42.
    put32(s, kCentralHeaderSig);
    put16(s, uint16_t(kCreatorUnix << 8 | 20)), put16(s, 20), put16(s, 0), put16(s, p.method), put16(s, 0), put16(s, 0);
    put32(s, crc), put32(s, uint32_t(packed[i].size())), put32(s, uint32_t(p.data.size()));
    put16(s, uint16_t(p.name.size())), put16(s, 0), put16(s, 0), put16(s, 0), put16(s, 0);
    // The Unix mode sits in the upper 16 bits of the external attributes; 0100644 is a regular
    // file with rw-r--r--.
    put32(s, 0100644u << 16), put32(s, uint32_t(b.local[i]));
    s += p.name;
  }
  b.end = b.bytes.size();
  std::string& s = b.bytes;
  // Offsets in the end record that the tests patch: disk number 4, the two entry counts 8 and 10,
  // directory size 12, directory offset 16, comment length 20.
  put32(s, kEndRecordSig);
  put16(s, 0), put16(s, 0), put16(s, uint16_t(parts.size())), put16(s, uint16_t(parts.size()));
  put32(s, uint32_t(b.end - cd)), put32(s, uint32_t(cd));
  put16(s, 0);
  return b;
}

// Reads every entry of the archive, as a caller would; the first error.
Status readAll(std::string_view bytes, uint64_t cap, std::vector<std::string>* got = nullptr) {
  // Errors from open and from read come back the same way, so a case needn't say at which stage
  // its damage is noticed. Contents read before an error stay in got.
  auto a = Archive::open(bytes);
  if (!a.ok()) return a.error();
  for (const Entry& e : a->entries()) {
    auto r = a->read(e, cap);
    if (!r.ok()) return r.error();
    if (got) got->push_back(*r);
  }
  return {};
}

const std::string kText = "the quick brown fox jumps over the lazy dog\n";

TEST(ZipReader, ArchivesWrittenByteByByte) {
  // 5000 lines of 44 bytes make 220000 bytes, more than the reader's 64 KiB output buffer, so
  // inflating takes several rounds.
  std::string big;
  for (int i = 0; i < 5000; i++) big += kText;
  std::vector<Part> two = {{"a.txt", kText, kStored}, {"dir/b.txt", big, kDeflated}};
  struct Case {
    const char* what;
    std::function<void(Built&)> spoil;
    uint64_t cap;
    const char* error;  // empty: reads back
  };
  // CRC-32 and sizes are spoiled in the directory, because the reader takes them from there and
  // not from the local header. Some cases must change two fields to reach the intended test: were
  // only one of the two entry counts set to 9, the archive would be refused as split over disks.
  // With both at 9, the 106-byte directory has room for only 106 / 46 = 2 entries.
  const Case cases[] = {
      {"intact", [](Built&) {}, 1 << 20, ""},
      {"wrong CRC of a stored entry", [](Built& b) { set32(b.bytes, b.central[0] + 16, 0xDEADBEEF); }, 1 << 20,
       "checksum error in a.txt"},
      {"wrong CRC of a deflated entry", [](Built& b) { set32(b.bytes, b.central[1] + 16, 1); }, 1 << 20,
       "checksum error in dir/b.txt"},
      {"local header offset past the end", [](Built& b) { set32(b.bytes, b.central[0] + 42, 0x7FFFFFF0); }, 1 << 20,
       "bad local header of a.txt"},
      {"compressed size past the end", [](Built& b) { set32(b.bytes, b.central[1] + 20, 0x7FFFFFF0); }, 1 << 20,
       "runs past its end"},
      {"size past the end", [](Built& b) { set32(b.bytes, b.central[0] + 20, 0x10000), set32(b.bytes, b.central[0] + 24, 0x10000); },
       1 << 20, "runs past its end"},
      {"declared size smaller than the content", [](Built& b) { set32(b.bytes, b.central[1] + 24, 100); }, 1 << 20,
       "larger than the directory says"},
      {"declared size larger than the content", [](Built& b) { set32(b.bytes, b.central[1] + 24, uint32_t(5000 * kText.size() + 1)); },
       1 << 20, "shorter than the directory says"},
      {"directory offset past the end", [](Built& b) { set32(b.bytes, b.end + 16, 0x7FFFFFF0); }, 1 << 20,
       "outside the archive"},
      {"directory size past the end", [](Built& b) { set32(b.bytes, b.end + 12, 0x7FFFFFF0); }, 1 << 20,
       "outside the archive"},
      {"more entries than the directory holds", [](Built& b) { set16(b.bytes, b.end + 8, 9), set16(b.bytes, b.end + 10, 9); },
       1 << 20, "too small for its entries"},
      {"a name running past the directory", [](Built& b) { set16(b.bytes, b.central[1] + 28, 400); }, 1 << 20,
       "runs past the directory"},
      {"two entries sharing one local header", [](Built& b) { set32(b.bytes, b.central[1] + 42, 0); }, 1 << 20,
       "entries overlap"},
      {"an entry inside the central directory", [](Built& b) {
         // A local header copied into the directory's comment field area is
         // still inside the directory's stretch.
         set32(b.bytes, b.central[1] + 42, uint32_t(b.central[0]));
       },
       1 << 20, "bad local header"},
      {"an entry's data overlapping the next one", [](Built& b) {
         // The first record is 30 + 5 + 44 = 79 bytes long. With 79 as its data size, the data
         // runs from 35 to 114, past the second header at 79 but still before the directory, so
         // only the overlap test can refuse it.
         uint32_t grow = uint32_t(b.local[1] - b.local[0]);
         set32(b.bytes, b.central[0] + 20, grow), set32(b.bytes, b.central[0] + 24, grow);
       },
       1 << 20, "entries overlap"},
      {"corrupt deflate data", [](Built& b) {
         // The 9 is the length of "dir/b.txt", so the flipped bytes are the first eight of the
         // compressed data. The case expects only the entry's name, as which test catches the
         // damage depends on those bytes.
         for (size_t i = 0; i < 8; i++) b.bytes[b.local[1] + kLocalHeaderLen + 9 + i] ^= 0x5A;
       },
       1 << 20, "dir/b.txt"},
      {"unknown method", [](Built& b) { set16(b.bytes, b.central[0] + 10, 12); }, 1 << 20, "unsupported compression"},
      {"encrypted", [](Built& b) { set16(b.bytes, b.central[0] + 8, 1); }, 1 << 20, "is encrypted"},
      {"entry over the size cap", [](Built&) {}, 1000, "dir/b.txt is larger than 1000 bytes"},
      {"split over disks", [](Built& b) { set16(b.bytes, b.end + 4, 1); }, 1 << 20, "several disks"},
      {"ZIP64 marker", [](Built& b) { set32(b.bytes, b.end + 16, 0xFFFFFFFF); }, 1 << 20, "ZIP64"},
      {"no end record", [](Built& b) { b.bytes[b.end] = 'X'; }, 1 << 20, "no end record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh archive, so that its damage doesn't reach the next one.
    Built b = build(two);
    c.spoil(b);
    Exact x(b.bytes);
    std::vector<std::string> got;
    Status s = readAll(x.view(), c.cap, &got);
    if (!*c.error) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0], kText);
      EXPECT_EQ(got[1], big);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
      // rfind limited to position 0 matches only at the very start: each error must carry the
      // "zip: " prefix.
      EXPECT_EQ(s.error().message().rfind("zip: ", 0), 0u) << s.error().message();
    }
  }
}

// Every cut of an archive fails cleanly (and, in the sanitizer build, reads
// nothing outside what is left).
TEST(ZipReader, TruncatedArchivesFail) {
  std::string big;
  for (int i = 0; i < 300; i++) big += kText;
  Built b = build({{"a.txt", kText, kStored}, {"b.txt", big, kDeflated}});
  // The end record comes last and has no comment here, so even a cut of one byte leaves it
  // incomplete.
  for (size_t n = 0; n < b.bytes.size(); n++) {
    Exact x(b.bytes.substr(0, n));
    EXPECT_FALSE(readAll(x.view(), 1 << 20).ok()) << n;
  }
  // A comment holding the end record's signature, not followed by a record that fits, is passed over.
  std::string comment = std::string("PK\x05\x06", 4) + std::string(30, 'x');
  std::string withComment = b.bytes;
  // The comment is 4 + 30 = 34 bytes long. Taken as a record, its signature would have the comment
  // length 'xx', 0x7878 or 30840, which reaches past the end of the archive, so the search moves
  // on to the real record.
  set16(withComment, b.end + 20, uint16_t(comment.size()));
  withComment += comment;
  Exact x(withComment);
  EXPECT_TRUE(readAll(x.view(), 1 << 20).ok());
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X's, so it needs a string of its own that may be
    // changed.
    std::string t = (std::filesystem::temp_directory_path() / "zipreader-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  // Runs also when a failed ASSERT returns early from the test, so the folder doesn't stay behind.
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

void spitFile(const std::string& p, const std::string& data, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the mode changes.
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
}

// Archives that Info-ZIP's zip writes, stored and deflated, read back as the files they hold.
TEST(ZipReader, ArchivesFromZip) {
  TempFolder t;
  std::string src = t.path + "/src";
  std::string big;
  // The leading number makes the lines differ, so that deflate has real work on about 1 MB of
  // text.
  for (int i = 0; i < 20000; i++) big += std::to_string(i * 7919) + kText;
  spitFile(src + "/run.sh", "#!/bin/sh\necho hi\n", 0755);
  spitFile(src + "/docs/big.txt", big, 0644);
  spitFile(src + "/empty", "", 0644);
  for (const char* level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    std::string out = t.path + "/a" + level + ".zip";
    // The folder and the output path are passed as $1 and $2, so the shell doesn't split or
    // interpret them. Zipping "." from inside src makes the names relative to it.
    auto r = runProgram({"sh", "-c", "cd \"$1\" && zip -q -X -r " + std::string(level) + " \"$2\" .", "sh", src, out},
                        std::chrono::seconds(60));
    ASSERT_TRUE(r.ok() && r->exitCode == 0) << (r.ok() ? r->err : r.error().message());
    auto bytes = readFile(out);
    ASSERT_TRUE(bytes.ok());
    Exact x(*bytes);
    auto a = Archive::open(x.view());
    ASSERT_TRUE(a.ok()) << a.error().message();
    // zip stores a folder as an entry of its own, with a slash at the end of its name.
    ASSERT_NE(a->find("docs/"), nullptr);
    EXPECT_TRUE(a->find("docs/")->isDir());
    const Entry* run = a->find("run.sh");
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->executable());
    EXPECT_EQ(*a->read("run.sh", 100), "#!/bin/sh\necho hi\n");
    const Entry* bigE = a->find("docs/big.txt");
    ASSERT_NE(bigE, nullptr);
    EXPECT_FALSE(bigE->executable());
    EXPECT_EQ(bigE->method, std::string(level) == "-0" ? kStored : kDeflated);
    // The cap is inclusive: exactly the entry's size is enough, one byte less is refused.
    EXPECT_EQ(*a->read(*bigE, big.size()), big);
    EXPECT_FALSE(a->read(*bigE, big.size() - 1).ok());
    EXPECT_EQ(*a->read("empty", 0), "");
    // Names must match whole; the beginning of a stored name finds nothing.
    EXPECT_EQ(a->find("docs/big"), nullptr);
    EXPECT_FALSE(a->read("nope", 10).ok());
  }
}

}  // namespace
}  // namespace brindlex::zip

/*
 * Builds archives with Writer in temporary directories and reads them back two ways: with outside
 * tools (unzip, zipinfo, funzip, Python's zipfile) and with the project's own Archive and
 * readDirectory. Bytes go from Writer through an output function to a stdio file or a bare
 * descriptor, and the readers then open the finished file by path. The writer therefore has to be
 * closed and its file flushed before a check starts, which the inner blocks arrange by ending
 * first.
 */
#include "internal/zip/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/runner.h"
#include "internal/zip/directory.h"
#include "internal/zip/reader.h"

namespace brindlex::zip {
namespace {

struct Tmp {
  std::string path;
  Tmp() {
    // mkdtemp replaces the X's in place, so t has to be a writable array; path keeps a copy.
    char t[] = "/tmp/zipw-XXXXXX";
    path = mkdtemp(t);
  }
  ~Tmp() { std::filesystem::remove_all(path); }
};

// A writer whose bytes go to a local file.
struct FileOut {
  FILE* f;
  explicit FileOut(const std::string& p) : f(fopen(p.c_str(), "wb")) {}
  ~FileOut() {
    if (f) fclose(f);
  }
  // The function holds a pointer to this FileOut, which has to outlive the Writer using it; the
  // tests declare f before w for that.
  Writer::Out out() {
    return [this](const void* p, size_t n) -> Status {
      if (fwrite(p, 1, n, f) != n) return Error("short write");
      return {};
    };
  }
};

// Gives an empty string on exit code 0 and otherwise the reason, so a comparison with "" prints
// the tool's own message.
std::string tool(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::minutes(5));
  if (!r.ok()) return "could not run " + argv[0] + ": " + r.error().message();
  if (r->exitCode != 0) return argv[0] + " failed: " + r->out.substr(0, 2000) + r->err.substr(0, 2000);
  return "";
}

// Every check the outside readers make: unzip's test, zipinfo's listing and
// python's zipfile reading each entry through its CRC.
void acceptedByReaders(const std::string& zip) {
  EXPECT_EQ(tool({"unzip", "-tqq", zip}), "");
  EXPECT_EQ(tool({"sh", "-c", "zipinfo -v \"$1\" >/dev/null", "sh", zip}), "");
  EXPECT_EQ(tool({"python3", "-c",
                  "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nbad = z.testzip()\nassert bad is None, bad\n",
                  zip}),
            "");
}

// Gives the script's output, or a text that matches no expected listing, so the failed comparison
// shows Python's error.
std::string python(const std::string& script, const std::string& zip) {
  auto r = runProgram({"python3", "-c", script, zip}, std::chrono::minutes(2));
  if (!r.ok() || r->exitCode != 0) return "python failed: " + (r.ok() ? r->err : r.error().message());
  return r->out;
}

// 14 November 2023, 22:13 UTC. DOS dates are in local time, and this is far enough from New Year
// to give 2023 in every time zone, as the listings expect.
const auto kMod = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// crc32 with a null buffer gives the starting value. An empty string comes out as size 0 and CRC
// 0.
Writer::Sum sumOf(std::string_view b) {
  return {b.size(), uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.data()), b.size()))};
}

// Stored entries carry their sum in the local header; one whose bytes
// don't match it fails and stays out of the directory.
TEST(ZipWriter, StoredEntriesWithTheirSumFirst) {
  struct Case {
    const char* what;
    std::string bytes;
    Writer::Sum sum;
    bool ok;
  };
  // picture has 7 bytes where 13 were announced, so its size gives it away; pictureXbytes has the
  // right 13, and the CRC-32 alone can tell.
  const std::vector<Case> cases = {
      {"matching", "picture bytes", sumOf("picture bytes"), true},
      {"empty", "", sumOf(""), true},
      {"shorter than said", "picture", sumOf("picture bytes"), false},
      {"other bytes", "pictureXbytes", sumOf("picture bytes"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tmp t;
    std::string zip = t.path + "/s.zip";
    {
      FileOut f(zip);
      Writer w(f.out());
      // A good entry in front leaves the failing cases something to list, and gives funzip, which
      // reads the first entry, the same content each time.
      ASSERT_TRUE(w.create("before.jpg", kMod, kStored, std::nullopt, sumOf("b")).ok());
      ASSERT_TRUE(w.write("b", 1).ok());
      ASSERT_TRUE(w.create("it.jpg", kMod, kStored, std::nullopt, c.sum).ok());
      ASSERT_TRUE(w.write(c.bytes.data(), c.bytes.size()).ok());
      EXPECT_EQ(w.finishEntry().ok(), c.ok);
      // A mismatch costs the entry but not the writer: close still has to produce a valid archive
      // around the bytes left in the stream.
      ASSERT_TRUE(w.close().ok());
    }
    acceptedByReaders(zip);
    EXPECT_EQ(python("import sys, zipfile\nprint(' '.join(i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()))\n", zip),
              c.ok ? "before.jpg it.jpg\n" : "before.jpg\n");
    // The stream from the front gives the first entry's bytes, as a pipe would.
    EXPECT_EQ(tool({"sh", "-c", "[ \"$(funzip < \"$1\")\" = b ]", "sh", zip}), "");
  }
  // This output accepts everything, so the refusal comes from create itself: a sum up front goes
  // with stored entries, not deflated ones.
  Writer w([](const void*, size_t) { return Status(); });
  EXPECT_FALSE(w.create("a.txt", kMod, kDeflated, std::nullopt, sumOf("a")).ok());
}

TEST(ZipWriter, ArchivesThatReadersAccept) {
  Tmp t;
  std::string text;
  for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i) + " of a sidecar\n";
  std::string picture(300000, '\0');
  for (size_t i = 0; i < picture.size(); i++) picture[i] = char((i * 2654435761u) >> 13);

  std::string zip = t.path + "/a.zip";
  {
    FileOut f(zip);
    Writer w(f.out());
    ASSERT_TRUE(w.create("IMG_1.xmp", kMod, kDeflated).ok());
    ASSERT_TRUE(w.write(text.data(), text.size()).ok());
    ASSERT_TRUE(w.create("2024/IMG_1.jpg", kMod, kStored, std::nullopt, sumOf(picture)).ok());
    ASSERT_TRUE(w.write(picture.data(), 1000).ok());
    // Size and CRC-32 have to add up across calls: 1000 and 299000 bytes against the sum of all
    // 300000.
    ASSERT_TRUE(w.write(picture.data() + 1000, picture.size() - 1000).ok());
    // No write follows, and {} is the zero time. Python shows a zero DOS date as year 1980, which
    // the script below prints as 0.
    ASSERT_TRUE(w.create("empty.txt", {}, kDeflated).ok());
    ASSERT_TRUE(w.create("Zoë café.jpg", kMod, kStored, std::nullopt, sumOf("x")).ok());
    ASSERT_TRUE(w.write("x", 1).ok());
    ASSERT_TRUE(w.close().ok());
  }
  acceptedByReaders(zip);
  // Flag 0x800 marks a UTF-8 name, set here for the one name outside ASCII. Flag 8 marks a data
  // descriptor, absent where the sum came first.
  EXPECT_EQ(python("import sys, zipfile\n"
                   "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                   "  print(i.filename, i.compress_type, bool(i.flag_bits & 0x800), bool(i.flag_bits & 8), i.date_time[0] if i.date_time[0] != 1980 else 0, i.file_size)\n",
                   zip),
            "IMG_1.xmp 8 False True 2023 " + std::to_string(text.size()) +
                "\n2024/IMG_1.jpg 0 False False 2023 300000\nempty.txt 8 False True 0 0\nZoë café.jpg 0 True False 2023 1\n");

  auto bytes = readFile(zip);
  ASSERT_TRUE(bytes.ok());
  auto a = Archive::open(*bytes);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(*a->read("IMG_1.xmp", 1 << 20), text);
  EXPECT_EQ(*a->read("2024/IMG_1.jpg", 1 << 20), picture);

  // Copying every entry as stored, at an offset, behind a new one.
  std::string copied = t.path + "/b.zip";
  {
    auto src = LocalFileReader::open(zip);
    ASSERT_TRUE(src.ok());
    auto d = readDirectory(**src);
    ASSERT_TRUE(d.ok()) << d.error().message();
    ASSERT_EQ(d->entries.size(), 4u);
    FileOut f(copied);
    // The same FILE takes these bytes first, so the archive starts at 4. Given that base, the
    // writer records new.txt's header at offset 4, not 0.
    ASSERT_EQ(fwrite("PAD!", 1, 4, f.f), 4u);
    Writer w(f.out(), 4);
    ASSERT_TRUE(w.create("new.txt", kMod, kDeflated).ok());
    ASSERT_TRUE(w.write("new", 3).ok());
    for (const Entry& e : d->entries) {
      ASSERT_TRUE(w.copy(e, [&](const Writer::Out& out) -> Status {
                     // Offsets in e belong to the source file; the range up to recordEnd covers
                     // local header, data and any data descriptor, as copy expects.
                     auto raw = (*src)->read(int64_t(e.headerOffset), e.recordEnd - e.headerOffset);
                     if (!raw.ok()) return raw.error();
                     return out(raw->data(), raw->size());
                   }).ok());
    }
    ASSERT_TRUE(w.close().ok());
  }
  acceptedByReaders(copied);
  EXPECT_EQ(python("import sys, zipfile\nprint([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()])\n", copied),
            "['new.txt', 'IMG_1.xmp', '2024/IMG_1.jpg', 'empty.txt', 'Zoë café.jpg']\n");
}

// More than 65,535 entries need the ZIP64 end records; the reader takes them.
TEST(ZipWriter, ManyEntriesUseZip64) {
  Tmp t;
  std::string zip = t.path + "/many.zip";
  // The classic end record counts entries in 16 bits, where 70000 would wrap to 4464.
  constexpr int kN = 70000;
  {
    FileOut f(zip);
    Writer w(f.out());
    for (int i = 0; i < kN; i++) {
      std::string s = std::to_string(i);
      ASSERT_TRUE(w.create("f" + std::to_string(i) + ".txt", kMod, i % 2 ? kDeflated : kStored, std::nullopt,
                           i % 2 ? std::nullopt : std::optional<Writer::Sum>(sumOf(s)))
                      .ok());
      ASSERT_TRUE(w.write(s.data(), s.size()).ok());
    }
    ASSERT_TRUE(w.close().ok());
  }
  acceptedByReaders(zip);
  auto src = LocalFileReader::open(zip);
  ASSERT_TRUE(src.ok());
  auto d = readDirectory(**src);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_TRUE(d->zip64);
  ASSERT_EQ(d->entries.size(), size_t(kN));
  EXPECT_EQ(d->entries[kN - 1].name, "f69999.txt");
}

// An archive whose first byte lies past 4 GiB in its file (appended behind
// a large one): every offset needs the ZIP64 records, which the writer takes
// from its start offset alone. The file is sparse, so this costs nothing.
TEST(ZipWriter, StartPastFourGiBUsesZip64Offsets) {
  Tmp t;
  std::string zip = t.path + "/behind.zip";
  // 5368709123, above the 4294967295 that a 32-bit offset field can hold.
  constexpr uint64_t kBase = (uint64_t(5) << 30) + 3;
  int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, off_t(kBase), SEEK_SET), off_t(kBase));
  {
    // The descriptor already stands at kBase after lseek. Position and base have to agree, or the
    // recorded offsets would point elsewhere in the file.
    Writer w(
        [&](const void* p, size_t n) -> Status {
          if (::write(fd, p, n) != ssize_t(n)) return Error("short write");
          return {};
        },
        kBase);
    ASSERT_TRUE(w.create("a.txt", kMod, kDeflated).ok());
    ASSERT_TRUE(w.write("first entry\n", 12).ok());
    ASSERT_TRUE(w.create("b.jpg", kMod, kStored).ok());
    ASSERT_TRUE(w.write("second", 6).ok());
    ASSERT_TRUE(w.close().ok());
  }
  ASSERT_EQ(::close(fd), 0);
  auto src = LocalFileReader::open(zip);
  ASSERT_TRUE(src.ok());
  auto d = readDirectory(**src);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_TRUE(d->zip64);
  ASSERT_EQ(d->entries.size(), 2u);
  EXPECT_EQ(d->entries[0].headerOffset, kBase);
  EXPECT_GT(d->entries[1].headerOffset, kBase);
  // Python's reader checks the ZIP64 end record's offsets against the file
  // and each entry's CRC.
  EXPECT_EQ(python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "assert z.testzip() is None\n"
                   "for i in z.infolist(): print(i.filename, i.header_offset, z.read(i.filename))\n",
                   zip),
            "a.txt " + std::to_string(kBase) + " b'first entry\\n'\nb.jpg " +
                std::to_string(d->entries[1].headerOffset) + " b'second'\n");
}

// Archives that Info-ZIP writes with ZIP64 records are read too.
TEST(ZipWriter, ReadsZip64FromZip) {
  Tmp t;
  // -fz makes zip write ZIP64 records even for these few bytes; the cd keeps the directory out of
  // the entry names.
  ASSERT_EQ(tool({"sh", "-c", "cd \"$1\" && printf hello > a.txt && printf pic > b.jpg && zip -q -fz a.zip a.txt b.jpg", "sh", t.path}), "");
  auto src = LocalFileReader::open(t.path + "/a.zip");
  ASSERT_TRUE(src.ok());
  auto d = readDirectory(**src);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->entries.size(), 2u);
  EXPECT_EQ(d->entries[0].name, "a.txt");
  EXPECT_EQ(d->entries[0].size, 5u);
  EXPECT_EQ(d->entries[1].size, 3u);
}

}  // namespace
}  // namespace brindlex::zip

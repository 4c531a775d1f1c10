// Content fingerprints against python3's hashlib over the same blocks, in
// memory, as local files and on a mounted backend.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/runner.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/sample.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::TempDir;

// Repeatable filler: the same length and seed give the same bytes, so tests need no stored data.
// The unsigned arithmetic wraps by definition, and the top 8 bits become the byte. With seed 0 the
// first byte is 1013904223 >> 24 = 60.
std::string bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = char(seed >> 24);
  }
  return s;
}

// The stream is a temporary, destroyed at the end of the statement, so the data is flushed and the
// file closed before the caller reads it.
void spitFile(const std::string& p, const std::string& d) { std::ofstream(p, std::ios::binary) << d; }

// The sample as an independent program computes it from the file.
std::string pythonSample(const std::string& path) {
  // The block rule is written out a second time on purpose, so a change to sampleOf alone shows up
  // as a difference. With -c the path arrives as argv[1].
  const char* script =
      "import hashlib, os, sys\n"
      "p = sys.argv[1]; s = os.path.getsize(p); h = hashlib.sha256()\n"
      "with open(p, 'rb') as f:\n"
      "    blocks = [(0, 65536), (s // 2 - 32768, 65536), (s - 65536, 65536)] if s > 196608 else [(0, s)]\n"
      "    for o, n in blocks:\n"
      "        f.seek(o); h.update(f.read(n))\n"
      "print(h.hexdigest())\n";
  auto r = runProgram({"/usr/bin/python3", "-c", script, path}, std::chrono::seconds(60));
  // This text can never equal a 64-digit digest, so the comparison fails and shows why.
  if (!r.ok() || r->exitCode != 0) return "(python3 failed)";
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Sample, AgreesWithHashlib) {
  TempDir t;
  // Empty, one byte, the largest size hashed whole, the first one sampled, and an odd size for the
  // rounding: 1,048,583 / 2 gives 524,291, so the middle block starts at 491,523.
  for (size_t n : {size_t(0), size_t(1), size_t(196608), size_t(196609), size_t(1 << 20) + 7}) {
    SCOPED_TRACE(n);
    std::string data = bytes(n, uint32_t(n));
    std::string p = t / ("f" + std::to_string(n));
    spitFile(p, data);
    auto f = sampleFile(p);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->size, int64_t(n));
    EXPECT_EQ(f->sample, pythonSample(p));
    MemReader m(data);
    auto mem = sampleOf(m, int64_t(n));
    ASSERT_TRUE(mem.ok());
    // Compares size and digest together: memory and file have to agree on both.
    EXPECT_EQ(*mem, *f);
  }
  // The file is left from the loop's first round. For a length of 0 sampleOf makes no read at all,
  // and the text is pinned here without the help of another program.
  auto empty = sampleFile(t / "f0");
  EXPECT_EQ(empty->sample, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sample, OnlyTheBlocksCount) {
  const int64_t n = 196609;  // blocks at 0, 65,536 and 131,073
  std::string a = bytes(n, 9);
  MemReader ra(a);
  auto base = sampleOf(ra, n);
  ASSERT_TRUE(base.ok());
  // Flips one bit in a copy, so the base data stays as it was for the next position.
  auto with = [&](int64_t at) {
    std::string b = a;
    b[size_t(at)] ^= 1;
    MemReader rb(b);
    return *sampleOf(rb, n);
  };
  // The first and last byte of each block: 0 and 65,535, then 65,536 and 131,071, then 131,073 and
  // n - 1.
  for (int64_t at : {int64_t(0), int64_t(65535), int64_t(65536), int64_t(131071), int64_t(131073), n - 1})
    EXPECT_NE(with(at).sample, base->sample) << at;
  // The one byte between the middle and the last block.
  EXPECT_EQ(with(131072).sample, base->sample);
  // At 1 MiB the blocks cover 0 to 65,535, 491,520 to 557,055, and 983,040 to the end.
  const int64_t big = 1 << 20;
  std::string c = bytes(big, 3);
  MemReader rc(c);
  auto cbase = *sampleOf(rc, big);
  auto changed = [&](int64_t at) {
    std::string d = c;
    d[size_t(at)] ^= 0x80;
    MemReader rd(d);
    return sampleOf(rd, big)->sample;
  };
  // The bytes just outside the blocks: 65,536, 491,519, 557,056 and 983,039. Their neighbours
  // inside are tried in the next loop.
  for (int64_t at : {int64_t(65536), big / 2 - 32769, big / 2 + 32768, big - 65537}) EXPECT_EQ(changed(at), cbase.sample) << at;
  for (int64_t at : {int64_t(65535), big / 2 - 32768, big / 2 + 32767, big - 65536}) EXPECT_NE(changed(at), cbase.sample) << at;
  // The size is part of the fingerprint even where the bytes read are the same.
  MemReader rs(c);
  EXPECT_NE(*sampleOf(rs, big + 1), cbase);
}

TEST(Sample, FailuresGiveNoFingerprint) {
  TempDir t;
  auto missing = sampleFile(t / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist));
  // A file that became shorter is fingerprinted with what is there.
  std::string d = bytes(1000, 1);
  MemReader r(d);
  // 5,000 is under the whole-file limit, so one read of 5,000 is asked for and 1,000 bytes come
  // back. The digest covers those, while the size stays as the caller gave it.
  auto shortRead = sampleOf(r, 5000);
  ASSERT_TRUE(shortRead.ok());
  EXPECT_EQ(shortRead->size, 5000);
  MemReader r2(d);
  EXPECT_EQ(shortRead->sample, sampleOf(r2, 1000)->sample);
}

// Reads of a mounted backend's files, logged by offset and length.
class ReadLog : public Backend {
 public:
  // The wrapped backend does the work and keeps its own call list, so a test can look at the calls
  // and the reads separately.
  explicit ReadLog(std::shared_ptr<testing::MemBackend> m) : m_(std::move(m)) {}
  // Returns a copy made under the lock, which stays valid while further reads are logged.
  std::vector<std::string> reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }
  Status Chtimes(const std::string& p, int64_t t) override { return m_->Chtimes(p, t); }
  Status MkdirAll(const std::string& p) override { return m_->MkdirAll(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return m_->ReadDir(p); }
  Status Remove(const std::string& p) override { return m_->Remove(p); }
  Status Rename(const std::string& o, const std::string& n) override { return m_->Rename(o, n); }
  Result<FileInfo> Stat(const std::string& p) override { return m_->Stat(p); }
  Status Store(const std::string& l, const std::string& p) override { return m_->Store(l, p); }
  Result<std::unique_ptr<File>> Open(const std::string& p) override {
    auto f = m_->Open(p);
    if (!f) return f.error();
    // The file holds a plain pointer to this log, so the log has to outlive the files it hands
    // out.
    return std::unique_ptr<File>(new Logged(this, std::move(*f)));
  }

 private:
  class Logged final : public File {
   public:
    Logged(ReadLog* log, std::unique_ptr<File> f) : log_(log), f_(std::move(f)) {}
    // Sequential reads are logged as well, so a copy made by reading from start to end could not
    // pass unnoticed.
    Result<size_t> Read(void* b, size_t n) override {
      log_->note("Read " + std::to_string(n));
      return f_->Read(b, n);
    }
    Result<size_t> ReadAt(void* b, size_t n, int64_t off) override {
      log_->note("ReadAt " + std::to_string(off) + " " + std::to_string(n));
      return f_->ReadAt(b, n, off);
    }
    Result<int64_t> Seek(int64_t off, int whence) override { return f_->Seek(off, whence); }
    Result<FileInfo> Stat() override { return f_->Stat(); }
    Status Close() override { return f_->Close(); }
    int64_t size() const override { return f_->size(); }

   private:
    ReadLog* log_;
    std::unique_ptr<File> f_;
  };
  // Called before the read is passed on, so a read that fails is listed too.
  void note(std::string s) {
    std::lock_guard lk(mu_);
    reads_.push_back(std::move(s));
  }
  std::shared_ptr<testing::MemBackend> m_;
  std::mutex mu_;
  std::vector<std::string> reads_;
};

TEST(Sample, ABackendFileIsReadAtThreeOffsets) {
  testing::useTestCacheHome();
  // 52,428,800 bytes, which puts the middle block at 26,181,632 and the last at 52,363,264.
  const int64_t n = 50 << 20;
  std::string data = bytes(size_t(n), 5);
  auto mem = std::make_shared<testing::MemBackend>();
  mem->put("/big.mov", data);
  auto log = std::make_shared<ReadLog>(mem);
  TempDir t;
  Mount(t / "mnt", "Mem:", log);
  // Forgets what putting the file and mounting may have logged, so the list at the end holds only
  // the work of sampleFile.
  mem->clearCalls();
  auto s = sampleFile(t / "mnt/big.mov");
  // Unmounted before the first ASSERT, so a failure does not leave the mount behind for other
  // tests.
  Unmount(t / "mnt");
  ASSERT_TRUE(s.ok()) << s.error().message();
  MemReader m(data);
  EXPECT_EQ(*s, *sampleOf(m, n));
  EXPECT_EQ(log->reads(), (std::vector<std::string>{"ReadAt 0 65536", "ReadAt " + std::to_string(n / 2 - 32768) + " 65536",
                                                    "ReadAt " + std::to_string(n - 65536) + " 65536"}));
  // One open, no download to a local copy.
  EXPECT_EQ(mem->calls(), (std::vector<std::string>{"Open /big.mov"}));
}

// Up to 192 KiB the file is one block, read once.
TEST(Sample, ASmallBackendFileIsOneRead) {
  testing::useTestCacheHome();
  auto mem = std::make_shared<testing::MemBackend>();
  mem->put("/a.jpg", bytes(196608, 2));
  auto log = std::make_shared<ReadLog>(mem);
  TempDir t;
  Mount(t / "mnt", "Mem:", log);
  auto s = sampleFile(t / "mnt/a.jpg");
  Unmount(t / "mnt");
  ASSERT_TRUE(s.ok());
  // This is the largest size still hashed whole, and it is asked for in one piece and not in 64
  // KiB parts.
  EXPECT_EQ(log->reads(), std::vector<std::string>{"ReadAt 0 196608"});
}

}  // namespace
}  // namespace brindlex::vfs

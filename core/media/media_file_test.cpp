#include "core/media/media_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/files.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

struct Tmp {
  std::string path;
  Tmp() {
    char t[] = "/tmp/openmedia-XXXXXX";
    path = mkdtemp(t);
  }
  ~Tmp() { fs::remove_all(path); }
};

void write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string readAll(ReaderAt& r) {
  std::string out(size_t(r.size()), '\0');
  auto n = r.readAt(out.data(), out.size(), 0);
  if (!n) return "(read failed)";
  out.resize(*n);
  return out;
}

// Only a regular file at the name itself opens: a link (to a file, to a
// folder, dangling), a folder, a pipe (which must not block the opening)
// and a device fail as missing files.
TEST(OpenMedia, OnlyARegularFileAtItsOwnName) {
  Tmp t;
  write(t.path + "/a.jpg", "picture bytes");
  fs::create_directory(t.path + "/dir.jpg");
  fs::create_symlink(t.path + "/a.jpg", t.path + "/link.jpg");
  fs::create_symlink("a.jpg", t.path + "/relative.jpg");
  fs::create_symlink(t.path + "/dir.jpg", t.path + "/folder-link.jpg");
  fs::create_symlink(t.path + "/gone.jpg", t.path + "/dangling.jpg");
  ASSERT_EQ(::mkfifo((t.path + "/pipe.jpg").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {t.path + "/a.jpg", true},          {t.path + "/link.jpg", false},  {t.path + "/relative.jpg", false},
      {t.path + "/folder-link.jpg", false}, {t.path + "/dangling.jpg", false}, {t.path + "/dir.jpg", false},
      {t.path + "/pipe.jpg", false},      {"/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = openMedia(c.path);
    ASSERT_EQ(f.ok(), c.opens) << (f.ok() ? "" : f.error().message());
    if (f.ok()) {
      EXPECT_EQ(readAll(**f), "picture bytes");
    } else {
      EXPECT_TRUE(f.error().is(ErrKind::NotExist)) << f.error().message();
    }
  }
}

// The media readers take many small reads at the head of a file; whatever
// part of the file they ask for, and however the reads cross the part read
// ahead, they must get the file's own bytes.
TEST(OpenMedia, ReadsGiveTheFilesBytesWherever) {
  auto dir = std::filesystem::temp_directory_path() / ("media_file_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    size_t fileSize;
    int64_t off;
    size_t n;
  } cases[] = {
      {10, 0, 2},                     // a file shorter than the first read
      {10, 8, 10},                    // a read running past its end
      {10, 10, 4},                    // at the end
      {10, 20, 4},                    // past the end
      {100000, 0, 4},                 // the first small read
      {100000, 16380, 10},            // across the first read's end
      {100000, 70000, 20000},         // far beyond it, still in the head
      {400000, 262140, 10},           // across the end of the head
      {400000, 300000, 5000},         // beyond the head
      {400000, 0, 400000},            // the whole file at once
  };
  for (const auto& c : cases) {
    std::string data(c.fileSize, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char((i * 131 + i / 977) & 0xFF);
    std::string path = (dir / "f.bin").string();
    ASSERT_TRUE(writeAtomic(path, data).ok());
    auto f = openMedia(path);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ((*f)->size(), int64_t(c.fileSize));
    // A small read first, as the readers begin, then the case's read.
    char two[2];
    ASSERT_TRUE((*f)->readAt(two, 2, 0).ok());
    std::string got(c.n, '\0');
    auto n = (*f)->readAt(got.data(), c.n, c.off);
    ASSERT_TRUE(n.ok());
    size_t want = c.off >= int64_t(c.fileSize) ? 0 : std::min(c.n, c.fileSize - size_t(c.off));
    EXPECT_EQ(*n, want) << c.fileSize << " " << c.off << " " << c.n;
    got.resize(*n);
    EXPECT_EQ(got, want ? data.substr(size_t(c.off), want) : "") << c.fileSize << " " << c.off << " " << c.n;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brindlex

#include "core/media/media_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "internal/base/files.h"

namespace brindlex {
namespace {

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

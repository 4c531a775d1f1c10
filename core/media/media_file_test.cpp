#include "core/media/media_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace brindlex

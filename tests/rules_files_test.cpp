// Rules files through the real program: a folder that asks for immutable
// mode opens in it and stays as it was; a protected photo is not moved.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/crypto.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";
const std::string kProtected =
    "protected by .immutable (new files may be added; existing ones can't be changed, renamed or deleted): "
    "permission denied";

HttpReply act(Served& s, const std::string& stem, const std::string& action) {
  return s.post("api/action", {{"folder", ""}, {"stem", stem}, {"root", 0}, {"action", action}, {"rating", 0}});
}

// The folder's own rules file or one above it asks; the library copies.
TEST(RulesFiles, DirectiveOpensInImmutableMode) {
  for (const std::string where : {"own", "parent"}) {
    SCOPED_TRACE(where);
    TempDir d;
    std::string top = d.path() + "/top", in = top + "/in", out = d.path() + "/out";
    spit(in + "/IMG_1.jpg", bareJPEG(8, 8));
    spit(in + "/IMG_2.jpg", bareJPEG(8, 8));
    std::string rules = (where == "own" ? in : top) + "/.immutable";
    spit(rules, "#! brindlex: immutable-mode\n!*.xmp\n");
    const std::string before = snapshot(top);
    Served s({"-output", out, in}, kCode);
    ASSERT_FALSE(s.url.empty()) << s.err();
    Json state = jsonOf(s.get("api/state"));
    EXPECT_EQ(state["opts"].value("immutable", false), true);
    EXPECT_EQ(state["warnings"], Json::array({rules + " asks for Immutable mode: photos are copied, never moved"}));
    auto r = act(s, "IMG_1", "good");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(act(s, "IMG_2", "delete").status, 200);
    EXPECT_EQ(readAll(out + "/Good/IMG_1.jpg"), bareJPEG(8, 8));
    EXPECT_EQ(before, snapshot(top));
  }
}

TEST(RulesFiles, ProtectedPhotoIsNotMoved) {
  TempDir d;
  std::string in = d.path() + "/in";
  spit(in + "/IMG_1.JPG", bareJPEG(8, 8));
  spit(in + "/IMG_2.jpg", bareJPEG(8, 8));
  spit(in + "/.immutable", "*.JPG\n");
  Served s({in}, kCode);
  ASSERT_FALSE(s.url.empty()) << s.err();
  EXPECT_EQ(jsonOf(s.get("api/state"))["opts"].value("immutable", false), false);
  auto r = act(s, "IMG_1", "good");
  // A refusal the user can act on (the rules), not a fault of the program.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r).value("error", ""),
            "rename " + in + "/IMG_1.JPG: " + kProtected + " (" + in + "/.immutable)");
  EXPECT_TRUE(fs::exists(in + "/IMG_1.JPG"));
  EXPECT_FALSE(fs::exists(in + "/Good/IMG_1.JPG"));
  EXPECT_EQ(jsonOf(s.get("api/history"))["entries"].size(), 0u) << s.get("api/history").body;
  EXPECT_EQ(jsonOf(s.post("api/undo", Json::object())).value("error", ""), "nothing to undo");
  // The rules are case-sensitive: a .jpg is free and moves as always.
  auto free = act(s, "IMG_2", "good");
  ASSERT_EQ(free.status, 200) << free.body;
  EXPECT_TRUE(fs::exists(in + "/Good/IMG_2.jpg"));
}

// Every file below folder outside metadata folders, temporaries included.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".brindlex") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A folder on another file system than the temporary folder's, removed at the end.
class ShmDir {
 public:
  ShmDir() {
    std::string t = "/dev/shm/bdrules-XXXXXX";
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "Protect every existing file" still lets new files in: a move that copies
// across file systems into such a folder lands, and its temporary goes.
TEST(RulesFiles, CrossDeviceMoveIntoAFolderProtectingEverything) {
  for (bool outOnShm : {false, true}) {
    SCOPED_TRACE(outOnShm ? "disk to /dev/shm" : "/dev/shm to disk");
    TempDir disk;
    ShmDir shm;
    ASSERT_FALSE(shm.path().empty());
    struct stat a {}, b {};
    ASSERT_TRUE(::stat(shm.path().c_str(), &a) == 0 && ::stat(disk.path().c_str(), &b) == 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm and the temporary folder share a file system";
    std::string in = (outOnShm ? disk.path() : shm.path()) + "/in";
    std::string out = (outOnShm ? shm.path() : disk.path()) + "/out";
    const std::string jpeg = bareJPEG(8, 8);
    spit(in + "/IMG_1.jpg", jpeg);
    spit(in + "/IMG_1.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    spit(out + "/.immutable", "");
    spit(out + "/IMG_0.jpg", "already there");
    Served s({"-output", out, in}, kCode);
    ASSERT_FALSE(s.url.empty()) << s.err();
    auto r = act(s, "IMG_1", "good");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(readAll(out + "/Good/IMG_1.jpg"), jpeg);
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{".immutable", "Good/IMG_1.jpg", "Good/IMG_1.xmp", "IMG_0.jpg"}));
    EXPECT_EQ(filesIn(in), std::vector<std::string>{});
    // What landed is protected like everything else there.
    auto back = s.post("api/undo", Json::object());
    EXPECT_NE(back.status, 200) << back.body;
    EXPECT_NE(jsonOf(back).value("error", "").find(kProtected), std::string::npos) << back.body;
    EXPECT_EQ(readAll(out + "/Good/IMG_1.jpg"), jpeg);
    EXPECT_EQ(readAll(out + "/IMG_0.jpg"), "already there");
  }
}

// A rotation kept in a protected sidecar is refused whole: no change, no
// log entry, no undo step, no temporary left beside the sidecar.
TEST(RulesFiles, EditWithAProtectedSidecarIsRefused) {
  TempDir d;
  std::string in = d.path() + "/in";
  spit(in + "/IMG_1.jpg", bareJPEG(8, 8));
  spit(in + "/IMG_1.xmp",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
       "</rdf:RDF></x:xmpmeta>\n");
  spit(in + "/.immutable", "*.xmp\n");
  Served s({in}, kCode);
  ASSERT_FALSE(s.url.empty()) << s.err();
  const std::string before = snapshot(in);
  auto r = s.post("api/edit", {{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}, {"rot", 90}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(jsonOf(r).value("error", ""), "write " + in + "/IMG_1.xmp: " + kProtected + " (" + in + "/.immutable)");
  EXPECT_EQ(before, snapshot(in));
  EXPECT_EQ(jsonOf(s.get("api/history"))["entries"].size(), 0u) << s.get("api/history").body;
  EXPECT_EQ(jsonOf(s.post("api/undo", Json::object())).value("error", ""), "nothing to undo");
}

}  // namespace
}  // namespace brindlex::e2e

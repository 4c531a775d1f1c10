// Moving photos through the real program: what stat, exiftool and the
// content inventory of library and destination show after each request,
// on one drive, between tmpfs and the disk, in immutable libraries, and
// where a destination reaches the photo's own folder another way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

// Gives the hard link count that stat prints as %h. It is 2 while an original and its second name
// in the destination share one inode, and 1 once the original name is gone or the file is a copy
// of its own. std::stoi throws when the output holds no number.
int links(const std::string& path) { return std::stoi(trimmed(tool({"stat", "-c", "%h", path}))); }

// A JPEG with a capture time and, when lat is set, a GPS position, as exiftool writes them.
void photo(const std::string& path, const std::string& when, double lat = 0, double lon = 0) {
  // The file has to exist before exiftool can add tags to it. Every photo starts from the same
  // 40x30 bytes, so the capture time is what makes two photos differ in hash; give each its own
  // time, or contents() can't tell them apart.
  spit(path, bareJPEG(40, 30));
  // Without -overwrite_original exiftool leaves a backup beside the photo, and that extra file
  // would turn up in the folder lists the tests compare.
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + when};
  // A latitude of exactly 0 stands for "no position", and lon is then ignored, so a photo on the
  // equator can't be made with this helper.
  if (lat != 0) {
    // EXIF keeps a coordinate as an unsigned number plus a hemisphere letter. A longitude of -8.6
    // is therefore written as 8.600000 with the reference W.
    argv.push_back("-GPSLatitude=" + std::to_string(std::fabs(lat)));
    argv.push_back(std::string("-GPSLatitudeRef=") + (lat < 0 ? "S" : "N"));
    argv.push_back("-GPSLongitude=" + std::to_string(std::fabs(lon)));
    argv.push_back(std::string("-GPSLongitudeRef=") + (lon < 0 ? "W" : "E"));
  }
  argv.push_back(path);
  tool(argv);
}

// Every content below the folders, as a sorted list (the inventory leaves out
// metadata folders and copy temporaries).
std::vector<std::string> contents(const std::vector<std::string>& folders) {
  // Only the hashes are kept, not the paths, so a list taken before a move equals the one taken
  // after it when every file merely changed folder. Duplicates stay in the list: a file present in
  // two of the folders counts twice, and a lost one shortens the list. A folder that does not
  // exist counts as empty.
  std::vector<std::string> out;
  for (const std::string& f : folders)
    if (fs::exists(f))
      for (const auto& [path, hash] : inventory(f)) out.push_back(hash);
  // The hashes arrive in the order of folders and paths, which a move changes; sorting makes lists
  // from different places comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Copy temporaries anywhere below the folders.
std::vector<std::string> temporaries(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& f : folders) {
    if (!fs::exists(f)) continue;
    // Unlike contents(), this walk also looks inside the metadata folders. The iterator does not
    // follow links to directories.
    for (auto it = fs::recursive_directory_iterator(f); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (name.find(".brindlex-part-") != std::string::npos || name.find("bdmove-part") != std::string::npos)
        out.push_back(it->path().string());
    }
  }
  return out;
}

std::string sha(const std::string& path) {
  Sha256Digest d = sha256(readAll(path));
  return hexEncode(d.data(), d.size());
}

// A folder on tmpfs, removed at the end.
class ShmDir {
 public:
  ShmDir() {
    // mkdtemp writes the final name over the six X's, so it needs the string's own writable
    // buffer. An empty path marks failure.
    std::string tmpl = "/dev/shm/bdmove-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~ShmDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The program under test, started with this file's access code, plus a helper that sends one move
// request and returns the parsed reply.
class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args, const std::string& cfg = "",
                std::map<std::string, std::string> env = {})
      : Served(std::move(args), kCode, cfg, std::move(env)) {}
  // Names photos by stem in the first input folder (root 0, no sub-folder), which suits the
  // single-input libraries here. Status 200 is expected even when photos fail to move: the outcome
  // is in the reply's ok, moved, copied, kept and failed fields, which the caller checks.
  Json move(const std::vector<std::string>& stems, const std::string& dest, bool rename = false,
            const std::vector<std::string>& org = {}) {
    Json items = Json::array();
    for (const std::string& s : stems) items.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
    Json body = {{"items", items}, {"dest", dest}, {"rename", rename}};
    // Without a plan the key is left out altogether rather than sent as an empty array.
    if (!org.empty()) body["org"] = org;
    HttpReply r = post("api/move", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return jsonOf(r);
  }
};

// The reply holds null instead of an empty array when there is nothing to report; both come out as
// an empty list.
std::vector<std::string> problems(const Json& reply) {
  std::vector<std::string> out;
  if (reply["problems"].is_array())
    for (const Json& p : reply["problems"]) out.push_back(p.get<std::string>());
  return out;
}

TEST(Move, RefusedRequests) {
  TempDir d;
  std::string in = d.path() + "/in";
  spit(in + "/IMG_1.jpg", "one");
  Prog p({in});
  HttpReply get = p.get("api/move?code=" + kCode);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(trimmed(get.body), "POST only");
  Json one = {{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}};
  struct Case {
    std::string body, want;
  };
  // An empty want means that some error text must come back but its wording is not pinned, as with
  // the broken JSON, the bad --bydate value and the rename of the wrong type.
  const Case cases[] = {
      {"{", ""},
      {R"({"items":[],"dest":"x"})", "move SOURCE… FOLDER"},
      {jsonCompact(Json{{"items", {one}}, {"dest", "  "}}), "move SOURCE… FOLDER"},
      {jsonCompact(Json{{"items", {one}}, {"dest", "jfs:cloud/x"}}),
       "opening a volume as a library needs a CLOUD=1 build of Brindlex"},
      {jsonCompact(Json{{"items", {one}}, {"dest", "x"}, {"org", {"--bydate", "nope"}}}), ""},
      {jsonCompact(Json{{"items", {one}}, {"dest", "x"}, {"rename", "yes"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Sent raw because the first body is not valid JSON. All cases go to the same running program,
    // so each one also shows that it outlived the refusal before it.
    HttpReply r = p.postRaw("api/move", c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    std::string msg = jsonOf(r).value("error", "");
    EXPECT_FALSE(msg.empty());
    if (!c.want.empty()) {
      EXPECT_EQ(msg, c.want);
    }
  }
  // 16 << 20 is 16,777,216 bytes of x; the JSON around them adds 11, which puts the body just over
  // 16 MiB. Only the status is checked.
  HttpReply big = p.postRaw("api/move", "{\"dest\":\"" + std::string(16 << 20, 'x') + "\"}");
  EXPECT_EQ(big.status, 400);
  EXPECT_TRUE(fs::exists(in + "/IMG_1.jpg"));
}

// One drive: phase 1 leaves second names (two links); a photo whose day
// folder can't be made keeps every original, and the same request run
// again finishes the move with one link each.
TEST(Move, WithinOneDriveAndRerunAfterFailure) {
  TempDir d;
  std::string in = d.path() + "/in", dest = d.path() + "/sorted";
  photo(in + "/IMG_1.jpg", "2024:03:01 10:00:00");
  spit(in + "/IMG_1.NEF", "raw one");
  photo(in + "/IMG_2.jpg", "2024:03:02 10:00:00");
  spit(in + "/IMG_2.xmp", "<x:xmpmeta/>");
  // Taken before the program starts, so it lists the four original files and serves as the
  // reference for both runs.
  const auto was = contents({in});
  // A plain file sits where the folder for IMG_1's day must go, so creating that folder fails.
  // IMG_2 belongs to 20240302 and is not affected.
  spit(dest + "/20240301", "a file where a day folder should go");
  Prog p({in});
  // The destination is sent as a bare name and comes back as a full path beside the input folder.
  Json r = p.move({"IMG_1", "IMG_2"}, "sorted", false, {"--byday"});
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["dest"], dest);
  // The counts are photos, not files: IMG_2 with its .xmp counts as one copied. moved stays 0
  // because one failure holds back the removal of every original.
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["copied"], 1);
  EXPECT_EQ(r["moved"], 0);
  EXPECT_EQ(r["message"], "Copied 1 photo(s) to " + dest + ", but 1 failed, so no originals were removed");
  auto pr = problems(r);
  ASSERT_EQ(pr.size(), 2u);
  // rfind with position 0 tests for a prefix. The reason after the colon is left open.
  EXPECT_EQ(pr[0].rfind(dest + "/20240301: ", 0), 0u) << pr[0];
  EXPECT_EQ(pr[1], "No originals were removed, since 1 photo(s) could not be copied; the 1 copied are in " + dest +
                       ". Fix the problem and run the same move again to finish.");
  // Both files of IMG_2 now have a name on each side. IMG_1.NEF still has one link, so the photo
  // that failed was not linked in part.
  EXPECT_EQ(links(in + "/IMG_2.jpg"), 2);
  EXPECT_EQ(links(dest + "/20240302/IMG_2.xmp"), 2);
  EXPECT_EQ(links(in + "/IMG_1.NEF"), 1);
  EXPECT_EQ(contents({in}), was);

  // With the obstacle gone the same request must finish. IMG_2's files are already in the
  // destination from the first run, and the rerun has to accept them as its own work instead of
  // reporting a name clash.
  fs::remove(dest + "/20240301");
  r = p.move({"IMG_1", "IMG_2"}, "sorted", false, {"--byday"});
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["moved"], 2);
  EXPECT_EQ(r["problems"], nullptr);
  EXPECT_EQ(r["message"], "Moved 2 photo(s) to " + dest);
  // One link per file shows that the original name was removed and that the destination holds the
  // file itself.
  for (const char* f : {"20240301/IMG_1.jpg", "20240301/IMG_1.NEF", "20240302/IMG_2.jpg", "20240302/IMG_2.xmp"})
    EXPECT_EQ(links(dest + "/" + f), 1) << f;
  EXPECT_EQ(contents({in}), std::vector<std::string>{});
  EXPECT_EQ(contents({dest}), was);
  EXPECT_TRUE(temporaries({in, dest}).empty());
}

// A copy changed after it was written and before its check (the file
// layer's hook inverts a byte of the second copy's temporary just before its
// time is set, the copy's last step): that photo fails with the check's
// sentence, keeps its original and leaves no damaged copy or temporary; the
// same request then finishes the move of every photo.
TEST(Move, CopyChangedBeforeItsCheck) {
#ifndef BRINDLEX_TEST_HOOKS
  // GTEST_SKIP returns from the test, so in a build without the hook the rest is compiled but not
  // run.
  GTEST_SKIP() << "needs the file layer's spoil hook";
#endif
  TempDir disk;
  ShmDir shm;
  // An empty path would make the destination /out at the root of the file system, so the test
  // stops here.
  ASSERT_FALSE(shm.path().empty());
  // Source and destination lie on different file systems because only a real copy can differ from
  // its original; a second name for the same inode could not.
  std::string in = disk.path() + "/in", dest = shm.path() + "/out";
  for (int i = 1; i <= 3; i++)
    photo(in + "/IMG_" + std::to_string(i) + ".jpg", "2024:05:0" + std::to_string(i) + " 10:00:00");
  const auto was = contents({in});
  // The 2 picks the second copy. The stems are sent in order and each photo is one file, so
  // IMG_2.jpg is the one hit.
  Prog p({in}, "", {{"BRINDLEX_TEST_SPOIL_OP", "chtimes:2"}});
  ASSERT_FALSE(p.url.empty()) << p.err();
  Json r = p.move({"IMG_1", "IMG_2", "IMG_3"}, dest);
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["copied"], 2);
  EXPECT_EQ(r["moved"], 0);
  auto pr = problems(r);
  // One sentence for the damaged file and one closing sentence that no originals were removed;
  // only the first is pinned here.
  ASSERT_EQ(pr.size(), 2u) << r.dump();
  EXPECT_EQ(pr[0], "IMG_2.jpg: the copy differs from the original; its original stays");
  EXPECT_FALSE(fs::exists(dest + "/IMG_2.jpg"));
  EXPECT_TRUE(temporaries({in, dest}).empty());
  EXPECT_EQ(contents({in}), was);
  // The two good copies stay in the destination next to their originals, ready for the rerun.
  for (const char* f : {"IMG_1.jpg", "IMG_3.jpg"}) EXPECT_EQ(sha(dest + "/" + f), sha(in + "/" + f)) << f;

  // The same process answers with the hook variable still set. The spoil hit one copy only, so
  // this time IMG_2 passes its check and all three originals can go.
  r = p.move({"IMG_1", "IMG_2", "IMG_3"}, dest);
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["moved"], 3);
  EXPECT_EQ(contents({in}), std::vector<std::string>{});
  EXPECT_EQ(contents({dest}), was);
  EXPECT_TRUE(temporaries({in, dest}).empty());
}

// Between tmpfs and the disk, both ways: copies with the mode and time of
// the originals, and no temporary left.
TEST(Move, BetweenTmpfsAndDisk) {
  for (bool toShm : {true, false}) {
    SCOPED_TRACE(toShm ? "disk to tmpfs" : "tmpfs to disk");
    TempDir disk;
    ShmDir shm;
    std::string in = (toShm ? disk.path() : shm.path()) + "/in";
    std::string dest = (toShm ? shm.path() : disk.path()) + "/out";
    photo(in + "/IMG_7.jpg", "2024:05:01 10:00:00");
    spit(in + "/IMG_7.CR3", std::string(5 << 20, 'r'));
    ::chmod((in + "/IMG_7.CR3").c_str(), 0640);
    // The fraction matters: a copy that kept whole seconds only would pass the tv_sec check and
    // fail on tv_nsec.
    tool({"touch", "-d", "2021-06-01 12:34:56.789", in + "/IMG_7.CR3"});
    // Read after chmod and touch and before the program starts, since the original is gone by the
    // time of the comparison.
    struct stat before {};
    ::stat((in + "/IMG_7.CR3").c_str(), &before);
    const auto was = contents({in});
    Prog p({in});
    Json r = p.move({"IMG_7"}, dest);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["moved"], 1);
    EXPECT_EQ(r["message"], "Moved 1 photo(s) to " + dest);
    struct stat after {};
    ASSERT_EQ(::stat((dest + "/IMG_7.CR3").c_str(), &after), 0);
    // The mask drops the file type and keeps the permission and special bits. 0640 differs from
    // the 0644 a new file usually gets, so a copy that ignored the mode would show.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(contents({in}), std::vector<std::string>{});
    EXPECT_EQ(contents({dest}), was);
    EXPECT_TRUE(temporaries({in, dest}).empty());
  }
}

// One program serves all rows in order on the same folders, so a row may depend on those before
// it: IMG_D has to survive the refused rename across devices for the next row to rename it on one
// drive.
TEST(Move, EdgeCases) {
  TempDir d;
  ShmDir shm;
  std::string in = d.path() + "/in", dest = d.path() + "/dest";
  photo(in + "/IMG_A.jpg", "2024:03:01 10:00:00");
  photo(in + "/IMG_B.jpg", "2024:03:02 10:00:00");
  photo(in + "/IMG_C.jpg", "2024:03:03 10:00:00");
  photo(in + "/IMG_D.jpg", "2024:03:04 10:00:00");
  photo(in + "/PAR_1.jpg", "2024:04:01 10:00:00", 48.8566, 2.3522);
  photo(in + "/TOK_1.jpg", "2024:04:02 10:00:00", 35.6762, 139.6503);
  photo(in + "/DAY_1.jpg", "2024:06:01 10:00:00");
  photo(in + "/DAY_2.jpg", "2024:06:09 10:00:00");
  photo(in + "/GEO_1.jpg", "2024:07:01 10:00:00");
  // Guessed positions are keyed by stem. GEO_1 is moved by the last row and must take its entry
  // along; OTHER has no photo here and must stay.
  spit(in + "/.brindlex/geo.json",
       R"({"GEO_1":{"lat":41.1,"lon":-8.6,"from":"X","dt":5,"how":"near","at":"2024-07-01T10:00:05Z"},)"
       R"("OTHER":{"lat":1,"lon":2,"from":"Y","dt":1,"how":"near","at":"2024-07-01T10:00:05Z"}})");
  // Takes the name IMG_A.jpg in the destination with other bytes, so the first row meets a clash
  // it may neither overwrite nor treat as already done.
  spit(dest + "/IMG_A.jpg", "a different file");
  const auto was = contents({in, dest});
  Prog p({in});
  struct Row {
    std::string name;
    std::vector<std::string> stems;
    std::string dest;
    bool rename;
    std::vector<std::string> org;
    int moved, kept;
    std::vector<std::string> problems;
  };
  const std::string shmDest = shm.path() + "/r";
  // Each row gives stems, destination, rename flag and plan, then the expected moved and kept
  // counts and the exact problem sentences. In the first row IMG_A clashes and IMG_B goes, which
  // gives 1 moved and 1 kept.
  const Row rows[] = {
      {"a different file of the same name", {"IMG_A", "IMG_B"}, dest, false, {}, 1, 1,
       {"IMG_A: IMG_A.jpg is there already, a different file; kept here"}},
      {"already in", {"IMG_C"}, in, false, {}, 0, 1, {"IMG_C: already in " + in + "; kept here"}},
      {"rename across devices", {"IMG_D"}, shmDest, true, {}, 0, 1,
       {"IMG_D: rename works only within one drive or volume (use move); kept here"}},
      {"rename on one drive", {"IMG_D"}, dest, true, {}, 1, 0, {}},
      {"not found", {"NOPE"}, dest, false, {}, 0, 1, {"NOPE: not found"}},
      {"by location", {"PAR_1", "TOK_1"}, d.path() + "/loc", false, {"--bylocation", "city"}, 2, 0, {}},
      {"by date", {"DAY_1", "DAY_2"}, d.path() + "/date", false, {"--bydate", "1"}, 2, 0, {}},
      {"inferred location", {"GEO_1"}, d.path() + "/geo", false, {}, 1, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json r = p.move(row.stems, row.dest, row.rename, row.org);
    // A kept photo is not a failure: ok stays true even where nothing moved, including the stem
    // that does not exist.
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["moved"], row.moved) << r.dump();
    EXPECT_EQ(r["kept"], row.kept);
    EXPECT_EQ(problems(r), row.problems);
    // The expected sentence is built from the row. The first one reads "Moved 1 photo(s) to ", the
    // destination, then "; 1 kept"; the last part is left out when nothing was kept.
    std::string msg = std::string(row.rename ? "Renamed " : "Moved ") + std::to_string(row.moved) +
                      " photo(s) to " + row.dest;
    if (row.kept) msg += "; " + std::to_string(row.kept) + " kept";
    EXPECT_EQ(r["message"], msg);
    // Checked after every row over all folders that may receive files, so a file lost or doubled
    // by one row is caught there. The tmpfs destination is left out on purpose: IMG_D landing
    // there would show as missing.
    EXPECT_EQ(contents({in, dest, d.path() + "/loc", d.path() + "/date", d.path() + "/geo"}), was);
    EXPECT_TRUE(temporaries({d.path(), shm.path()}).empty());
  }
  EXPECT_EQ(readAll(dest + "/IMG_A.jpg"), "a different file");
  EXPECT_TRUE(fs::exists(in + "/IMG_A.jpg") && fs::exists(in + "/IMG_C.jpg"));
  EXPECT_TRUE(fs::exists(dest + "/IMG_B.jpg") && fs::exists(dest + "/IMG_D.jpg"));
  EXPECT_FALSE(fs::exists(shmDest + "/IMG_D.jpg"));
  // Each plan puts its two photos into two sub-folders of its own.
  for (const auto& [folder, a, b] : {std::tuple{std::string("loc"), "PAR_1.jpg", "TOK_1.jpg"},
                                     std::tuple{std::string("date"), "DAY_1.jpg", "DAY_2.jpg"}}) {
    SCOPED_TRACE(folder);
    std::string base = d.path() + "/" + folder, pa, pb;
    // The names of the sub-folders are not pinned. The walk only finds the folder each photo ended
    // up in.
    for (auto& e : fs::recursive_directory_iterator(base)) {
      if (e.path().filename() == a) pa = e.path().parent_path().string();
      if (e.path().filename() == b) pb = e.path().parent_path().string();
    }
    EXPECT_NE(pa, base);
    EXPECT_NE(pb, base);
    EXPECT_NE(pa, pb);
    // Needed besides the comparisons above: if just one photo were missing, its empty path would
    // differ from both the base and the other folder, and those checks would pass.
    EXPECT_FALSE(pa.empty() || pb.empty());
  }
  // The guess went with its photo; the other stayed.
  Json to = Json::parse(readAll(d.path() + "/geo/.brindlex/geo.json"));
  EXPECT_DOUBLE_EQ(to["GEO_1"]["lat"].get<double>(), 41.1);
  Json from = Json::parse(readAll(in + "/.brindlex/geo.json"));
  EXPECT_FALSE(from.contains("GEO_1"));
  EXPECT_TRUE(from.contains("OTHER"));
}

// Destinations that reach the photo's own file under another name are
// "already in", and the only copy stays.
TEST(Move, OwnFolderUnderAnotherName) {
  TempDir d;
  std::string in = d.path() + "/in";
  photo(in + "/IMG_1.jpg", "2024:03:01 10:00:00");
  spit(in + "/IMG_1.NEF", "raw");
  photo(in + "/IMG_2.jpg", "2024:03:02 10:00:00");
  fs::create_directory_symlink(in, d.path() + "/link");
  fs::create_directories(d.path() + "/pointers");
  // Here the folder really is a different one, but the name inside it leads back to the original.
  // Taking that for a finished copy and removing the original would leave only a dangling link.
  fs::create_symlink(in + "/IMG_2.jpg", d.path() + "/pointers/IMG_2.jpg");
  const auto was = snapshot(in);
  Prog p({in});
  struct Row {
    std::string name, stem, dest;
  };
  std::vector<Row> rows = {{"a link to the folder", "IMG_1", d.path() + "/link"},
                           {"a target linking to its source", "IMG_2", d.path() + "/pointers"}};
  std::string bound = d.path() + "/bound";
  fs::create_directories(bound);
  // Mounting needs privileges, so a failure merely leaves this row out. A bind mount shows the
  // same files with no symbolic link in the path, so resolving links would not reveal that both
  // folders are one.
  bool mounted = ::mount(in.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (mounted) rows.push_back({"a bind mount of the folder", "IMG_1", bound});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows can share IMG_1 because none of them may move anything. They use EXPECT and not
    // ASSERT, so a failed check still reaches the unmount below.
    Json r = p.move({row.stem}, row.dest);
    EXPECT_EQ(r["moved"], 0) << r.dump();
    EXPECT_EQ(r["kept"], 1);
    // The sentence names the destination as it was sent, not the folder it leads to.
    EXPECT_EQ(problems(r), std::vector<std::string>{row.stem + ": already in " + row.dest + "; kept here"});
    EXPECT_EQ(snapshot(in), was);
  }
  // Must happen before the temporary folder is cleaned up, since a mount point can't be removed
  // while it is in use.
  if (mounted) ::umount(bound.c_str());
  if (!mounted) std::cerr << "no bind mount here; that case was left out\n";
}

// An immutable library's inputs never change: the photos arrive as copies
// (never second names), guesses are copied, and the reply says why the
// originals stayed.
TEST(Move, ImmutableLibraryKeepsItsInputs) {
  TempDir d;
  std::string in = d.path() + "/in", dest = d.path() + "/out";
  photo(in + "/IMG_1.jpg", "2024:03:01 10:00:00");
  spit(in + "/IMG_1.NEF", "raw");
  photo(in + "/IMG_2.jpg", "2024:03:02 10:00:00");
  spit(in + "/.brindlex/geo.json",
       R"({"IMG_1":{"lat":41.1,"lon":-8.6,"from":"X","dt":5,"how":"near","at":"2024-07-01T10:00:05Z"}})");
  const auto was = snapshot(in);
  Prog p({"-immutable", in});
  Json r = p.move({"IMG_1", "IMG_2"}, dest);
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Photos that arrive here count as copied, and ok is still true: keeping the originals is the
  // expected result.
  EXPECT_EQ(r["moved"], 0);
  EXPECT_EQ(r["copied"], 2);
  // One note per photo in request order, though IMG_1 has two files. The parentheses around the
  // vector keep the comma in its braces from splitting the macro's arguments.
  EXPECT_EQ(problems(r), (std::vector<std::string>{"IMG_1: copied; immutable mode keeps the original",
                                                   "IMG_2: copied; immutable mode keeps the original"}));
  EXPECT_EQ(r["message"], "Copied 2 photo(s) to " + dest + "; immutable mode keeps the originals");
  EXPECT_EQ(snapshot(in), was);
  for (const char* f : {"IMG_1.jpg", "IMG_1.NEF", "IMG_2.jpg"}) {
    EXPECT_EQ(sha(dest + "/" + f), sha(in + "/" + f)) << f;
    // Source and destination share a drive, where a second name would be possible. One link proves
    // a separate file, so a later change to the copy can't reach the input.
    EXPECT_EQ(links(dest + "/" + f), 1) << f;
  }
  Json to = Json::parse(readAll(dest + "/.brindlex/geo.json"));
  EXPECT_TRUE(to.contains("IMG_1"));
}

// A destination whose files are protected by an empty rules file still
// takes new photos from another file system, and no temporary stays.
TEST(Move, ProtectedDestinationAcrossFileSystems) {
  TempDir d;
  ShmDir shm;
  std::string in = d.path() + "/in", dest = shm.path() + "/safe";
  photo(in + "/IMG_1.jpg", "2024:03:01 10:00:00");
  spit(in + "/IMG_1.NEF", "raw");
  spit(dest + "/.immutable", "");
  spit(dest + "/OLD.jpg", "old");
  // Taken over both folders, so the same list after the move means that OLD.jpg is intact and each
  // new file exists exactly once.
  const auto was = contents({in, dest});
  Prog p({in});
  Json r = p.move({"IMG_1"}, dest);
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["moved"], 1);
  EXPECT_EQ(contents({in, dest}), was);
  EXPECT_TRUE(fs::exists(dest + "/IMG_1.NEF"));
  EXPECT_TRUE(temporaries({in, dest}).empty());
}

// An unreadable photo (mode 000, the program running as nobody) fails its
// copy: no original goes, and once it can be read the same request
// finishes without copying the others again.
TEST(Move, UnreadablePhotoThenTheSameRequestAgain) {
  // Used as both user and group id, matching the nobody:nogroup owner set below.
  const uid_t nobody = 65534;
  TempDir d;
  ShmDir shm;
  std::string in = d.path() + "/in", cfg = d.path() + "/cfg", dest = shm.path() + "/out";
  photo(in + "/IMG_OK.jpg", "2024:03:01 10:00:00");
  photo(in + "/IMG_U.jpg", "2024:03:02 10:00:00");
  spit(in + "/IMG_U.NEF", "raw");
  ::chmod((in + "/IMG_U.NEF").c_str(), 0);
  // Made inside the temporary folder so that the chown below covers it and the program can write
  // its settings as nobody.
  fs::create_directories(cfg);
  // Read while still root, for whom mode 000 is no obstacle.
  const auto was = contents({in});
  // The program must be able to change the input, its settings and the destination's parent, so
  // both trees are handed over before the switch.
  for (const std::string& p : {d.path(), shm.path()}) tool({"chown", "-R", "nobody:nogroup", p});
  // The program runs as nobody, for whom mode 000 means unreadable.
  if (::setegid(nobody) != 0 || ::seteuid(nobody) != 0) GTEST_SKIP() << "cannot run the program as nobody";
  std::unique_ptr<Prog> p;
  // Whatever the start throws is swallowed so that the ids below are restored in any case; p then
  // stays null and the ASSERT after them reports it.
  try {
    p = std::make_unique<Prog>(std::vector<std::string>{in}, cfg);
  } catch (...) {
  }
  // The user id comes back first because setting the group id needs root's rights; going down, the
  // group had to change first for the same reason. The program already started is a separate
  // process and keeps its own ids.
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::setegid(0), 0);
  ASSERT_TRUE(p && !p->url.empty()) << (p ? p->err() : "");
  Json r = p->move({"IMG_OK", "IMG_U"}, dest);
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["copied"], 1);
  EXPECT_EQ(r["message"], "Copied 1 photo(s) to " + dest + ", but 1 failed, so no originals were removed");
  auto pr = problems(r);
  ASSERT_EQ(pr.size(), 2u) << r.dump();
  // Only the raw file can't be read, yet the photo fails as a whole: its readable IMG_U.jpg must
  // not stay in the destination alone.
  EXPECT_EQ(pr[0].rfind("IMG_U.NEF: ", 0), 0u) << pr[0];
  EXPECT_NE(pr[0].find("; its original stays"), std::string::npos) << pr[0];
  EXPECT_EQ(contents({in}), was);
  EXPECT_FALSE(fs::exists(dest + "/IMG_U.jpg"));
  EXPECT_TRUE(temporaries({in, dest}).empty());
  struct stat first {};
  ASSERT_EQ(::stat((dest + "/IMG_OK.jpg").c_str(), &first), 0);

  ::chmod((in + "/IMG_U.NEF").c_str(), 0644);
  r = p->move({"IMG_OK", "IMG_U"}, dest);
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["moved"], 2);
  EXPECT_EQ(r["message"], "Moved 2 photo(s) to " + dest);
  struct stat again {};
  ASSERT_EQ(::stat((dest + "/IMG_OK.jpg").c_str(), &again), 0);
  // The same inode as after the first run means the finished copy was left in place, not replaced
  // by a new file.
  EXPECT_EQ(again.st_ino, first.st_ino) << "copied again";
  EXPECT_EQ(contents({in}), std::vector<std::string>{});
  EXPECT_EQ(contents({dest}), was);
}

}  // namespace
}  // namespace brindlex::e2e

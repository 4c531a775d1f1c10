// Culling and undo under failing and dying file operations: whichever
// operation fails, or wherever the process is killed, no photo file is lost
// or changed, and no partial file bears a photo's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/library/actions.h"
#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/intent.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/testhooks.h"

// Runs a cull action or its undo once cleanly to count its file operations, then repeats it on a
// fresh tree with the k-th operation failing, or in a child process that dies there. Inventories
// of both photo folders, taken before and after, tell whether each file still exists once with its
// content. Operation numbers must match between the counting run and the later ones, so background
// work is turned off and counting begins after the library is open. The child tests live in this
// same binary, are started through a test filter and get their orders from environment variables.
// Further tests check what opening a library does with an interrupted action's record, and the
// order of flushes.
extern char** environ;

namespace brindlex {
namespace {

using testing::inventory;
using testing::inventoryProblems;
using testing::partFiles;
using testing::slurp;
using testing::touch;
namespace fs = std::filesystem;

// Parent and child processes must open the library under the same name, as intentFileName(kDevice)
// is also how the tests find the intent record.
constexpr const char* kDevice = "faultdev";
using Inventory = std::map<std::string, std::string>;

// The photos: stem -> files (relative to the root).
const std::vector<std::pair<std::string, std::vector<std::string>>> kPhotos = {
    {"IMG_1", {"IMG_1.jpg", "IMG_1.NEF", "IMG_1.xmp", "DxO/IMG_1_DxO.jpg"}},
    {"IMG_2", {"IMG_2.jpg", "IMG_2.xmp"}},
    {"IMG_3", {"IMG_3.jpg"}},
};

// Gives each index its own length and bytes, the same on every call, so a file can be recognised
// by content wherever it lies and a fresh tree equals the last one. Index 0 gives 30000 bytes,
// index 2 gives 31954.
std::string content(int i) {
  std::string s(30000 + 977 * i, '\0');
  uint32_t x = 2166136261u + uint32_t(i);
  for (char& c : s) {
    // Unsigned arithmetic wraps round, so the long run of multiplications has no undefined
    // overflow.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low byte of such a sequence repeats after at most 256
    // steps.
    c = char(x >> 24);
  }
  return s;
}

// A place for the photo folders: the input and output on one file system,
// or the input on /dev/shm and the output on the temporary folder's.
class Place {
 public:
  // Only names the two folders "in" and "out" and makes their parents; reset fills the input, and
  // opening a library makes the output. A parent is noted for removal only if it was really
  // created.
  explicit Place(bool crossFS) {
    std::string a = (fs::temp_directory_path() / "bdfault-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so the names built from it below
    // already carry the unique part.
    if (::mkdtemp(a.data())) dirs_.push_back(a);
    root_ = a + "/in";
    out_ = a + "/out";
    // The output stays under the first folder; just the input moves to the second one.
    if (crossFS) {
      std::string b = "/dev/shm/bdfault-XXXXXX";
      if (::mkdtemp(b.data())) dirs_.push_back(b);
      root_ = b + "/in";
    }
  }
  ~Place() {
    std::error_code ec;
    // File errors go to ec instead of being thrown, since an exception leaving a destructor would
    // end the whole test run.
    for (const std::string& d : dirs_) fs::remove_all(d, ec);
  }
  const std::string& root() const { return root_; }
  const std::string& out() const { return out_; }
  // Both trees are always listed together, so a file missing from one and a file doubled in the
  // other show up in the same inventory.
  std::vector<std::string> folders() const { return {root_, out_}; }
  // The photos afresh, nothing else.
  void reset(const std::vector<std::pair<std::string, std::vector<std::string>>>& photos = kPhotos) const {
    std::error_code ec;
    // Removing a missing folder is no error, so the first reset works too. Any .brindlex folder in
    // either tree goes as well, and with it an intent record left by the round before.
    fs::remove_all(root_, ec);
    fs::remove_all(out_, ec);
    // The index runs on across photos, so no two files share content: IMG_1's files get 0 to 3,
    // IMG_2's 4 and 5, IMG_3's 6.
    int i = 0;
    for (const auto& [stem, files] : photos)
      for (const std::string& f : files) touch(root_ + "/" + f, content(i++));
  }

 private:
  std::vector<std::string> dirs_;
  std::string root_, out_;
};

// Compares device numbers, because rename cannot cross devices and a move between them has to
// copy. A failing stat counts as not available.
bool crossFSAvailable() {
  struct stat a {}, b {};
  return ::stat("/dev/shm", &a) == 0 && ::stat(fs::temp_directory_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

std::unique_ptr<Library> openLib(const Place& p) {
  auto lib = std::make_unique<Library>(kDevice);
  Status s = lib->OpenOpts({p.root()}, p.out(), false, false, false, "");
  // EXPECT rather than ASSERT, because the fatal macros return without a value and so need a void
  // function. The library is handed back even if opening failed.
  EXPECT_TRUE(s.ok()) << s.error().message();
  return lib;
}

using Op = std::function<Status(Library&)>;

// Builds an operation that can be kept in a table and run many times: the arguments are captured
// by value and each run gets its library as a parameter.
Op act(const std::string& action, std::vector<std::string> stems, int64_t rating = 0) {
  return [action, stems, rating](Library& lib) -> Status {
    // One stem goes through ActAt and several through ActMany, so the choice of stems decides
    // which of the two paths a test exercises.
    if (stems.size() == 1) {
      auto r = ActAt(lib, {"", stems[0], 0}, action, rating, "");
      if (!r.ok()) return r.error();
      return {};
    }
    std::vector<PhotoRef> refs;
    for (const std::string& s : stems) refs.push_back({"", s, 0});
    ActManyResult r = ActMany(lib, refs, action, rating, "");
    // One failed photo makes the whole batch count as failed, and only the first message is passed
    // on. Callers therefore check each photo's files rather than the status alone.
    if (!r.errors.empty()) return Error(r.errors[0]);
    return {};
  };
}

// Has the signature of Op, so it can stand in the same table as the results of act; what Undo
// returns on success is dropped.
Status undo(Library& lib) {
  auto r = Undo(lib);
  if (!r.ok()) return r.error();
  return {};
}

// Which photo each content belongs to.
std::map<std::string, std::string> photoOfContent(const Inventory& inv) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hash] : inv) {
    StemOf s = stemOf(baseName(path));
    // The photo is keyed by content, so it is still known after its files were renamed or moved. A
    // name that stemOf does not accept maps to its full path, which equals no stem in kPhotos.
    out[hash] = s.ok ? plainBase(s.stem) : path;
  }
  return out;
}

// The files of one photo, as (path, content) pairs.
std::set<std::pair<std::string, std::string>> filesOfPhoto(const Inventory& inv,
                                                           const std::map<std::string, std::string>& photoOf,
                                                           const std::string& photo) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [path, hash] : inv) {
    auto it = photoOf.find(hash);
    // Files whose content was not in the first inventory belong to no photo and are passed over.
    if (it != photoOf.end() && it->second == photo) out.emplace(path, hash);
  }
  return out;
}

// Each photo lies wholly where it was or wholly where the operation puts
// it; nothing was lost, doubled or half written.
void expectWhole(const Inventory& was, const Inventory& done, const Inventory& now, const std::string& what) {
  EXPECT_EQ(inventoryProblems(was, now, false), "") << what;
  auto photoOf = photoOfContent(was);
  for (const auto& [stem, files] : kPhotos) {
    // Photos are judged one by one, so in a batch IMG_1 may have moved while IMG_2 stayed. Within
    // a photo the set must match entirely: three of IMG_1's files at the new place and one at the
    // old equal neither set.
    auto mine = filesOfPhoto(now, photoOf, stem);
    EXPECT_TRUE(mine == filesOfPhoto(was, photoOf, stem) || mine == filesOfPhoto(done, photoOf, stem))
        << what << ": " << stem << " lies partly in one place, partly in another";
  }
}

class CullFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    // No background writes may shift the operation count.
    setIndexFlushDelay(std::chrono::hours(24));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // A fatal assertion leaves a test early, possibly with a fault or hook still set. Both are
    // global and hooks capture the test's locals by reference, so they are cleared here before the
    // next test.
    vfs::testFailOp(0);
    vfs::testOnOp(nullptr);
    // The capture writes to a member of this fixture and must end before the fixture is destroyed.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  // The crash tests hand this path to their child processes, so parent and child work with the
  // same settings.
  testing::TempDir settings;
  std::string log;
};

struct Row {
  // More than a label: a name beginning with "undo" makes EveryFailingOperation try the undo again
  // after a failure.
  const char* name;
  bool crossFS;
  Op before;  // done without faults first
  Op op;      // done with the k-th file operation failing
  bool linkRename = false;  // as on a file system without renameat2: link, then unlink
};

// The undo rows use as their preparation the same actions that other rows test, so each move is
// exercised in both directions.
std::vector<Row> rows() {
  Op none = [](Library&) -> Status { return {}; };
  Op good1 = act("good", {"IMG_1"});
  Op rate1 = act("rate", {"IMG_1"}, 3);
  Op manyGood = act("good", {"IMG_1", "IMG_2", "IMG_3"});
  Op manyDelete = act("delete", {"IMG_1", "IMG_2", "IMG_3"});
  return {
      {"move, one file system", false, none, good1},
      {"move, two file systems", true, none, good1},
      {"rating rename", false, none, rate1},
      {"several photos, one file system", false, none, manyDelete},
      {"several photos, two file systems", true, none, manyGood},
      {"undo of a move, one file system", false, good1, undo},
      {"undo of a move, two file systems", true, good1, undo},
      {"undo of a rating rename", false, rate1, undo},
      {"undo of several photos, one file system", false, manyDelete, undo},
      {"undo of several photos, two file systems", true, manyGood, undo},
      {"move without renameat2, one file system", false, none, good1, true},
      {"move without renameat2, two file systems", true, none, good1, true},
      {"undo of a move without renameat2", false, good1, undo, true},
  };
}

TEST_F(CullFaults, EveryFailingOperation) {
  // Filled in the clean runs alone, since the hook is taken off again before the runs with faults.
  std::set<std::string> words;  // the kinds of operation that were failed
  for (const Row& row : rows()) {
    if (row.crossFS && !crossFSAvailable()) {
      // A missing second file system is a failure here, not a silent skip, as half of the copying
      // code would otherwise go untested unnoticed.
      ADD_FAILURE() << row.name << ": /dev/shm and the temporary folder share a file system";
      continue;
    }
    Place place(row.crossFS);
    vfs::testForceLinkRename(row.linkRename);
    // The forced link-and-unlink mode is global; this switches it off at the end of each row, also
    // when an assertion returns early.
    ScopeExit plainRename([] { vfs::testForceLinkRename(false); });
    // The clean run gives the operations' count and their result.
    place.reset();
    Inventory was, done;
    int64_t total = 0;
    {
      // The block closes this library before the tree beneath it is removed for the runs with
      // faults.
      auto lib = openLib(place);
      ASSERT_TRUE(row.before(*lib).ok()) << row.name;
      was = inventory(place.folders());
      vfs::testOnOp([&](int64_t, std::string_view op, std::string_view) { words.emplace(op); });
      // Zero means that no operation fails. Called right before the operation, it lets the count
      // cover row.op alone, without the opening or the preparation.
      vfs::testFailOp(0);
      Status s = row.op(*lib);
      total = vfs::testOpCount();
      vfs::testOnOp(nullptr);
      ASSERT_TRUE(s.ok()) << row.name << ": " << s.error().message();
      done = inventory(place.folders());
    }
    // Without a real count the loop below would run hardly or not at all and the test would pass
    // without having checked anything.
    ASSERT_GT(total, 3) << row.name;
    // Operations are numbered from 1. Every k starts from a fresh tree and a newly opened library,
    // so one failure cannot influence the next.
    for (int64_t k = 1; k <= total; k++) {
      std::string what = std::string(row.name) + ", operation " + std::to_string(k) + " failing";
      place.reset();
      auto lib = openLib(place);
      ASSERT_TRUE(row.before(*lib).ok()) << what;
      vfs::testFailOp(k);
      // The status is not asserted, since an operation may cope with a failing step and still
      // succeed; what counts is where the files lie.
      Status s = row.op(*lib);
      // The fault is cleared before the undo below, which must run undisturbed.
      vfs::testFailOp(0);
      Inventory now = inventory(place.folders());
      expectWhole(was, done, now, what);
      EXPECT_EQ(partFiles(place.folders()), std::vector<std::string>{}) << what;
      // A failed undo leaves its step to be tried again.
      if (!s.ok() && std::string(row.name).rfind("undo", 0) == 0) {
        Status again = undo(*lib);
        EXPECT_TRUE(again.ok()) << what << ": " << again.error().message() << " after " << s.error().message();
        // The second try must give exactly the result of the clean run, not merely another whole
        // state.
        EXPECT_EQ(inventory(place.folders()), done) << what;
      }
    }
  }
  // The comparison is exact in both directions: a kind of operation that no longer occurs fails
  // the test just like a new one.
  EXPECT_EQ(words, (std::set<std::string>{"chtimes", "close", "link", "mkdir", "open", "remove", "rename", "sync",
                                          "syncdir", "write"}));
}

// Finds the operations of a clean run.
struct OpRecord {
  // The number to pass to testFailOp to make this very operation fail in a repeated run.
  int64_t n;
  std::string op, path;
};
std::vector<OpRecord> recordOps(const std::function<void()>& fn) {
  std::vector<OpRecord> ops;
  // Keeps the list intact should the hook be called from several threads at once.
  std::mutex mu;
  vfs::testOnOp([&](int64_t n, std::string_view op, std::string_view path) {
    std::lock_guard<std::mutex> lock(mu);
    // The views are copied to strings, as they need not outlive the call of the hook.
    ops.push_back({n, std::string(op), std::string(path)});
  });
  vfs::testFailOp(0);
  fn();
  // The hook refers to this function's locals and must be gone before they are.
  vfs::testOnOp(nullptr);
  return ops;
}

TEST_F(CullFaults, MoveAndItsRollBackFailing) {
  for (bool crossFS : {false, true}) {
    if (crossFS && !crossFSAvailable()) continue;
    Place place(crossFS);
    place.reset();
    std::set<std::string> sources;
    // IMG_1 is used because it has several files: the first can already be moved when the second
    // fails, which gives the roll back something to do.
    for (const std::string& f : kPhotos[0].second) sources.insert(place.root() + "/" + f);
    Inventory was;
    std::vector<OpRecord> ops;
    {
      auto lib = openLib(place);
      was = inventory(place.folders());
      ops = recordOps([&] { ASSERT_TRUE(act("good", {"IMG_1"})(*lib).ok()); });
    }
    // The second file's move fails...
    int64_t k = 0, seen = 0;
    // Finds the second rename that starts from a source path. Renames of other files, such as
    // temporaries, do not advance the counter.
    for (const OpRecord& o : ops)
      if (o.op == "rename" && sources.count(o.path) && ++seen == 2) {
        k = o.n;
        break;
      }
    ASSERT_GT(k, 0);
    int64_t last = 0;
    {
      place.reset();
      auto lib = openLib(place);
      vfs::testFailOp(k);
      ASSERT_FALSE(act("good", {"IMG_1"})(*lib).ok());
      // The count now includes the roll back, so the numbers from k + 1 up to this one are what
      // was done after the failure.
      last = vfs::testOpCount();
      // With just one fault the roll back must restore everything; this is the baseline for the
      // double faults below.
      ASSERT_EQ(inventory(place.folders()), was);
    }
    // ... and so does each operation of moving the first one back.
    ASSERT_GT(last, k);
    // One photo alone, and the same photo first in a batch: both keep in
    // their step what stays moved, so that undo brings it back.
    for (bool many : {false, true})
      for (int64_t j = k + 1; j <= last; j++) {
        std::string what = std::string(crossFS ? "two" : "one") + " file system(s), " + (many ? "batch, " : "") +
                           "operations " + std::to_string(k) + " and " + std::to_string(j) + " failing";
        place.reset();
        auto lib = openLib(place);
        // The first number makes the move fail, the second hits the work that follows it.
        vfs::testFailOps({k, j});
        Status s = act("good", many ? std::vector<std::string>{"IMG_1", "IMG_3"} : std::vector<std::string>{"IMG_1"})(*lib);
        vfs::testFailOp(0);
        ASSERT_FALSE(s.ok()) << what;
        Inventory now = inventory(place.folders());
        EXPECT_EQ(inventoryProblems(was, now, false), "") << what;
        EXPECT_EQ(partFiles(place.folders()), std::vector<std::string>{}) << what;
        bool leftMoved = false;
        for (const auto& [path, hash] : now) {
          // IMG_3 is left out because in the batch it may rightly have been moved although IMG_1
          // failed.
          if (was.count(path) || path.find("/IMG_3.") != std::string::npos) continue;
          leftMoved = true;
          EXPECT_NE(s.error().message().find(path), std::string::npos)
              << what << ": " << path << " is left moved but the error does not say so: " << s.error().message();
        }
        Status u = undo(*lib);
        // A batch has a step to undo in any case. A single photo has one only if some file stayed
        // moved; if all went back, undo must find nothing.
        if (leftMoved || many) {
          EXPECT_TRUE(u.ok()) << what << ": " << u.error().message();
        } else {
          EXPECT_EQ(u.error().message(), "nothing to undo") << what;
        }
        EXPECT_EQ(inventory(place.folders()), was) << what << ": undo did not bring every file back";
      }
  }
}

TEST_F(CullFaults, DestinationAppearingMeanwhileIsKept) {
  for (bool crossFS : {false, true}) {
    if (crossFS && !crossFSAvailable()) continue;
    // With the first file nothing has been moved yet; with the second, the first one has to be
    // brought back.
    for (int nth : {1, 2}) {
      std::string what =
          std::string(crossFS ? "two file systems" : "one file system") + ", file " + std::to_string(nth);
      Place place(crossFS);
      place.reset();
      auto lib = openLib(place);
      Inventory was = inventory(place.folders());
      // The order of the moves, from the sources' first rename attempts.
      std::set<std::string> sources;
      for (const std::string& f : kPhotos[0].second) sources.insert(place.root() + "/" + f);
      std::vector<std::string> order;
      int parts = 0;
      std::string intruder;
      vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
        if (op != "rename") return;
        std::string p(path);
        if (sources.count(p)) order.push_back(p);
        // On one file system the nth rename of a source is the moment. Across two, it is the nth
        // rename of a finished copy from its temporary name, so the intruder appears after the
        // copying, just before the copy gets its final name.
        bool hit = crossFS ? isPartName(baseName(p)) && ++parts == nth : sources.count(p) && int(order.size()) == nth;
        if (!hit || !intruder.empty()) return;
        // Builds the target from the source: the root and the slash after it are cut off, so
        // "<root>/DxO/IMG_1_DxO.jpg" becomes "<out>/Good/DxO/IMG_1_DxO.jpg".
        intruder = place.out() + "/Good/" + order.back().substr(place.root().size() + 1);
        touch(intruder, "someone else's file");
      });
      Status s = act("good", {"IMG_1"})(*lib);
      vfs::testOnOp(nullptr);
      ASSERT_FALSE(intruder.empty()) << what;
      ASSERT_FALSE(s.ok()) << what;
      EXPECT_EQ(s.error().message(), intruder + " already exists") << what;
      EXPECT_EQ(slurp(intruder), "someone else's file") << what;
      // The intruder is taken away first, so that the inventory can be compared directly with the
      // one from before.
      fs::remove(intruder);
      EXPECT_EQ(inventory(place.folders()), was) << what;
      EXPECT_EQ(partFiles(place.folders()), std::vector<std::string>{}) << what;
    }
  }
}

// What the crash test's child does when it acts: the photos, one of them rated before.
Op crashAct() { return act("good", {"IMG_1", "IMG_2", "IMG_3__2"}); }

// The child of the crash test: opens the library, acts or undoes, and is
// killed by SIGKILL at the k-th file operation.
TEST(CullCrashChild, Run) {
  // In an ordinary run of the whole test program the variable is not set, and this test steps
  // aside.
  const char* what = std::getenv("BD_CULL_CHILD");
  if (!what) GTEST_SKIP() << "runs only as the crash test's child";
  setDataDirForTest(std::getenv("BD_CULL_SETTINGS"));
  setBackgroundOnSource([] { return false; });
  // The same settings as in the fixture, which this plain TEST does not use. Otherwise the child's
  // numbering would drift from the parent's.
  setIndexFlushDelay(std::chrono::hours(24));
  Library lib(kDevice);
  ASSERT_TRUE(lib.OpenOpts({std::getenv("BD_CULL_ROOT")}, std::getenv("BD_CULL_OUT"), false, false, false, "").ok());
  int64_t k = std::atoll(std::getenv("BD_CULL_KILL"));
  vfs::testOnOp([k](int64_t n, std::string_view, std::string_view) {
    // SIGKILL cannot be caught, so no destructor runs and no buffer is written out, as in a real
    // crash.
    if (n == k) ::raise(SIGKILL);
  });
  // Counting starts after the opening, as in the parent's counting run, so k means the same
  // operation in both.
  vfs::testFailOp(0);
  (void)(std::string(what) == "undo" ? Op(undo) : crashAct())(lib);
}

// Runs the crash child to its end and returns 128 plus the signal that killed it, 137 for SIGKILL,
// or its exit code if it ended by itself. A failure to start or to wait gives -1.
int runChild(const std::string& what, const Place& place, const std::string& settings, int64_t k) {
  // The link leads to the running program itself, and the filter picks the one child test out of
  // it.
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=CullCrashChild.Run"};
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back("BD_CULL_CHILD=" + what);
  env.push_back("BD_CULL_ROOT=" + place.root());
  env.push_back("BD_CULL_OUT=" + place.out());
  env.push_back("BD_CULL_SETTINGS=" + settings);
  env.push_back("BD_CULL_KILL=" + std::to_string(k));
  // Pointers are taken only now that both lists are complete: adding a string could move the
  // others and leave earlier pointers dangling.
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Hides the child's normal output; its error output still reaches the terminal.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
}

TEST_F(CullFaults, KilledMidWay) {
  struct Crash {
    const char* name;
    bool crossFS;
    const char* child;  // "act" or "undo"
  };
  for (const Crash& c : std::vector<Crash>{{"several photos, two file systems", true, "act"},
                                           {"undo of several photos, two file systems", true, "undo"},
                                           {"several photos, one file system", false, "act"},
                                           {"undo of several photos, one file system", false, "undo"}}) {
    // Silently skipped here; EveryFailingOperation already reports the missing second file system.
    if (c.crossFS && !crossFSAvailable()) continue;
    bool undoing = std::string(c.child) == "undo";
    Place place(c.crossFS);
    place.reset();
    Inventory original = inventory(place.folders());
    // An earlier step, which undo must reach past the interrupted one; for
    // the undo, the step it takes back.
    Op before = undoing ? act("good", {"IMG_1", "IMG_2", "IMG_3"}) : act("rate", {"IMG_3"}, 2);
    int64_t total = 0;
    {
      auto lib = openLib(place);
      ASSERT_TRUE(before(*lib).ok());
      vfs::testFailOp(0);
      ASSERT_TRUE((undoing ? Op(undo) : crashAct())(*lib).ok());
      total = vfs::testOpCount();
    }
    for (int64_t k = 1; k <= total; k++) {
      std::string what = std::string(c.name) + ", killed at operation " + std::to_string(k);
      place.reset();
      {
        // Closed again at the end of the block, so the library is not open in two processes when
        // the child starts.
        auto lib = openLib(place);
        ASSERT_TRUE(before(*lib).ok()) << what;
      }
      Inventory was = inventory(place.folders());
      // Each k up to the counted total must really kill the child. A normal exit would mean that
      // the numbering of parent and child differs.
      ASSERT_EQ(runChild(c.child, place, settings.path(), k), 128 + SIGKILL) << what;
      Inventory now = inventory(place.folders());
      EXPECT_EQ(inventoryProblems(was, now, true), "") << what;
      // Reopened, undo gets past whatever the killed process left: each
      // step is either undone or dropped, none fails for ever.
      auto lib = openLib(place);
      bool emptied = false;
      // The limit of five turns a step that fails again and again into a test failure instead of
      // an endless loop.
      for (int i = 0; i < 5 && !emptied; i++) {
        Status s = undo(*lib);
        if (s.ok()) continue;
        emptied = s.error().message() == "nothing to undo";
        if (!emptied) {
          // The one other refusal allowed is that a file is gone; the loop then goes on to the
          // step before.
          EXPECT_NE(s.error().message().find("is gone (moved outside Brindlex?)"), std::string::npos)
              << what << ": " << s.error().message();
        }
      }
      EXPECT_TRUE(emptied) << what;
      now = inventory(place.folders());
      EXPECT_EQ(inventoryProblems(original, now, true), "") << what;
      if (undoing) {
        // An interrupted undo has just the one move to take back, so the tree must end exactly as
        // it began. After an act the earlier rating may remain, hence only the looser check above.
        EXPECT_EQ(now, original) << what << ": every photo is back, once";
      }
    }
  }
}

// The photo of the pause test: a RAW file, its sidecar and its JPEG.
const std::vector<std::pair<std::string, std::vector<std::string>>> kTriple = {
    {"IMG_7", {"IMG_7.NEF", "IMG_7.xmp", "IMG_7.jpg"}}};

// The child of the pause test: opens the library, moves IMG_7 into Good or
// undoes that, and stops itself (SIGSTOP) before the k-th rename or removal
// of the file layer, for the parent to kill it there.
TEST(CullPauseChild, Run) {
  const char* what = std::getenv("BD_PAUSE_CHILD");
  if (!what) GTEST_SKIP() << "runs only as the pause test's child";
  setDataDirForTest(std::getenv("BD_CULL_SETTINGS"));
  setBackgroundOnSource([] { return false; });
  setIndexFlushDelay(std::chrono::hours(24));
  Library lib(kDevice);
  ASSERT_TRUE(lib.OpenOpts({std::getenv("BD_CULL_ROOT")}, std::getenv("BD_CULL_OUT"), false, false, false, "").ok());
  // Counts just the operations that change names, separately from the numbering that testFailOp
  // uses.
  int64_t k = std::atoll(std::getenv("BD_PAUSE_AT")), seen = 0;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view) {
    // The hook runs before the operation, so the k-th rename or removal has not happened while the
    // process stands still.
    if ((op == "rename" || op == "remove" || op == "link") && ++seen == k) ::raise(SIGSTOP);
  });
  vfs::testFailOp(0);
  Status s = (std::string(what) == "undo" ? Op(undo) : act("good", {"IMG_7"}))(lib);
  // With k past the last pause the child finishes, and its exit code 0 tells the parent that there
  // are no more pauses.
  ASSERT_TRUE(s.ok()) << s.error().message();
}

// Runs the pause test's child to its k-th pause and kills it there; false
// when it ended before pausing.
bool killAtPause(const std::string& what, const Place& place, const std::string& settings, int64_t k) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=CullPauseChild.Run"};
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back("BD_PAUSE_CHILD=" + what);
  env.push_back("BD_CULL_ROOT=" + place.root());
  env.push_back("BD_CULL_OUT=" + place.out());
  env.push_back("BD_CULL_SETTINGS=" + settings);
  env.push_back("BD_PAUSE_AT=" + std::to_string(k));
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return false;
  int st = 0;
  // WUNTRACED makes waitpid return for a stopped child too; without it the parent would wait for
  // ever on a child that never ends.
  EXPECT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
  // The child ended without reaching the k-th pause. That is the expected end of the caller's
  // loop, provided the child itself passed.
  if (!WIFSTOPPED(st)) {
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << what << " at pause " << k << " failed";
    return false;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  // The wait above has collected the killed child, so it is surely gone before the caller opens
  // the library.
  return true;
}

// Where the photo lies, "root" or "Good", when all its files lie there.
std::string wholeIn(const Inventory& now, const Place& place) {
  std::set<std::string> where;
  // Whatever is not under the Good folder counts as "root", wherever it lies.
  for (const auto& [path, hash] : now) where.insert(path.rfind(place.out() + "/Good/", 0) == 0 ? "Good" : "root");
  // The number of files is checked as well: with one file at both ends there are four instead of
  // three, which is "split" like a photo with files in two places.
  return where.size() == 1 && now.size() == kTriple[0].second.size() ? *where.begin() : "split";
}

TEST_F(CullFaults, KilledBetweenRenamesAndRepairedAtOpening) {
  for (bool crossFS : {false, true}) {
    if (crossFS && !crossFSAvailable()) {
      ADD_FAILURE() << "/dev/shm and the temporary folder share a file system";
      continue;
    }
    for (std::string what : {"act", "undo"}) {
      bool undoing = what == "undo";
      Place place(crossFS);
      int64_t pauses = 0;
      // Has no upper limit: the loop ends when the child finishes without pausing, so it adapts to
      // however many renames and removals there are.
      for (int64_t k = 1;; k++) {
        std::string name = std::string(crossFS ? "two file systems, " : "one file system, ") + what +
                           " killed at pause " + std::to_string(k);
        place.reset(kTriple);
        Inventory original = inventory(place.folders());
        if (undoing) {
          auto lib = openLib(place);
          ASSERT_TRUE(act("good", {"IMG_7"})(*lib).ok()) << name;
        }
        Inventory was = inventory(place.folders());
        std::string before = wholeIn(was, place);
        if (!killAtPause(what, place, settings.path(), k)) break;
        pauses++;
        // The one outcome the repair may choose: finished only when every
        // target is there or every source gone, else rolled back.
        int sources = 0, targets = 0;
        for (const std::string& f : kTriple[0].second) {
          std::string inRoot = place.root() + "/" + f, inGood = place.out() + "/Good/" + f;
          // For an undo the roles are swapped: Good holds the sources and the root the targets.
          // Each existing file adds 1.
          sources += fs::exists(undoing ? inGood : inRoot);
          targets += fs::exists(undoing ? inRoot : inGood);
        }
        // After one of three plain renames there are 2 sources and 1 target, so the photo must go
        // back. Across file systems, 3 targets beside 3 remaining sources are enough to finish.
        bool mustFinish = targets == 3 || sources == 0;
        std::string record = "/.brindlex/" + intentFileName(kDevice);
        // Must be looked up before the library is opened, as opening repairs the move and removes
        // the record. The record may lie in either folder.
        bool recorded = fs::exists(place.out() + record) || fs::exists(place.root() + record);
        auto lib = openLib(place);
        std::vector<std::string> warnings = lib->Warnings();
        Inventory now = inventory(place.folders());
        // Whole, in one place, nothing doubled.
        EXPECT_EQ(inventoryProblems(was, now, false), "") << name;
        std::string at = wholeIn(now, place);
        ASSERT_NE(at, "split") << name;
        std::string warning = warnings.empty() ? "" : warnings[0];
        EXPECT_LE(warnings.size(), 1u) << name;
        std::string said = undoing ? "An interrupted undo was repaired: undoing IMG_7"
                                   : "An interrupted action was repaired: moving IMG_7 to Good/IMG_7";
        std::string finished = said + " was finished", rolledBack = said + " was rolled back";
        // No record means that the child died before it was in place or after it was removed;
        // opening must then neither report nor change anything.
        if (recorded) {
          EXPECT_EQ(warning.rfind(mustFinish ? finished : rolledBack, 0), 0u)
              << name << ": " << sources << " sources and " << targets << " targets were there: " << warning;
          EXPECT_EQ(at, mustFinish ? (undoing ? "root" : "Good") : before) << name;
        } else {
          EXPECT_EQ(warning, "") << name;
          EXPECT_EQ(now, was) << name << ": nothing repaired, so nothing may have changed";
        }
        // Undo takes back the finished move, or knows the undo finished.
        bool inGood = at == "Good";
        Status u = undo(*lib);
        if (inGood) {
          EXPECT_TRUE(u.ok()) << name << ": " << u.error().message();
          // The first undo took back the one finished move, so this second one must find nothing
          // left.
          u = undo(*lib);
        }
        ASSERT_FALSE(u.ok()) << name;
        EXPECT_EQ(u.error().message(), "nothing to undo") << name;
        EXPECT_EQ(inventory(place.folders()), original) << name;
      }
      // The pauses before each file's rename and removal, and those of the record.
      EXPECT_GE(pauses, 4) << (crossFS ? "two" : "one") << " file system(s), " << what;
    }
  }
}

// A record whose photo has only the first of its three targets in place
// (the other two still at their sources) is rolled back, never counted as
// finished; the same record with every target in place is finished.
TEST_F(CullFaults, HandWrittenRecordIsRepairedByWhatLiesThere) {
  for (bool allThere : {false, true}) {
    std::string name = allThere ? "every target there" : "the first of three targets there";
    Place place(false);
    place.reset(kTriple);
    Inventory original = inventory(place.folders());
    {
      auto lib = openLib(place);  // makes the output folder
    }
    std::vector<std::string> files = kTriple[0].second;
    Json renames = Json::array();
    for (const std::string& f : files)
      renames.push_back(Json{{"From", place.root() + "/" + f}, {"To", place.out() + "/Good/" + f}});
    fs::create_directories(place.out() + "/Good");
    // Puts the files where the interrupted move would have left them: the first one only, or all
    // three.
    for (size_t i = 0; i < files.size(); i++)
      if (i == 0 || allThere) fs::rename(place.root() + "/" + files[i], place.out() + "/Good/" + files[i]);
    Json head{{"intent", "action"}, {"batch", false}, {"hlc", 1}, {"id", "handwritten"}};
    Json line{{"n", 0}, {"root", 0}, {"rootDir", place.root()}, {"folder", ""}, {"stem", "IMG_7"},
              {"hlc", 2}, {"renames", renames}, {"log", Json::array()}};
    // The record is one line for the whole action followed by one line per photo, each compact
    // JSON and ended by a newline.
    touch(place.out() + "/.brindlex/" + intentFileName(kDevice), jsonCompact(head) + "\n" + jsonCompact(line) + "\n");
    auto lib = openLib(place);
    std::vector<std::string> warnings = lib->Warnings();
    ASSERT_EQ(warnings.size(), 1u) << name;
    EXPECT_EQ(warnings[0], std::string("An interrupted action was repaired: moving IMG_7 was ") +
                               (allThere ? "finished." : "rolled back."))
        << name;
    Inventory now = inventory(place.folders());
    EXPECT_EQ(wholeIn(now, place), allThere ? "Good" : "root") << name;
    EXPECT_EQ(inventoryProblems(original, now, false), "") << name;
    // Once repaired, the record must be gone, or the next opening would repair the same move
    // again.
    EXPECT_FALSE(fs::exists(place.out() + "/.brindlex/" + intentFileName(kDevice))) << name;
  }
}

// A file found at both ends of an interrupted move whose copies differ (the
// other end was changed meanwhile) keeps both, and the warning names them.
TEST_F(CullFaults, InterruptedMoveKeepsCopiesThatDiffer) {
  if (!crossFSAvailable()) GTEST_FAIL() << "/dev/shm and the temporary folder share a file system";
  Place place(true);
  // Tries one pause after another until a copy stands beside its source; a child that finishes
  // first ends the search with a failure.
  for (int64_t k = 1;; k++) {
    place.reset(kTriple);
    Inventory was = inventory(place.folders());
    ASSERT_TRUE(killAtPause("act", place, settings.path(), k)) << "no pause left a file at both ends";
    Inventory now = inventory(place.folders());
    // The same number of files means no file is doubled at this pause, so it is of no use here.
    if (now.size() == was.size()) continue;
    // The copy stands, its source is not removed yet.
    std::string copy;
    for (const auto& [path, hash] : now)
      if (!was.count(path)) copy = path;
    ASSERT_FALSE(copy.empty());
    // The bare name is enough, since all files of kTriple lie directly in the root.
    std::string source = place.root() + "/" + baseName(copy);
    ASSERT_TRUE(was.count(source));
    // From here on the two ends differ, so neither can be dropped as a mere duplicate of the
    // other.
    touch(copy, "changed meanwhile");
    auto lib = openLib(place);
    std::vector<std::string> warnings = lib->Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("both " + source + " and " + copy + " are kept, as they differ"), std::string::npos)
        << warnings[0];
    EXPECT_EQ(slurp(copy), "changed meanwhile");
    EXPECT_EQ(inventory(place.folders())[source], was[source]);
    break;
  }
}

// Data reaches the disk before the names that point to it: a copy's data
// and its temporary's folder entry before the rename to its final name, that
// name before the source goes, and the intent record before any rename.
TEST_F(CullFaults, FlushesComeBeforeTheNames) {
  for (bool crossFS : {false, true}) {
    if (crossFS && !crossFSAvailable()) continue;
    Place place(crossFS);
    place.reset(kTriple);
    auto lib = openLib(place);
    std::vector<OpRecord> ops = recordOps([&] { ASSERT_TRUE(act("good", {"IMG_7"})(*lib).ok()); });
    auto find = [&](size_t from, size_t to, const std::string& op, const std::string& path) -> size_t {
      // Searches the half-open range from "from" to "to"; the min makes a start beyond the end an
      // empty search.
      for (size_t i = std::min(from, to); i < to; i++)
        if (ops[i].op == op && ops[i].path == path) return i;
      return std::string::npos;
    };
    auto rfind = [&](size_t before, const std::string& op, const std::string& path) -> size_t {
      // Walks backwards to the nearest match before the given index. The test comes before the
      // decrement, so index 0 is still looked at and the unsigned counter never wraps inside the
      // body.
      for (size_t i = before; i-- > 0;)
        if (ops[i].op == op && ops[i].path == path) return i;
      return std::string::npos;
    };
    std::string where = crossFS ? "two file systems" : "one file system";
    std::set<std::string> sources;
    for (const std::string& f : kTriple[0].second) sources.insert(place.root() + "/" + f);
    size_t firstMove = std::string::npos, copies = 0;
    for (size_t i = 0; i < ops.size(); i++) {
      const OpRecord& o = ops[i];
      if (o.op == "rename" && sources.count(o.path) && firstMove == std::string::npos) firstMove = i;
      // A rename from a temporary name is the end of a copy; the recorded path is the name the
      // rename starts from.
      if (o.op != "rename" || !isPartName(baseName(o.path))) continue;
      copies++;
      std::string folder = dirName(o.path);
      // The nearest of each before the rename is taken, and they must lie in the order write,
      // flush of the file, flush of its folder.
      size_t write = rfind(i, "write", o.path), sync = rfind(i, "sync", o.path), dsync = rfind(i, "syncdir", folder);
      EXPECT_NE(write, std::string::npos) << where;
      EXPECT_NE(sync, std::string::npos) << where << ": " << o.path << " renamed without a flush";
      EXPECT_NE(dsync, std::string::npos) << where << ": " << folder << " not flushed before the rename";
      // A missing entry is npos, the largest size_t, which would satisfy a less-than by accident;
      // it is reported above and kept out of the comparison.
      if (sync != std::string::npos && write != std::string::npos) {
        EXPECT_LT(write, sync) << where;
      }
      if (sync != std::string::npos && dsync != std::string::npos) {
        EXPECT_LT(sync, dsync) << where;
      }
      // The final name is flushed before the source is removed.
      size_t removal = std::string::npos;
      for (size_t j = i + 1; j < ops.size() && removal == std::string::npos; j++)
        if (ops[j].op == "remove" && sources.count(ops[j].path)) removal = j;
      ASSERT_NE(removal, std::string::npos) << where;
      // The temporary is renamed within its folder, so flushing that folder once more after the
      // rename makes the final name durable. Only then may a source go.
      EXPECT_NE(find(i + 1, removal, "syncdir", folder), std::string::npos)
          << where << ": the source went before the copy's name was flushed";
    }
    // Keeps the checks above from passing unused: all three files must have been copied across
    // file systems, and none on a single one.
    EXPECT_EQ(copies, crossFS ? kTriple[0].second.size() : 0u) << where;
    ASSERT_NE(firstMove, std::string::npos) << where;
    std::string meta = place.out() + "/.brindlex";
    std::string record = meta + "/" + intentFileName(kDevice);
    // The record is written under a .tmp name, flushed, renamed, and its folder flushed, all
    // before the first source is touched. A crash during the moves thus finds a complete record.
    size_t rsync = rfind(firstMove, "sync", record + ".tmp"), rname = rfind(firstMove, "rename", record + ".tmp"),
           rdir = rfind(firstMove, "syncdir", meta);
    EXPECT_NE(rsync, std::string::npos) << where << ": the intent record is not flushed before the first rename";
    EXPECT_NE(rname, std::string::npos) << where;
    EXPECT_NE(rdir, std::string::npos) << where << ": the intent record's name is not flushed";
    if (rsync != std::string::npos && rname != std::string::npos) {
      EXPECT_LT(rsync, rname) << where;
    }
    if (rname != std::string::npos && rdir != std::string::npos) {
      EXPECT_LT(rname, rdir) << where;
    }
  }
}

}  // namespace
}  // namespace brindlex

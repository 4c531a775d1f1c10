/*
 * Checks the stored list of folder sets, the time-bounded background check, the photo search, the
 * mount table reader and the two routes. Tests on the ServerTest fixtures work in temporary
 * settings and photo folders and hand the route handlers made-up requests; the others call the
 * functions directly. Nothing here measures time: a hung check is held by a promise the test
 * releases itself, and a mount table is passed in as text, so the outcome does not hang on the
 * machine's speed or drives.
 */
#include "core/app/recents.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "core/app/app_test_util.h"

namespace brindlex {
namespace {

using apptest::request;
using apptest::ServerTest;
using brindlex::testing::modeOf;
using brindlex::testing::slurp;
using brindlex::testing::touch;
namespace fs = std::filesystem;

class Recents : public ServerTest {};

// The flags are positional: immutable, then sync selections, then no sync. Comparing whole Options
// built here also shows that no other field changed on the way through the file.
Options set(std::vector<std::string> in, std::string out = "", bool imm = false, bool sync = false, bool noSync = false) {
  Options o;
  o.Inputs = std::move(in);
  o.Output = std::move(out);
  o.Immutable = imm;
  o.SyncSel = sync;
  o.NoSync = noSync;
  return o;
}

TEST_F(Recents, NewestFirstOnePerKeyAtMostTwenty) {
  EXPECT_TRUE(loadRecents().empty());
  // One more than the limit, so /p/0, the oldest, must have dropped out and /p/1 is last.
  for (int i = 0; i < 21; i++) addRecent(set({"/p/" + std::to_string(i)}));
  auto list = loadRecents();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0].opts.Inputs[0], "/p/20");
  EXPECT_EQ(list[19].opts.Inputs[0], "/p/1");

  addRecent(set({"/p/5"}, "", false, false, true));  // noSync is not part of the key
  // The set above took the place of the loop's /p/5, so the count stayed 20. This one and the next
  // two differ from it in output, immutable or sync selections, which are in the key, so each is a
  // new entry and pushes out the oldest: /p/1, /p/2 and /p/3 go.
  addRecent(set({"/p/5"}, "/out"));
  addRecent(set({"/p/5"}, "", true));
  addRecent(set({"/p/5"}, "", false, true));
  list = loadRecents();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0].opts, set({"/p/5"}, "", false, true));
  EXPECT_EQ(list[1].opts, set({"/p/5"}, "", true));
  EXPECT_EQ(list[2].opts, set({"/p/5"}, "/out"));
  // noSync is outside the key but still stored: the entry carries the value given last.
  EXPECT_EQ(list[3].opts, set({"/p/5"}, "", false, false, true));
  EXPECT_EQ(list[4].opts.Inputs[0], "/p/20");
  int fives = 0;
  for (auto& r : list) fives += r.opts.Inputs[0] == "/p/5";
  // Four, not five: the plain /p/5 from the loop was replaced.
  EXPECT_EQ(fives, 4);
  EXPECT_FALSE(list[0].used.empty());

  // The file: indented by one space, private, never torn.
  std::string path = recentsPath();
  EXPECT_EQ(path, settings / "recents.json");
  std::string text = slurp(path);
  // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
  // the time, which differs on each run, and shows that an empty output and false flags are left
  // out.
  EXPECT_EQ(text.rfind("[\n {\n  \"inputs\": [\n   \"/p/5\"\n  ],\n  \"syncSelections\": true,\n  \"used\": ", 0), 0u)
      << text.substr(0, 120);
  EXPECT_EQ(modeOf(path), 0600u);
  for (auto& e : fs::directory_iterator(settings.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A file that cannot be parsed counts as an empty list, not as an error.
  touch(path, "{not json");
  EXPECT_TRUE(loadRecents().empty());
}

TEST_F(Recents, FolderIsMadePrivate) {
  // The settings folder here is two levels below the temporary one, so addRecent has to create it
  // before it can write.
  std::string nested = settings / "deeper/Brindlex";
  setDataDirForTest(nested);
  addRecent(set({"/x"}));
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(nested + "/recents.json"), 0600u);
}

TEST_F(Recents, RouteShowsTheList) {
  addRecent(set({"/a", "/b"}, "/o"));
  auto r = call(&server::handleRecents, request("GET", "/api/recents"));
  ASSERT_EQ(r.status, 200);
  auto j = r.json();
  ASSERT_EQ(j["recents"].size(), 1u);
  EXPECT_EQ(j["recents"][0]["inputs"], Json::parse(R"(["/a","/b"])"));
  EXPECT_EQ(j["recents"][0]["output"], "/o");
  EXPECT_TRUE(j["recents"][0].contains("used"));
  EXPECT_FALSE(j["recents"][0].contains("immutable"));
}

TEST(Within, BoundsAndDoesNotPileUp) {
  // Far longer than these checks need, so a slow machine cannot turn an answer into a timeout.
  const auto ample = std::chrono::hours(1);
  Answer quick = within("quick", ample, [] { return true; });
  EXPECT_TRUE(quick.inTime);
  EXPECT_TRUE(quick.yes);
  Answer no = within("no", ample, [] { return false; });
  EXPECT_TRUE(no.inTime);
  EXPECT_FALSE(no.yes);

  // A hung check: the caller gives up at its limit, and later calls start no
  // second check but answer at once, whatever limit they give (an hour here:
  // a call that waited would never end the test).
  std::atomic<int> started{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // started lives on this stack, so the test must not return while a check still runs. The loop at
  // the end sees to that: it stops only when a second check has answered, which needs the first to
  // have ended.
  auto hung = [&started, released] {
    started++;
    released.wait();
    return true;
  };
  // The check cannot finish before release is set, so the limit passes however fast the machine
  // is.
  Answer slow = within("hung drive", std::chrono::milliseconds(50), hung);
  EXPECT_FALSE(slow.inTime);
  Answer again = within("hung drive", ample, hung);
  EXPECT_FALSE(again.inTime);
  EXPECT_EQ(started.load(), 1);
  // Has to come before the loop, which would otherwise spin for ever on a check that cannot end.
  release.set_value();
  // Once the check ended, a new one runs (until then, calls still answer at once).
  Answer after;
  while (!(after = within("hung drive", ample, hung)).inTime) std::this_thread::yield();
  EXPECT_TRUE(after.yes);
  // The second run found the future already set and so returned without waiting.
  EXPECT_EQ(started.load(), 2);
}

TEST(HasPhotos, DepthAndKinds) {
  brindlex::testing::TempDir t;
  touch(t / "side/a.xmp");
  touch(t / "two/x/b.jpg");
  touch(t / "three/x/y/z/c.jpg");
  touch(t / "hidden/.cache/d.jpg");
  touch(t / "flat/e.mp4");
  // Depth 0 looks in the folder itself only. c.jpg lies three levels below "three", so depth 2
  // misses it and depth 3 finds it. A sidecar alone does not count, a video does, folders starting
  // with a dot are skipped, and a missing folder is a plain no.
  struct Case {
    std::string dir;
    int depth;
    bool want;
  } cases[] = {
      {"side", 2, false}, {"two", 2, true}, {"two", 0, false}, {"three", 2, false},
      {"three", 3, true}, {"hidden", 2, false}, {"flat", 0, true}, {"missing", 2, false},
  };
  for (auto& c : cases) EXPECT_EQ(hasPhotos(t / c.dir, c.depth), c.want) << c.dir << " " << c.depth;
}

TEST(VolumeMounts, FoldersUnderTheMediaFolders) {
  std::string table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/ann/SD\\040CARD vfat rw 0 0\n"
      "/dev/sdc1 /media/ann/CAM10 vfat rw 0 0\n"
      "/dev/sdc2 /media/ann/CAM9 vfat rw 0 0\n"
      "/dev/sdd1 /media/bob/OTHER vfat rw 0 0\n"
      "/dev/sde1 /run/media/ann/Backup ext4 rw 0 0\n"
      "/dev/sdf1 /mnt ext4 rw 0 0\n"
      "/dev/sdg1 /mnt/nas nfs rw 0 0\n"
      "/dev/sdg2 /mnt/nas/deeper nfs rw 0 0\n"
      "tmpfs /media/ann tmpfs rw 0 0\n"
      "garbage\n";
  // \040 in the table is an escaped space. Names sort by number, CAM9 before CAM10. Left out are
  // bob's drive, /mnt/nas/deeper as it is not directly under /mnt, /media/ann itself, and the line
  // without fields.
  EXPECT_EQ(volumeMounts(table, "ann"),
            (std::vector<std::string>{"/media/ann/CAM9", "/media/ann/CAM10", "/media/ann/SD CARD",
                                      "/run/media/ann/Backup", "/mnt", "/mnt/nas"}));
  // With no user name the two per-user folders are skipped and only /mnt remains.
  EXPECT_EQ(volumeMounts(table, ""), (std::vector<std::string>{"/mnt", "/mnt/nas"}));
}

class Browse : public ServerTest {};

TEST_F(Browse, ListsFoldersAndPhotos) {
  touch(photos / "IMG_10.jpg");
  touch(photos / "IMG_2.CR2");
  touch(photos / "IMG_2.xmp");
  touch(photos / "notes.txt");
  touch(photos / "Trip 10/a.jpg");
  touch(photos / "Trip 9/a.jpg");
  touch(photos / ".hidden/a.jpg");
  touch(photos / "sidecars/a.xmp");
  auto r = call(&server::handleBrowse, request("GET", "/api/browse?path=" + photos.path()));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["path"], photos.path());
  EXPECT_EQ(j["parent"], fs::path(photos.path()).parent_path().string());
  // The order ignores case and compares numbers by value; the dot folder is not listed.
  EXPECT_EQ(j["dirs"], Json::parse(R"(["sidecars","Trip 9","Trip 10"])"));
  // IMG_10.jpg and IMG_2.CR2; the sidecar and the text file do not count.
  EXPECT_EQ(j["photos"], 2);
  EXPECT_TRUE(j["places"].is_array());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The reply keeps its keys in this order, so a reordering in browseReply fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "parent", "dirs", "photos", "places"}));

  auto side = call(&server::handleBrowse, request("GET", "/api/browse?path=" + photos / "sidecars")).json();
  EXPECT_EQ(side["photos"], 0);
  // Without sub-folders dirs is null, not an empty array.
  EXPECT_TRUE(side["dirs"].is_null());
  auto root = call(&server::handleBrowse, request("GET", "/api/browse?path=/")).json();
  EXPECT_EQ(root["parent"], "");

  auto file = call(&server::handleBrowse, request("GET", "/api/browse?path=" + photos / "IMG_10.jpg"));
  EXPECT_EQ(file.status, 400);
  EXPECT_EQ(file.json()["error"], photos / "IMG_10.jpg" + " is not a folder");
  EXPECT_EQ(call(&server::handleBrowse, request("GET", "/api/browse?path=" + photos / "nope")).status, 400);
}

TEST_F(Browse, StartingPlaces) {
  brindlex::testing::TempDir home;
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  touch(home / "Pictures/Screenshots/s.png");
  touch(home / "Downloads/a/b/c/deep.jpg");  // three levels down: not offered
  touch(home / "Desktop/shot.jpg");
  auto places = startPlaces();
  // Put back before the first ASSERT, which returns from the test on failure and would leave later
  // tests with the temporary home.
  setenv("HOME", oldHome.c_str(), 1);
  ASSERT_GE(places.size(), 4u);
  auto want = [](std::string path, std::string label, std::string kind) { return Place{path, label, kind}; };
  std::vector<Place> head(places.begin(), places.begin() + 4);
  auto same = [](const Place& a, const Place& b) { return a.path == b.path && a.label == b.label && a.kind == b.kind; };
  std::vector<Place> expected = {want(home.path(), "Home", "home"), want(home / "Pictures", "Pictures", "pictures"),
                                 want(home / "Pictures/Screenshots", "Screenshots", "pictures"),
                                 want(home / "Desktop", "Desktop", "downloads")};
  for (size_t i = 0; i < 4; i++) EXPECT_TRUE(same(head[i], expected[i])) << i << ": " << head[i].path << " " << head[i].label;
  // What follows depends on the drives mounted on this machine, so only the kind can be checked.
  for (size_t i = 4; i < places.size(); i++) EXPECT_EQ(places[i].kind, "volume") << places[i].path;
}

}  // namespace
}  // namespace brindlex

// Hostile folders through the real program: sidecar tags that name paths,
// and links or folders where a move would place a photo. Every entry of the
// whole temporary tree, inside and outside the library, is read before and
// after: nothing outside the folders a request works on may change, and
// every photo must stay whole and listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "97531";

std::string sha(const std::string& path) {
  Sha256Digest d = sha256(readAll(path));
  return hexEncode(d.data(), d.size());
}

// Relative path -> what stands there: a file's SHA-256, a link's target, or
// "folder". Links are not followed.
std::map<std::string, std::string> wholeTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = it->is_regular_file() ? sha(it->path().string()) : "other";
    }
  }
  return out;
}

bool within(const std::string& rel, const std::vector<std::string>& folders) {
  for (const std::string& f : folders)
    if (rel == f || rel.rfind(f + "/", 0) == 0) return true;
  return false;
}

// The entries outside the given folders (relative to the tree's root).
std::map<std::string, std::string> outside(const std::map<std::string, std::string>& tree,
                                           const std::vector<std::string>& folders) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, what] : tree)
    if (!within(rel, folders)) out[rel] = what;
  return out;
}

// The contents of the pictures inside the given folders, sorted.
std::vector<std::string> pictures(const std::map<std::string, std::string>& tree,
                                  const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& [rel, what] : tree)
    if (within(rel, folders) && rel.size() > 4 && rel.substr(rel.size() - 4) == ".jpg" && what.size() == 64)
      out.push_back(what);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> listedStems(Served& p) {
  std::vector<std::string> out;
  Json items = jsonOf(p.get("api/state"))["items"];
  if (items.is_array())
    for (const Json& it : items) out.push_back(it.value("stem", ""));
  std::sort(out.begin(), out.end());
  return out;
}

Json refs(const std::vector<std::string>& stems) {
  Json items = Json::array();
  for (const std::string& s : stems) items.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
  return items;
}

std::string sidecar(const std::string& tags) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:brindlex=\"http://brindlex.app/ns/1.0/\" brindlex:Tags=\"" +
         tags + "\"/></rdf:RDF></x:xmpmeta>\n";
}

TEST(Hostile, FoldersKeepEveryPhotoAndNothingElseChanges) {
  struct Env {
    std::string root, in, dest;
  };
  struct Case {
    std::string name;
    std::function<void(const Env&)> setup;
    // The request, its reply's check; the library's stems afterwards.
    std::function<void(Served&, const Env&)> act;
    std::vector<std::string> listed;
    std::string logged;  // a text the program's log must hold
  };
  auto tagRed = [](const std::string& stem, const std::string& want) {
    return [stem, want](Served& p, const Env&) {
      HttpReply r = p.post("api/tag", {{"items", refs({stem})}, {"add", {"red"}}, {"remove", Json::array()}});
      ASSERT_EQ(r.status, 200) << r.body;
      Json j = jsonOf(r);
      EXPECT_EQ(j["errors"], nullptr) << r.body;
      EXPECT_EQ(j["items"][0].value("stem", ""), want) << r.body;
    };
  };
  auto moveKept = [](const std::string& stem, const std::string& reason) {
    return [stem, reason](Served& p, const Env& e) {
      HttpReply r = p.post("api/move", {{"items", refs({stem})}, {"dest", e.dest}, {"rename", false}});
      ASSERT_EQ(r.status, 200) << r.body;
      Json j = jsonOf(r);
      EXPECT_EQ(j["moved"], 0) << r.body;
      EXPECT_EQ(j["kept"], 1) << r.body;
      ASSERT_TRUE(j["problems"].is_array()) << r.body;
      std::string want = reason;
      for (size_t at = want.find("DEST"); at != std::string::npos; at = want.find("DEST")) want.replace(at, 4, e.dest);
      EXPECT_EQ(j["problems"][0], stem + ": " + want + "; kept here") << r.body;
    };
  };
  auto tagged = [](const std::string& stem, const std::string& tags) {
    return [stem, tags](const Env& e) {
      spit(e.in + "/" + stem + ".jpg", bareJPEG(40, 30));
      spit(e.in + "/" + stem + ".xmp", sidecar(tags));
    };
  };
  // The photo, an equal picture elsewhere, and at the photo's target what
  // place() puts there.
  auto atTarget = [](const std::string& stem, std::function<void(const Env&, const std::string&)> place) {
    return [stem, place](const Env& e) {
      spit(e.in + "/" + stem + ".jpg", bareJPEG(40, 30));
      spit(e.root + "/elsewhere/" + stem + ".jpg", bareJPEG(40, 30));
      fs::create_directories(e.dest);
      place(e, e.dest + "/" + stem + ".jpg");
    };
  };
  const std::string notOwn = " is there already, and is not a file of its own";
  const std::vector<Case> cases = {
      {"sidecar tag leads up", tagged("IMG_1", "/../../x,trip"), tagRed("IMG_1", "IMG_1_trip_red_"),
       {"IMG_1_trip_red_"}, "IMG_1.xmp: tag left out: "},
      {"sidecar tag leads three folders up", tagged("IMG_1", "/../../../ESC,trip"),
       tagRed("IMG_1", "IMG_1_trip_red_"), {"IMG_1_trip_red_"}, "IMG_1.xmp: tag left out: "},
      {"sidecar tag names a sub-folder", tagged("IMG_2", "sub/x"), tagRed("IMG_2", "IMG_2_red_"), {"IMG_2_red_"},
       "IMG_2.xmp: tag left out: "},
      {"sidecar tag with backslashes and dots", tagged("IMG_2", "..\\..\\x, ok "), tagRed("IMG_2", "IMG_2_ok_red_"),
       {"IMG_2_ok_red_"}, "IMG_2.xmp: tag left out: "},
      {"link at the target to an equal file elsewhere",
       atTarget("IMG_3", [](const Env& e, const std::string& t) { fs::create_symlink(e.root + "/elsewhere/IMG_3.jpg", t); }),
       moveKept("IMG_3", "IMG_3.jpg" + notOwn), {"IMG_3"}, ""},
      {"relative link at the target to an equal file elsewhere",
       atTarget("IMG_3", [](const Env&, const std::string& t) { fs::create_symlink("../../../../elsewhere/IMG_3.jpg", t); }),
       moveKept("IMG_3", "IMG_3.jpg" + notOwn), {"IMG_3"}, ""},
      {"link at the target to the original itself",
       atTarget("IMG_4", [](const Env& e, const std::string& t) { fs::create_symlink(e.in + "/IMG_4.jpg", t); }),
       moveKept("IMG_4", "already in DEST"), {"IMG_4"}, ""},
      {"dangling link at the target",
       atTarget("IMG_5", [](const Env& e, const std::string& t) { fs::create_symlink(e.root + "/nowhere.jpg", t); }),
       moveKept("IMG_5", "IMG_5.jpg" + notOwn), {"IMG_5"}, ""},
      {"folder at the target", atTarget("IMG_6", [](const Env&, const std::string& t) { fs::create_directories(t); }),
       moveKept("IMG_6", "IMG_6.jpg" + notOwn), {"IMG_6"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // Deep enough that a name leading up stays inside the inventory.
    Env e{d.path(), d.path() + "/a/b/c/in", d.path() + "/a/b/c/dest"};
    c.setup(e);
    const std::vector<std::string> chosen{"a/b/c/in", "a/b/c/dest"};
    auto before = wholeTree(d.path());
    {
      Served p({e.in}, kCode);
      ASSERT_FALSE(p.url.empty()) << p.err();
      c.act(p, e);
      EXPECT_EQ(listedStems(p), c.listed);
      if (!c.logged.empty()) EXPECT_NE(p.err().find(c.logged), std::string::npos) << p.err();
    }
    auto after = wholeTree(d.path());
    EXPECT_EQ(outside(after, chosen), outside(before, chosen));
    EXPECT_EQ(pictures(after, chosen), pictures(before, chosen));
    // A link or folder at a target stays as it was.
    for (const auto& [rel, what] : before)
      if (rel.rfind("a/b/c/dest/", 0) == 0) EXPECT_EQ(after[rel], what) << rel;
  }
}

}  // namespace
}  // namespace brindlex::e2e

// Sidecars on files made here, checked by xmllint (well-formed XML after
// every change) and exiftool (it reads back what we wrote), and sidecars that
// exiftool wrote, which keep everything of theirs.
#include "core/cull/sidecars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/cull/cull_hooks.h"
#include "core/cull/namespaces.h"
#include "core/library/actions.h"
#include "core/library/culling_later.h"
#include "core/library/file_index.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::touch;
namespace fs = std::filesystem;

// Gives standard output and standard error joined. A program that could not be run gives its error
// message as the text and -1 as the code, so a caller that compares the code with 0 catches both
// kinds of failure.
std::string run(const std::vector<std::string>& argv, int* code = nullptr) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  if (code) *code = r.ok() ? r->exitCode : -1;
  return r.ok() ? r->out + r->err : r.error().message();
}

// exiftool's "[Group] Name : value" lines as group:name -> value.
std::map<std::string, std::string> exif(const std::string& path) {
  std::map<std::string, std::string> out;
  // -a keeps repeated tags, -G1 prints the precise group (XMP-xmp rather than XMP), and -s prints
  // tag names instead of descriptions; the keys in the tests depend on the last two.
  std::string text = run({"exiftool", "-a", "-G1", "-s", path});
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // For "[XMP-xmp]  Rating   : 3" the bracket closes at 8, the name is trimmed to "Rating", and
    // the entry becomes "XMP-xmp:Rating" -> "3".
    size_t close = line.find(']'), colon = line.find(" : ");
    // Lines of another shape, such as an error message, are passed over. A failed exiftool run
    // therefore shows up as missing values in the caller's comparisons, not here.
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    // When a key is printed more than once, the last value wins.
    out[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
  }
  return out;
}

// xmllint with --noout prints nothing but its complaints, so the output and the sidecar's text
// together explain a failure.
void expectWellFormed(const std::string& path, const std::string& what) {
  int code = 0;
  std::string out = run({"xmllint", "--noout", path}, &code);
  EXPECT_EQ(code, 0) << what << ": " << out << "\n" << slurp(path);
}

// Passed as the list to remove. xmpSetAttrs takes all of these out before it inserts props, so a
// property missing from props is cleared rather than kept.
const std::vector<std::string> kOurs{"brindlex:Rotate", "brindlex:Crop", "brindlex:Tags"};

class Sidecars : public ::testing::Test {
 protected:
  // A missing tool fails the test instead of skipping it: the ASSERT in SetUp keeps the test body
  // from running.
  void SetUp() override {
    ASSERT_FALSE(lookPath("xmllint").empty()) << "xmllint is missing (scripts/setup installs libxml2-utils)";
    ASSERT_FALSE(lookPath("exiftool").empty()) << "exiftool is missing (scripts/setup installs it)";
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    // Needed for writeSidecar, which reaches writeGroupSidecars only through the installed hooks.
    installCullHooks();
  }
  // Runs even when an ASSERT in SetUp has failed, so the overrides do not leak into the next test.
  void TearDown() override {
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  std::string at(const std::string& name) { return dir / name; }
  testing::TempDir settings, dir;
};

TEST_F(Sidecars, NewPacketByteForByte) {
  // The expected text is spelled out instead of being built with newSidecarPacket, so that a
  // change in layout, indentation or attribute order is noticed.
  std::string p = at("IMG_1.xmp");
  ASSERT_TRUE(xmpSetAttrs(p, {{"brindlex:Rotate", "90"}, {"brindlex:Tags", "a&b\"c"}}, kOurs).ok());
  std::string want = std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n") +
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlex\">\n"
                     " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                     "  <rdf:Description rdf:about=\"\"\n"
                     "    xmlns:brindlex=\"" + std::string(kBrindlexNS) + "\"\n"
                     "   brindlex:Rotate=\"90\"\n"
                     "   brindlex:Tags=\"a&amp;b&#34;c\"\n"
                     "   brindlex:CreatedSidecar=\"True\"/>\n"
                     " </rdf:RDF>\n"
                     "</x:xmpmeta>\n"
                     "<?xpacket end=\"w\"?>\n";
  EXPECT_EQ(slurp(p), want);
  EXPECT_EQ(testing::modeOf(p), 0644u);
  // The sidecar code searches the whole text for "brindlex:" to see whether any property of ours
  // is left. If the namespace address held that string, the declaration alone would count as a
  // property: an emptied sidecar would never be deleted and the declaration never taken out.
  EXPECT_EQ(kBrindlexNS.find("brindlex:"), std::string_view::npos);
  EXPECT_EQ(kBdxNS.find("brindlex:"), std::string_view::npos);
  EXPECT_NE(kBdxNS, kBrindlexNS);

  std::string r = at("IMG_2.xmp");
  // With no file present the packet carries CreatedSidecar but not AddedPreservedFileName. Either
  // marker is enough for xmpRemoveOriginal to take the record out later.
  ASSERT_TRUE(xmpAddOriginal(r, "IMG_0001.jpg", "/photos/in").ok());
  std::string wantRename = std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n") +
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlex\">\n"
                           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                           "  <rdf:Description rdf:about=\"\"\n"
                           "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
                           "    xmlns:brindlex=\"" + std::string(kBrindlexNS) + "\"\n"
                           "   xmpMM:PreservedFileName=\"IMG_0001.jpg\"\n"
                           "   brindlex:OriginalFolder=\"/photos/in\"\n"
                           "   brindlex:CreatedSidecar=\"True\"/>\n"
                           " </rdf:RDF>\n"
                           "</x:xmpmeta>\n"
                           "<?xpacket end=\"w\"?>\n";
  EXPECT_EQ(slurp(r), wantRename);
  EXPECT_EQ(testing::modeOf(r), 0644u);
}

// Each row starts from a file (or none), runs one operation and says what
// the file holds afterwards; after every change the file is well-formed and
// exiftool reads our values.
TEST_F(Sidecars, OperationsTable) {
  // Has no CreatedSidecar marker, so it must never be deleted. Its exact bytes are also the
  // expected result once our values have been added and removed.
  const std::string other =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>\n"
      " </rdf:RDF>\n</x:xmpmeta>\n";
  // A sidecar we created, with more lines ahead of our marker.
  auto created = [](const std::string& lines) {
    // The lines go in just ahead of the marker, inside the opening tag of rdf:Description, so they
    // must be attributes or namespace declarations.
    std::string t = newSidecarPacket({});
    return t.insert(t.find("   brindlex:CreatedSidecar"), lines);
  };
  // A null op leaves the file as it was written, which tests the readers alone. The exiftool
  // values are compared only when a file is left at the end.
  struct Row {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::function<Status(const std::string&)> op;
    bool exists;                                   // afterwards
    std::map<std::string, std::string> exiftool;   // values exiftool must read (group:name)
    std::function<void(const std::string&)> check;  // more checks on the path
  };
  auto set = [](std::vector<xmpProp> props) {
    // The properties are captured by value because the operation runs later, in the loop, when
    // set's parameter is gone.
    return [props](const std::string& p) { return xmpSetAttrs(p, props, kOurs); };
  };
  // The crop is compared exactly: a decimal parsed from the file gives the same double as the same
  // decimal in the source. An empty crop stands for none.
  auto readsEdit = [](int rot, std::vector<double> crop) {
    return [rot, crop](const std::string& p) {
      Edit e = readEditXMP(p);
      EXPECT_EQ(e.Rot, rot);
      EXPECT_EQ(e.Crop, crop);
    };
  };
  // Rotation is reduced digit by digit and then rounded down to a quarter turn: 450 goes 4, 45,
  // 450 % 360 = 90 and reads 90, while 45 gives 45 - 45 % 90 = 0. In "a, b," the part after the
  // last comma is empty and is dropped.
  std::vector<Row> rows = {
      {"rotation 450 reads 90", created("   brindlex:Rotate=\"450\"\n"), nullptr, true, {}, readsEdit(90, {})},
      {"rotation 45 reads 0", created("   brindlex:Rotate=\"45\"\n"), nullptr, true, {}, readsEdit(0, {})},
      {"crop with x + w = 1.0 reads", created("   brindlex:Crop=\"0.1 0.1 0.9 0.9\"\n"), nullptr, true, {},
       readsEdit(0, {0.1, 0.1, 0.9, 0.9})},
      {"crop with x + w = 1.1 is none", created("   brindlex:Crop=\"0.2 0 0.9 1\"\n"), nullptr, true, {},
       readsEdit(0, {})},
      {"three numbers are no crop", created("   brindlex:Crop=\"0.1 0.1 0.5\"\n"), nullptr, true, {}, readsEdit(0, {})},
      {"tags \"a, b,\" read as a and b", created("   brindlex:Tags=\"a, b,\"\n"), nullptr, true, {},
       [](const std::string& p) { EXPECT_EQ(readTagsXMP(p), (std::vector<std::string>{"a", "b"})); }},
      {"no properties and no sidecar make no file", std::nullopt, set({}), false, {}, nullptr},
      {"a new sidecar holds the values", std::nullopt,
       set({{"brindlex:Rotate", "270"}, {"brindlex:Crop", "0.10000 0.20000 0.50000 0.50000"},
            {"brindlex:Tags", "red,Blau"}}),
       true,
       {{"XMP-brindlex:Rotate", "270"},
        {"XMP-brindlex:Crop", "0.10000 0.20000 0.50000 0.50000"},
        {"XMP-brindlex:Tags", "red,Blau"},
        {"XMP-brindlex:CreatedSidecar", "True"}},
       [](const std::string& p) {
         EXPECT_EQ(readEditXMP(p), (Edit{270, {0.1, 0.2, 0.5, 0.5}}));
         EXPECT_EQ(readTagsXMP(p), (std::vector<std::string>{"red", "Blau"}));
       }},
      {"setting again replaces, never duplicates", created("   brindlex:Rotate=\"90\"\n   brindlex:Tags=\"x\"\n"),
       set({{"brindlex:Rotate", "180"}}), true, {{"XMP-brindlex:Rotate", "180"}},
       [](const std::string& p) {
         // Equal first and last positions mean a single occurrence; the exiftool value of this row
         // proves that there is one. Tags goes although only Rotate was set, because kOurs names
         // it.
         std::string t = slurp(p);
         EXPECT_EQ(t.find("brindlex:Rotate"), t.rfind("brindlex:Rotate")) << t;
         EXPECT_EQ(t.find("brindlex:Tags"), std::string::npos) << t;
       }},
      {"clearing our own sidecar deletes it", created("   brindlex:Rotate=\"90\"\n"), set({}), false, {}, nullptr},
      {"clearing keeps a sidecar of ours that other software added to", 
       created("    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n   crs:Exposure2012=\"+0.50\"\n   brindlex:Rotate=\"90\"\n"),
       set({}), true, {{"XMP-crs:Exposure2012", "+0.50"}},
       [](const std::string& p) { EXPECT_EQ(readEditXMP(p), Edit{}); }},
      {"other software's sidecar takes our values", other, set({{"brindlex:Tags", "red"}}), true,
       {{"XMP-xmp:Rating", "3"}, {"XMP-brindlex:Tags", "red"}}, nullptr},
      {"clearing other software's sidecar gives it back as it was", other,
       [&](const std::string& p) -> Status {
         // The first call inserts the namespace declaration and Rotate, each after one space. The
         // second removes Rotate, and xmpFinish then finds no "brindlex:" left and drops the
         // declaration. Both removals take the white space ahead with them, which is why the bytes
         // match again.
         BD_TRY(xmpSetAttrs(p, {{"brindlex:Rotate", "90"}}, kOurs));
         return xmpSetAttrs(p, {}, kOurs);
       },
       true, {{"XMP-xmp:Rating", "3"}}, [&](const std::string& p) { EXPECT_EQ(slurp(p), other); }},
      {"no rdf:Description: refused, unchanged", std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n"),
       [](const std::string& p) {
         // Both functions look for the description before they store anything, so a refusal leaves
         // the file untouched.
         Status s = xmpSetAttrs(p, {{"brindlex:Rotate", "90"}}, kOurs);
         EXPECT_EQ(s.ok() ? "" : s.error().message(), "no rdf:Description in IMG_1.xmp");
         Status a = xmpAddOriginal(p, "a.jpg", "/x");
         EXPECT_EQ(a.ok() ? "" : a.error().message(), "no rdf:Description to add to");
         // The refusals were checked above and are expected; returning one would fail the row in
         // the loop.
         return Status{};
       },
       true, {},
       [](const std::string& p) { EXPECT_EQ(slurp(p), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n"); }},
      {"the first preserved name stays", std::nullopt,
       [](const std::string& p) -> Status {
         // The first call creates the sidecar. The second finds a recorded name and returns
         // success without writing, so renaming again cannot replace the camera name.
         BD_TRY(xmpAddOriginal(p, "first.jpg", "/one"));
         return xmpAddOriginal(p, "second.jpg", "/two");
       },
       true, {{"XMP-xmpMM:PreservedFileName", "first.jpg"}},
       [](const std::string& p) { EXPECT_EQ(xmpOriginal(p), "first.jpg"); }},
      {"a preserved name added to other software's sidecar, and removed again", other,
       [](const std::string& p) -> Status {
         BD_TRY(xmpAddOriginal(p, "IMG_0001.jpg", "/in"));
         // Checked inside the operation because the record is gone by the time the loop makes its
         // own checks.
         EXPECT_EQ(xmpOriginal(p), "IMG_0001.jpg");
         EXPECT_EQ(exif(p)["XMP-xmpMM:PreservedFileName"], "IMG_0001.jpg");
         expectWellFormed(p, "after adding");
         // Permitted by the AddedPreservedFileName marker. Once the three attributes are out,
         // neither prefix is used any more, so both declarations go too and the original bytes
         // return.
         xmpRemoveOriginal(p);
         return Status{};
       },
       true, {{"XMP-xmp:Rating", "3"}}, [&](const std::string& p) { EXPECT_EQ(slurp(p), other); }},
      {"removing the name from the rename's own sidecar deletes it", std::nullopt,
       [](const std::string& p) -> Status {
         BD_TRY(xmpAddOriginal(p, "IMG_0001.jpg", "/in"));
         // The xmpMM declaration has to go before the test for remaining value, since any prefix
         // besides x, rdf and brindlex counts as other software's content and would keep the file.
         // After that only our marker is left and the sidecar is deleted.
         xmpRemoveOriginal(p);
         return Status{};
       },
       false, {}, nullptr},
      {"the rename's sidecar with an edit keeps the edit", std::nullopt,
       [](const std::string& p) -> Status {
         BD_TRY(xmpAddOriginal(p, "IMG_0001.jpg", "/in"));
         BD_TRY(xmpSetAttrs(p, {{"brindlex:Rotate", "90"}}, kOurs));
         // Rotate is still a property of value, so the file is stored again instead of being
         // deleted.
         xmpRemoveOriginal(p);
         return Status{};
       },
       true, {{"XMP-brindlex:Rotate", "90"}},
       [](const std::string& p) {
         EXPECT_EQ(xmpOriginal(p), "");
         // Searched without a colon, so that a leftover namespace declaration is found as well as
         // a leftover attribute.
         EXPECT_EQ(slurp(p).find("xmpMM"), std::string::npos) << slurp(p);
       }},
      {"a name other software wrote is never removed",
       created("").replace(newSidecarPacket({}).find("   brindlex:CreatedSidecar"),
                           std::string("   brindlex:CreatedSidecar=\"True\"").size(),
                           "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n   xmpMM:PreservedFileName=\"theirs.jpg\""),
       [](const std::string& p) {
         // This row's text has the other software's name in place of our marker. With neither
         // marker present, xmpRemoveOriginal returns before it changes anything.
         xmpRemoveOriginal(p);
         return Status{};
       },
       true, {{"XMP-xmpMM:PreservedFileName", "theirs.jpg"}},
       [](const std::string& p) { EXPECT_EQ(xmpOriginal(p), "theirs.jpg"); }},
      {"& and a double quote round trip", std::nullopt,
       [](const std::string& p) { return xmpAddOriginal(p, "Tom & \"Jerry\".jpg", "/a&b \"c\""); }, true,
       {{"XMP-xmpMM:PreservedFileName", "Tom & \"Jerry\".jpg"}, {"XMP-brindlex:OriginalFolder", "/a&b \"c\""}},
       [](const std::string& p) { EXPECT_EQ(xmpOriginal(p), "Tom & \"Jerry\".jpg"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share this one path, so the file of the row before is removed first. The name also
    // matters to the row that expects "IMG_1.xmp" in an error message.
    std::string p = at("IMG_1.xmp");
    std::error_code ec;
    fs::remove(p, ec);
    if (row.before) touch(p, *row.before);
    if (row.op) {
      Status s = row.op(p);
      EXPECT_TRUE(s.ok()) << s.error().message();
    }
    EXPECT_EQ(fs::exists(p), row.exists);
    if (fs::exists(p)) {
      expectWellFormed(p, row.name);
      auto tags = exif(p);
      // A value exiftool did not report reads as an empty string here, which fails the comparison
      // instead of throwing.
      for (const auto& [k, v] : row.exiftool) EXPECT_EQ(tags[k], v) << k << "\n" << slurp(p);
    }
    if (row.check) row.check(p);
    // A changed sidecar is written to a temporary file beside it, which must be gone afterwards
    // whether the operation stored, deleted or refused.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(isPartName(e.path().filename().string())) << "left " << e.path();
  }
}

// A photo whose sidecar has the upper-case extension: read, and changed
// under its own name (no second, lower-case sidecar).
TEST_F(Sidecars, UpperCaseExtensionIsReadAndKept) {
  touch(at("IMG_7.jpg"), "jpeg");
  touch(at("IMG_7.XMP"), newSidecarPacket({{"brindlex:Rotate", "180"}, {"brindlex:Tags", "old"}}));
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({dir.path()}, "", false, false, false, "").ok());
  // Taken after opening and held to the end, because writeGroupSidecars requires its caller to
  // hold it.
  std::lock_guard<std::mutex> lock(lib.mu);
  auto groups = lib.scanGroups("");
  // Stops the test before at() could throw on a missing group.
  ASSERT_TRUE(groups.count("IMG_7"));
  const group& g = groups.at("IMG_7");
  EXPECT_EQ(lib.editOfGroup(g, "", "IMG_7"), (Edit{180, {}}));
  EXPECT_EQ(lib.tagsOfGroup(g, "", "IMG_7"), (std::vector<std::string>{"old"}));
  // No lower-case sidecar exists, so sidecarPathFor settles on the .XMP file. Rotation 180 becomes
  // 90 and the tag "old" is replaced by "new" in that same file.
  ASSERT_TRUE(writeSidecar(lib, g, "", "IMG_7", 90, {}, {"new"}).ok());
  EXPECT_FALSE(fs::exists(at("IMG_7.xmp")));
  expectWellFormed(at("IMG_7.XMP"), "upper case");
  EXPECT_EQ(readEditXMP(at("IMG_7.XMP")), (Edit{90, {}}));
  EXPECT_EQ(readTagsXMP(at("IMG_7.XMP")), (std::vector<std::string>{"new"}));
  // A photo without any sidecar gets the lower-case name.
  touch(at("IMG_8.jpg"), "jpeg");
  // The new photo is only in a fresh scan. The assignment replaces the map that g refers into, so
  // g must not be used from here on.
  groups = lib.scanGroups("");
  // A rotation of 0 and an empty crop set no property; the tag alone is reason enough to create
  // the file.
  ASSERT_TRUE(writeSidecar(lib, groups.at("IMG_8"), "", "IMG_8", 0, {}, {"t"}).ok());
  EXPECT_TRUE(fs::exists(at("IMG_8.xmp")));
}

// Sidecars as exiftool writes them: element form, single quotes, one
// description per namespace, a raw developer's settings, keywords and an
// element-form preserved name.
TEST_F(Sidecars, ExiftoolSidecarsKeepTheirs) {
  std::string p = at("IMG_9.xmp");
  int code = 0;
  std::string out = run({"exiftool", "-q", "-o", p, "-XMP-crs:Exposure2012=+0.50", "-XMP-dc:Subject=cat",
                         "-XMP-dc:Subject=dog", "-XMP-xmpMM:PreservedFileName=say \"hi\" & go.jpg"},
                        &code);
  ASSERT_EQ(code, 0) << out;
  // Kept for the byte comparison after our values have been cleared.
  const std::string original = slurp(p);
  auto theirs = exif(p);
  ASSERT_EQ(theirs["XMP-crs:Exposure2012"], "+0.50");
  // The name stands in an element, not an attribute, so this covers the second pattern of
  // xmpOriginal and the unescaping of its text.
  EXPECT_EQ(xmpOriginal(p), "say \"hi\" & go.jpg");

  ASSERT_TRUE(xmpSetAttrs(p, {{"brindlex:Rotate", "90"}, {"brindlex:Crop", "0.10000 0.10000 0.80000 0.80000"},
                              {"brindlex:Tags", "red"}},
                          kOurs)
                  .ok());
  expectWellFormed(p, "with our values");
  std::string text = slurp(p);
  size_t first = text.find("<rdf:Description"), second = text.find("<rdf:Description", first + 1);
  // With a single description, second is npos and any position found passes; a missing Rotate
  // gives npos itself and fails.
  EXPECT_LT(text.find("brindlex:Rotate"), second) << "our values go into the first description";
  auto now = exif(p);
  for (const auto& [k, v] : theirs) {
    // These groups describe the file and the exiftool run, such as size and times, and may change
    // with any write. Everything else must read as before.
    if (k.rfind("System:", 0) != 0 && k.rfind("File:", 0) != 0 && k.rfind("ExifTool:", 0) != 0) {
      EXPECT_EQ(now[k], v) << k;
    }
  }
  EXPECT_EQ(now["XMP-brindlex:Rotate"], "90");
  EXPECT_EQ(now["XMP-brindlex:Tags"], "red");
  EXPECT_EQ(readEditXMP(p), (Edit{90, {0.1, 0.1, 0.8, 0.8}}));

  // The file never had our CreatedSidecar marker, so clearing stores it again without our
  // attributes and declaration instead of deleting it.
  ASSERT_TRUE(xmpSetAttrs(p, {}, kOurs).ok());
  int same = 0;
  touch(p + ".orig", original);
  // cmp exits with 0 only for identical files, and run gives -1 if cmp cannot be started, so a
  // failure to compare is not taken for equality.
  run({"cmp", p, p + ".orig"}, &same);
  EXPECT_EQ(same, 0) << "clearing the edit leaves the file as exiftool wrote it:\n" << slurp(p);
  // Our own record of the name is never added where one stands already.
  ASSERT_TRUE(xmpAddOriginal(p, "other.jpg", "/x").ok());
  run({"cmp", p, p + ".orig"}, &same);
  EXPECT_EQ(same, 0);
}

}  // namespace
}  // namespace brindlex

// Texts of camera files written by exiftool, with Unicode white space at
// their ends, as the program shows them: trimmed as Go trims, inner spaces kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "86420";

TEST(WhiteSpace, CameraTextsLoseUnicodeSpaceAtTheirEnds) {
  if (lookPath("exiftool").empty()) GTEST_FAIL() << "exiftool is missing (scripts/setup installs it)";
  TempDir cfg, photos;
  std::string path = photos.path() + "/a.jpg";
  std::ofstream(path, std::ios::binary) << bareJPEG(64, 48);
  const std::string nbsp = "\u00a0", ideographic = "\u3000", em = "\u2003", thin = "\u2009";
  auto w = runProgram({"exiftool", "-q", "-overwrite_original", "-charset", "exif=utf8", "-EXIF:Make=Canon" + thin,
                       "-EXIF:Model=" + ideographic + "EOS R5" + ideographic, "-EXIF:Artist=Jane Doe" + nbsp,
                       "-EXIF:Copyright=" + em + "(c) Jane" + nbsp + "Doe" + nbsp + nbsp, "-EXIF:Software=" + nbsp,
                       path},
                      std::chrono::seconds(30));
  ASSERT_TRUE(w.ok() && w->exitCode == 0) << (w.ok() ? w->err : w.error().message());
  // exiftool keeps the spaces as written.
  auto back = runProgram({"exiftool", "-j", "-EXIF:Artist", "-EXIF:Model", path}, std::chrono::seconds(30));
  ASSERT_TRUE(back.ok() && back->exitCode == 0);
  Json list = jsonDecode(back->out).value();
  Json read = list[0];
  ASSERT_EQ(read["Artist"], "Jane Doe" + nbsp);
  ASSERT_EQ(read["Model"], ideographic + "EOS R5" + ideographic);

  Program p({"-no-browser", "-keep-running", "-code", kCode, photos.path()}, {{"XDG_CONFIG_HOME", cfg.path()}});
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  auto r = http("GET", url + "api/exif?f=a.jpg&code=" + kCode);
  ASSERT_EQ(r.status, 200) << r.body;
  std::map<std::string, std::string> rows;
  Json reply = jsonDecode(r.body).value();
  for (const Json& row : reply["fields"]) rows[row["label"].get<std::string>()] = row["value"].get<std::string>();
  struct Want {
    const char* label;
    std::string value;
  } wants[] = {
      {"Camera", "Canon EOS R5"},
      {"Artist", "Jane Doe"},
      {"Copyright", "(c) Jane" + nbsp + "Doe"},  // the inner no-break space stays
  };
  for (const Want& want : wants) EXPECT_EQ(rows[want.label], want.value) << want.label << " in " << r.body;
  // A text of white space alone is no text: no row.
  EXPECT_EQ(rows.count("Firmware"), 0u) << r.body;
  p.signal(SIGTERM);
  p.wait();
}

}  // namespace
}  // namespace brindlex::e2e

// The helper subcommand of the real program, which carries no helper archive.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

// Runs the helper subcommand in a build without an archive and compares exit codes and output
// texts exactly. Listing still succeeds and prints this notice on standard output, while extract
// and zip fail with it on standard error. The runs share one settings folder, so reset acts on
// what use saved.
const std::string kNone =
    "this build carries no helpers (they come with the Windows and universal builds; make helpers)\n";

TEST(HelperCommand, ABuildWithoutHelpers) {
  TempDir cfg, out;
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
  auto list = run({"helper", "list"}, env);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, kNone +
                          "Replace one with your own build: brindlex helper use ID PATH (reset: brindlex helper reset ID),\n"
                          "or for one run: brindlex -helper ID=PATH …\n");
  EXPECT_EQ(run({"helper"}, env).out, list.out);
  for (const char* cmd : {"extract", "zip"}) {
    SCOPED_TRACE(cmd);
    auto r = run({"helper", cmd, out.path() + "/x"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kNone);
    // The refusal must come before anything is created at the target.
    EXPECT_FALSE(pathExists(out.path() + "/x"));
  }
  auto bad = run({"helper", "zip", "a", "b"}, env);
  // Wrong usage exits with 2, apart from the 1 of a well-formed command that can't be carried out.
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "Usage: brindlex helper [list | extract DIR | zip FILE | use ID PATH | reset ID]\n");

  // use and reset work without the archive; a -helper flag before the word is taken out.
  std::string own = out.path() + "/brindlex-mount";
  std::ofstream(own) << "#!/bin/sh\n";
  auto use = run({"-helper", "mount=" + own, "helper", "use", "mount", own}, env);
  EXPECT_EQ(use.code, 0) << use.err;
  EXPECT_EQ(use.out, "helper mount: Brindlex now runs " + own + "\n");
  std::string conf = cfg.path() + "/Brindlex/helpers.json";
  EXPECT_EQ(readFile(conf).valueOr(""), "{\n \"mount\": \"" + own + "\"\n}\n");
  auto reset = run({"helper", "reset", "mount"}, env);
  EXPECT_EQ(reset.code, 0);
  // Reset takes out the entry but leaves the file, now an empty object.
  EXPECT_EQ(readFile(conf).valueOr(""), "{}\n");
  // Without an equals sign the flag is rejected, and list does not run.
  auto flag = run({"-helper", "mount", "helper", "list"}, env);
  EXPECT_EQ(flag.code, 2);
  EXPECT_EQ(flag.err, "-helper: ID=PATH, e.g. -helper winfsp=C:\\tools\\brindlex-winfsp.exe\n");
}

}  // namespace
}  // namespace brindlex::e2e

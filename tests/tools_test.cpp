// The tools mode and the outside programs, over the real program: its flags,
// the deps report and /api/tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

std::string modeLine(const std::string& deps) {
  auto at = deps.find("Tools mode: ");
  if (at == std::string::npos) return "";
  return deps.substr(at + 12, deps.find(' ', at + 12) - at - 12);
}

void script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
}

TEST(Tools, ModeFromEnvironmentFlagsAndFile) {
  TempDir cfg;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", cfg.path()}};
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int code;
    std::string mode, err;
  } cases[] = {
      {{{"BRINDLEX_TOOLS", "external"}}, {"-builtin", "deps"}, 0, "builtin", ""},
      {{{"BRINDLEX_TOOLS", "external"}}, {"deps"}, 0, "external", ""},
      {{{"BRINDLEX_TOOLS", "Builtin"}}, {"deps"}, 0, "auto", ""},
      {{}, {"-tools=Auto", "deps"}, 2, "", "-tools: \"Auto\" is not auto, builtin or external\n"},
      {{}, {"--tools", "x\ty", "deps"}, 2, "", "-tools: \"x\\ty\" is not auto, builtin or external\n"},
      {{}, {"deps", "--", "-builtin"}, 0, "auto", ""},
      {{}, {"-tools", "external", "--tools=builtin", "deps"}, 0, "builtin", ""},
  };
  for (auto& c : cases) {
    auto e = env;
    e.insert(c.env.begin(), c.env.end());
    auto r = run(c.args, e);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    if (c.code == 0) {
      EXPECT_EQ(modeLine(r.out), c.mode) << c.args[0];
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[0];
    }
  }
}

// A mode stored through the route holds at the next start, whether or not
// either run chose a profile; a forced mode stays in force meanwhile.
TEST(Tools, StoredModeSurvivesARestartWithAndWithoutProfile) {
  TempDir cfg;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", cfg.path()}};
  for (auto [profile, mode] : {std::pair{"", "builtin"}, std::pair{"trip", "external"}, std::pair{"", "auto"}}) {
    std::vector<std::string> args = {"-tools", mode == std::string("external") ? "builtin" : "external"};
    if (*profile) args.insert(args.end(), {"--profile", profile});
    {
      TempDir photos;
      SignedIn s(photos.path(), args, env, {"Content-Type: application/json"});
      ASSERT_FALSE(s.url.empty()) << s.p->err();
      auto r = s.call("POST", "api/tools", std::string("{\"MODE\":\"") + mode + "\"}");
      ASSERT_EQ(r.status, 200) << r.body;
      auto j = jsonDecode(r.body);
      ASSERT_TRUE(j.ok());
      EXPECT_EQ((*j)["mode"], args[1]);
      EXPECT_EQ((*j)["forced"], true);
      EXPECT_EQ((*j)["os"], "linux");
      auto bad = s.call("POST", "api/tools", "{\"mode\":\"Builtin\"}");
      EXPECT_EQ(bad.status, 400);
      EXPECT_NE(bad.body.find("mode: auto, builtin or external"), std::string::npos) << bad.body;
      EXPECT_EQ(s.call("POST", "api/tools", std::string(2000, ' ') + "{\"mode\":\"auto\"}").status, 400);
    }
    struct stat st {};
    ASSERT_EQ(stat((cfg.path() + "/Brindlex/tools.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(modeLine(run({"deps"}, env).out), mode) << profile;
  }
}

// With PATH naming only a folder of stand-ins: every offered tool found there
// (FFmpeg with its version number alone); tools in empty or relative entries never.
TEST(Tools, DepsAndRouteFindToolsOnTheSearchPath) {
  TempDir cfg, bin, cwd;
  script(bin.path() + "/ffmpeg",
         "echo 'ffmpeg version 6.1.1-3ubuntu5 Copyright (c) 2000-2023 the FFmpeg developers'\necho 'built with gcc'");
  script(bin.path() + "/heif-dec", "exit 0");
  script(bin.path() + "/scrot", "exit 0");
  script(bin.path() + "/fusermount", "exit 0");
  mkdir((cwd.path() + "/rel").c_str(), 0700);
  script(cwd.path() + "/xprop", "exit 0");
  script(cwd.path() + "/rel/xprop", "exit 0");
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", cfg.path()}, {"PATH", ":rel:" + bin.path()}};
  // The program runs in a folder holding an xprop of its own, as a photo folder might.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  auto r = run({"deps"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string& o = r.out;
  EXPECT_NE(o.find("FFmpeg — found: " + bin.path() + "/ffmpeg (6.1.1-3ubuntu5)\n"), std::string::npos) << o;
  EXPECT_NE(o.find("libheif (heif-convert) — found: " + bin.path() + "/heif-dec\n"), std::string::npos) << o;
  EXPECT_NE(o.find("maim, scrot, gnome-screenshot or spectacle — found: " + bin.path() + "/scrot\n"),
            std::string::npos) << o;
  EXPECT_NE(o.find("xprop — not installed\n"), std::string::npos) << o;
  EXPECT_NE(o.find("    install:    sudo apt install x11-utils\n"), std::string::npos) << o;
  EXPECT_EQ(o.find("sips"), std::string::npos);
  EXPECT_EQ(o.find("WinFsp"), std::string::npos);
  const std::string last = "\n\nSee docs/DEPENDENCIES.md, or Settings ▸ Tools in the app.\n";
  ASSERT_GT(o.size(), last.size());
  EXPECT_EQ(o.substr(o.size() - last.size()), last);

  TempDir photos;
  SignedIn s(photos.path(), {}, env, {"Content-Type: application/json"});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  auto reply = s.call("GET", "api/tools");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto j = jsonDecode(reply.body);
  ASSERT_TRUE(j.ok());
  std::vector<std::string> ids, paths;
  for (auto& d : (*j)["deps"]) {
    ids.push_back(d["id"]);
    paths.push_back(d.value("path", ""));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ffmpeg", "heif", "areashot", "fuse", "xprop"}));
  EXPECT_EQ(paths.back(), "");
  EXPECT_EQ((*j)["deps"][0]["version"], "6.1.1-3ubuntu5");
  EXPECT_EQ((*j)["deps"][4]["install"]["linux"], "sudo apt install x11-utils");
  EXPECT_EQ((*j)["mode"], "auto");
  EXPECT_EQ((*j)["forced"], false);
  ASSERT_EQ(chdir(old), 0);
}

TEST(Tools, DebiansFFmpegGivesItsVersion) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_FAIL() << "ffmpeg is missing (scripts/setup installs it)";
  TempDir cfg;
  auto r = run({"deps"}, {{"XDG_CONFIG_HOME", cfg.path()}, {"PATH", "/usr/bin:/bin"}});
  const std::string head = "FFmpeg — found: /usr/bin/ffmpeg (";
  auto at = r.out.find(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  at += head.size();
  std::string v = r.out.substr(at, r.out.find(')', at) - at);
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.find(' '), std::string::npos) << v;
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(v[0]))) << v;
}

}  // namespace
}  // namespace brindlex::e2e

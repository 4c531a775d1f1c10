// The command line and the instance lock, through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

// Runs the real program with various flags and checks its exit code, its output and the files it
// keeps in its config folder. Env gives a test one config folder, and vars() passes it to each
// program started: copies sharing an Env compete for the same instance lock, while tests stay
// apart from one another. run() is for starts that end by themselves, Program for those that stay
// up, are waited for by their start line and then stopped by a signal.
struct Env {
  TempDir cfg;
  std::map<std::string, std::string> vars() const { return {{"XDG_CONFIG_HOME", cfg.path()}}; }
};

TEST(Startup, VersionAndUsage) {
  Env e;
  auto v = run({"--version"}, e.vars());
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("brindlex 0.1.1", 0), 0u) << v.out;
  // Holds for a program built without LibRaw.
  EXPECT_NE(v.out.find(" (RAW: none (built without LibRaw))\n"), std::string::npos);

  auto h = run({"-h"}, e.vars());
  EXPECT_EQ(h.code, 0);
  // Help asked for goes to the error stream but ends with 0; the same text after an unknown flag,
  // below, ends with 2.
  EXPECT_EQ(h.err.rfind("Usage: brindlex [flags] [input-folder ...]\n\nPhotos from every input folder", 0), 0u);
  EXPECT_NE(h.err.find("\nFlags:\n  -code string\n    \tthe 5-digit security code"), std::string::npos);
  EXPECT_NE(h.err.find("  -port int\n    \tlocalhost port, --port 12345"), std::string::npos);
  EXPECT_NE(h.err.find("47749 is held in reserve (default 4749)\n"), std::string::npos);
  EXPECT_NE(h.err.find("  -listen host:port\n"), std::string::npos);
  EXPECT_NE(h.err.find("  -no-browser\n    \tdon't open a browser window\n"), std::string::npos);
  // The newline, two spaces and dash in front make sure the flag has its own entry and isn't just
  // mentioned in another one's description.
  for (const char* flag : {"code", "copyright", "email", "event", "formats", "geodata", "geoonly", "headless", "immutable",
                           "keep-running", "listen", "no-browser", "no-sync", "nogps", "off", "output", "photographer",
                           "port", "profile", "syncselections", "url", "user", "version", "views"})
    EXPECT_NE(h.err.find(std::string("\n  -") + flag), std::string::npos) << flag;

  auto bad = run({"-nosuch"}, e.vars());
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nosuch\nUsage: brindlex", 0), 0u) << bad.err;
}

TEST(Startup, SubcommandsAndFlagChecks) {
  Env e;
  // The exit code tells cases apart that share a message: replicate ends with 2, cloud with 1. In
  // "-tools never cloud" the bad flag value must win over the missing cloud support, hence 2.
  // "-1234" and "+1234" are five characters long and would parse as numbers, but a code is made of
  // digits alone.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errHas;
  } cases[] = {
      {{"replicate"}, 2, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n"},
      {{"cloud", "x"}, 1, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n"},
      {{"-tools", "builtin", "cloud"}, 1, "built without cloud volumes"},
      {{"-tools", "never", "cloud"}, 2, "-tools: \"never\" is not auto, builtin or external\n"},
      {{"-helper", "noequals"}, 2, "-helper: ID=PATH, e.g. -helper winfsp=C:\\tools\\brindlex-winfsp.exe\n"},
      {{"-code", "123"}, 1, "-code must be 5 digits\n"},
      {{"-code", "-1234"}, 1, "-code must be 5 digits\n"},
      {{"-code", "+1234"}, 1, "-code must be 5 digits\n"},
      {{"-code", "12a45"}, 1, "-code must be 5 digits\n"},
      {{"-code", "123456"}, 1, "-code must be 5 digits\n"},
      {{"--profile", ".hidden"}, 1, "--profile: letters, digits, space . _ - (up to 40), e.g. business\n"},
      {{"-user", "Bob"}, 1, "-user: 1–12 lowercase letters\n"},
      {{"-output", "/tmp"}, 1, "-output, -immutable and -syncselections need input folders (or choose them in the app)\n"},
      {{"-event", "/tmp", "-output", "/tmp"}, 1, "-event is its own output; leave out -output\n"},
      {{"/no/such/folder"}, 1, "input folder: "},
  };
  for (auto& c : cases) {
    // run() collects the result after the program has ended, so each of these starts has to stop
    // by itself.
    auto r = run(c.args, e.vars());
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.args[0] << ": " << r.err;
  }
  // --formats wins over --version and looks at nothing else.
  auto f = run({"--formats", "--version", "-code", "1"}, e.vars());
  // "-code 1" alone is refused with 1, so a 0 here shows it wasn't looked at.
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.out.find("brindlex 0.1.1"), std::string::npos);
  EXPECT_NE(f.out.find(": supported file formats (RAW engine: none (built without LibRaw))"), std::string::npos) << f.out;
}

TEST(InstanceLock, SecondCopyRefusedUntilFirstStops) {
  Env e;
  auto vars = e.vars();
  Program first({"--profile", "p", "-no-browser"}, vars);
  // Once the start line is logged the lock must be held and its record written, since
  // instance.json is read straight away.
  ASSERT_TRUE(first.waitForErr("Brindlex 0.1.1")) << first.err();
  std::string inst = e.cfg.path() + "/Brindlex/profiles/p/instance.json";
  std::string rec = readAll(inst);
  EXPECT_NE(rec.find("\"pid\":" + std::to_string(first.pid())), std::string::npos) << rec;
  EXPECT_NE(rec.find("\"profile\":\"p\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(inst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = run({"--profile", "p", "-no-browser"}, vars);
  EXPECT_EQ(second.code, 1);
  // The process named is the first copy, not the refused one.
  EXPECT_NE(second.err.find("already running: Brindlex (process " + std::to_string(first.pid())), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("already has profile \"p\"; open that one, or start this one with --profile OTHER"),
            std::string::npos);
  EXPECT_EQ(readAll(inst), rec);  // the refused start changed nothing

  // Another profile runs beside it.
  Program other({"--profile", "q", "-no-browser"}, vars);
  EXPECT_TRUE(other.waitForErr("Brindlex 0.1.1")) << other.err();

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 130);
  // A failing stat means the file is gone. The third start then shows that the profile is free
  // again.
  EXPECT_NE(stat(inst.c_str(), &st), 0) << "the release removes instance.json";
  Program third({"--profile", "p", "-no-browser"}, vars);
  EXPECT_TRUE(third.waitForErr("Brindlex 0.1.1")) << third.err();
  third.signal(SIGINT);
  EXPECT_EQ(third.wait(), 130);
  // The copy on profile q has kept running while p was stopped and started again.
  other.signal(SIGTERM);
  EXPECT_EQ(other.wait(), 130);
}

TEST(InstanceLock, StaleOrGarbageFileIsTaken) {
  Env e;
  std::string dir = e.cfg.path() + "/Brindlex";
  // The file has to be there before the program's first start, so the test makes the folder
  // itself.
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  // The last content names process 1, which exists on a running Linux system: a live process
  // number in the file mustn't block the start by itself.
  for (const char* content : {"{}", "garbage", "{\"pid\":1,\"started\":\"x\"}"}) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the program starts.
    std::ofstream(dir + "/instance.json") << content;
    Program p({"-no-browser"}, e.vars());
    EXPECT_TRUE(p.waitForErr("Brindlex 0.1.1")) << content << ": " << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 130);
  }
}

TEST(InstanceLock, RacingStartersNeverBothRun) {
  Env e;
  // Who wins depends on timing, so one round proves little; 40 rounds give a rare overlap a chance
  // to show.
  for (int i = 0; i < 40; i++) {
    Program a({"-no-browser"}, e.vars());
    Program b({"-no-browser"}, e.vars());
    // The loser ends by itself with "already running"; the winner keeps running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The wait ends when one copy has stopped, when both have logged their start line, or after 20
    // seconds. The last two leave both running and fail the check below.
    while (a.running() && b.running() && std::chrono::steady_clock::now() < deadline) {
      if (a.err().find("Brindlex 0.1.1") != std::string::npos && b.err().find("Brindlex 0.1.1") != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool aUp = a.running(), bUp = b.running();
    // Equal values are wrong either way: both true means two copies on one profile, both false
    // means that each gave way to the other.
    ASSERT_NE(aUp, bUp) << "round " << i << ": exactly one must hold the profile\n" << a.err() << "\n" << b.err();
    Program& loser = aUp ? b : a;
    Program& winner = aUp ? a : b;
    EXPECT_EQ(loser.wait(), 1);
    // The loser must have stopped because of the lock, not through some other start failure.
    EXPECT_NE(loser.err().find("already running"), std::string::npos) << loser.err();
    winner.signal(SIGTERM);
    // Waiting here frees the profile before the next round starts.
    EXPECT_EQ(winner.wait(), 130);
  }
}

TEST(HeadlessLog, RotatesOnlyOnceLocked) {
  Env e;
  std::string logs = e.cfg.path() + "/Brindlex/logs";
  ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
  {
    // The inner scope closes the stream, so all 5242880 bytes are written before the program looks
    // at the size.
    std::ofstream big(logs + "/brindlex.log", std::ios::binary);
    big << std::string(5 * 1024 * 1024, 'x');  // exactly 5 MiB is kept
  }
  Program p({"--headless"}, e.vars());
  ASSERT_TRUE(p.waitForErr("Brindlex 0.1.1")) << p.err();
  struct stat st {};
  EXPECT_NE(stat((logs + "/brindlex.log.1").c_str(), &st), 0);
  std::string log = readAll(logs + "/brindlex.log");
  // The program appended to the old log, which puts it over the limit from here on.
  EXPECT_GT(log.size(), 5u * 1024 * 1024);
  EXPECT_NE(log.find("--headless: no window or browser; logging to " + logs + "/brindlex.log (linux/"), std::string::npos);
  // A refused second start must not rotate the running copy's log.
  auto second = run({"--headless"}, e.vars());
  EXPECT_EQ(second.code, 1);
  // The log is over 5 MiB by now, so a start that rotated before taking the lock would have left
  // brindlex.log.1 behind.
  EXPECT_NE(stat((logs + "/brindlex.log.1").c_str(), &st), 0);
  p.signal(SIGTERM);
  // The first copy must be gone before the next start, which would otherwise be refused.
  EXPECT_EQ(p.wait(), 130);
  // Now over 5 MiB: the next start moves it aside first.
  Program q({"--headless"}, e.vars());
  ASSERT_TRUE(q.waitForErr("Brindlex 0.1.1")) << q.err();
  EXPECT_EQ(stat((logs + "/brindlex.log.1").c_str(), &st), 0);
  q.signal(SIGTERM);
  EXPECT_EQ(q.wait(), 130);
}

}  // namespace
}  // namespace brindlex::e2e

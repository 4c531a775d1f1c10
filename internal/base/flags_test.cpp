/*
 * Exercises the flag set through its public calls: a test registers flags bound to plain
 * variables, then parses an argument list or asks for the help text. The outcome, the leftover
 * arguments and the bound variables are compared with literal values. Parsing has side effects on
 * those variables, so the table rows each get a fresh fixture.
 */
#include "internal/base/flags.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

// The flags hold the addresses of these members and the lambda holds this, so a Fixture must stay
// where it was built; a copy would still write into the first one.
struct Fixture {
  FlagSet fs;
  bool sw = false;
  std::string code;
  int port = 0;
  std::vector<std::string> listen;
  Fixture() {
    fs.boolVar(&sw, "no-browser", false, "don't open a browser window");
    fs.stringVar(&code, "code", "", "the 5-digit security code");
    fs.intVar(&port, "port", 4749, "localhost port", true);
    // The backquoted words name the value in defaults(), which prints "-listen host:port" and
    // drops the quotes from the help.
    fs.funcVar("listen", "also listen on `host:port`", [this](const std::string& v) -> Status {
      listen.push_back(v);
      return {};
    });
  }
};

TEST(Flags, GoSemantics) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string complaint;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-code", "-1234"}, FlagSet::Outcome::Ok, "", {}},
      {{"--code=12345", "dir"}, FlagSet::Outcome::Ok, "", {"dir"}},
      {{"-no-browser=false", "a", "-code", "1"}, FlagSet::Outcome::Ok, "", {"a", "-code", "1"}},
      {{"--", "-code"}, FlagSet::Outcome::Ok, "", {"-code"}},
      {{"-", "x"}, FlagSet::Outcome::Ok, "", {"-", "x"}},
      {{"-nope"}, FlagSet::Outcome::Error, "flag provided but not defined: -nope", {}},
      {{"-code"}, FlagSet::Outcome::Error, "flag needs an argument: -code", {}},
      {{"-port", "abc"}, FlagSet::Outcome::Error, "invalid value \"abc\" for flag -port: parse error", {}},
      {{"-no-browser=maybe"}, FlagSet::Outcome::Error, "invalid boolean value \"maybe\" for -no-browser: parse error", {}},
      {{"---x"}, FlagSet::Outcome::Error, "bad flag syntax: ---x", {}},
      {{"-h"}, FlagSet::Outcome::Help, "", {}},
      {{"--help"}, FlagSet::Outcome::Help, "", {}},
  };
  for (auto& c : cases) {
    Fixture f;
    auto p = f.fs.parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(p.complaint, c.complaint);
    // The rows for Help and Error leave rest empty without meaning it: "---x" really returns
    // itself there, as RestAfterAComplaintOrHelp checks.
    if (c.outcome == FlagSet::Outcome::Ok) {
      EXPECT_EQ(p.rest, c.rest);
    }
  }
  Fixture f;
  // The two listen values arrive in order through separate calls of the lambda, and 0x10 is read
  // as 16 from its prefix.
  auto p = f.fs.parse({"-code", "-1234", "-port=0x10", "--listen", ":1", "-listen=:2", "-no-browser"});
  ASSERT_EQ(p.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(f.code, "-1234");
  EXPECT_EQ(f.port, 16);
  EXPECT_EQ(f.listen, (std::vector<std::string>{":1", ":2"}));
  EXPECT_TRUE(f.sw);
}

TEST(Flags, Defaults) {
  Fixture f;
  EXPECT_EQ(f.fs.defaults(),
            "  -code string\n    \tthe 5-digit security code\n"
            "  -listen host:port\n    \talso listen on host:port\n"
            "  -no-browser\n    \tdon't open a browser window\n"
            "  -port int\n    \tlocalhost port (default 4749)\n");
}

// As Go's FlagSet leaves them for a command that goes on after the complaint.
TEST(Flags, RestAfterAComplaintOrHelp) {
  struct Case {
    std::vector<std::string> args;
    // A refused value is used up with its flag, so "-port abc a" leaves just "a".
    std::vector<std::string> rest;
  } cases[] = {
      {{"-nope", "a", "b"}, {"a", "b"}},
      {{"-port", "abc", "a"}, {"a"}},
      {{"-h", "-code", "1", "a"}, {"-code", "1", "a"}},
      {{"---x", "a"}, {"---x", "a"}},  // not taken as a flag at all
  };
  for (auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.fs.parse(c.args).rest, c.rest) << c.args[0];
  }
}

TEST(Flags, TextDefaultsShownQuoted) {
  FlagSet fs;
  std::string what, none;
  fs.stringVar(&what, "what", "all", "jobs to compare", true);
  fs.stringVar(&none, "out", "", "keep them in this `folder`", true);
  // Registering alone stores the default; no parse has run here.
  EXPECT_EQ(what, "all");
  EXPECT_EQ(fs.defaults(),
            "  -out folder\n    \tkeep them in this folder\n"
            "  -what string\n    \tjobs to compare (default \"all\")\n");
}

}  // namespace
}  // namespace brindlex

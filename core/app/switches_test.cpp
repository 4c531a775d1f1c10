/*
 * Checks the switch table, the order in which forced-off ids, user choices and defaults apply, the
 * route gate, the refusal reply and the background flag. The switches are process-wide state, so
 * the fixture resets them around every test, and the table-driven test resets them again for each
 * case. User choices are simulated by installing a source backed by a map. The tests are compiled
 * only with the test hooks, because the reset function exists only then.
 */
#include "core/app/switches.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace brindlex {
namespace {

#ifdef BRINDLEX_TEST_HOOKS

using Choices = std::map<std::string, bool>;

// The lambda holds its own copy of the map, so a temporary passed by the caller may go away while
// the source stays installed. A later call replaces the whole source rather than adding to it.
void useChoices(const Choices& stored) {
  setSwitchChoicesSource([stored](const std::string& id) -> std::optional<bool> {
    auto it = stored.find(id);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  });
}

class Switches : public ::testing::Test {
 protected:
  void SetUp() override { resetSwitchesForTest(); }
  // Resetting afterwards as well keeps forced-off ids and choices from leaking into other tests of
  // the same process.
  void TearDown() override { resetSwitchesForTest(); }
};

// The ids are compared as a vector because their order is part of the contract, while the restart
// and later flags are collected in sets, where order is irrelevant.
TEST_F(Switches, TableHasTheThirteenRowsInScreenOrder) {
  std::vector<std::string> ids;
  for (const capSwitch& s : capSwitches()) ids.emplace_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cloud", "mounts", "network", "faces", "ocr", "ai", "location", "private",
                                           "publishing", "updates", "background", "immutable", "system"}));
  std::set<std::string> restart, later;
  for (const capSwitch& s : capSwitches()) {
    if (s.restart) restart.emplace(s.id);
    if (s.later) later.emplace(s.id);
  }
  EXPECT_EQ(restart, (std::set<std::string>{"mounts", "network", "updates", "system"}));
  // Every row's capability is built, at least in part, in this program.
  EXPECT_EQ(later, (std::set<std::string>{}));
  // Every gated prefix belongs to a switch the user can see.
  EXPECT_EQ(switchPrefixes().size(), 12u);
  // An id missing from the table would read as on by default, so a misspelt one here would leave
  // its routes ungated without any error.
  for (const switchPrefix& p : switchPrefixes()) EXPECT_NE(findSwitch(p.id), nullptr) << p.prefix;
}

// Which switches read on, and which are forced off, for each way of setting them.
TEST_F(Switches, OnOffRules) {
  const std::set<std::string> defaultsOn = {"cloud",   "mounts",     "network", "faces",      "ocr",   "location",
                                            "private", "publishing", "updates", "background", "system"};
  // The set is taken by value, so defaultsOn stays unchanged for the other cases.
  auto without = [&](std::set<std::string> s, std::initializer_list<const char*> drop) {
    for (auto d : drop) s.erase(d);
    return s;
  };
  auto with = [&](std::set<std::string> s, std::initializer_list<const char*> add) {
    for (auto a : add) s.insert(a);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> off;  // -off texts, applied in turn
    Choices stored;                // the user's choices; empty: no hook at all
    std::set<std::string> on;
    // Only ids with a row can appear here, since the check walks the rows. "gps" is forced off
    // too, yet that case expects an empty set.
    std::set<std::string> forced;
    bool unknownOn;  // capOn of "nosuch"
  };
  const Case cases[] = {
      {"defaults", {}, {}, defaultsOn, {}, true},
      {"off with capitals, blanks and empty items", {" FACES ,, \tOcr\n,,"}, {}, without(defaultsOn, {"faces", "ocr"}),
       {"faces", "ocr"}, true},
      {"off with no-break spaces", {"\xc2\xa0network\xe3\x80\x80"}, {}, without(defaultsOn, {"network"}), {"network"},
       true},
      {"off naming nothing known", {"gps, Bluetooth ,"}, {}, defaultsOn, {}, true},
      {"off of an unknown id reaches capOn", {"nosuch"}, {}, defaultsOn, {}, false},
      {"off only commas and blanks", {" , ,, "}, {}, defaultsOn, {}, true},
      {"off calls add up", {"faces", "cloud"}, {}, without(defaultsOn, {"faces", "cloud"}), {"faces", "cloud"}, true},
      {"user turns on and off", {}, {{"ai", true}, {"cloud", false}, {"immutable", true}},
       without(with(defaultsOn, {"ai", "immutable"}), {"cloud"}), {}, true},
      {"user choice of an unknown id", {}, {{"nosuch", false}}, defaultsOn, {}, false},
      {"forced off beats the user's on", {"Faces"}, {{"faces", true}, {"ai", true}},
       with(without(defaultsOn, {"faces"}), {"ai"}), {"faces"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forced-off ids add up across calls and a source stays installed, so without this reset a
    // case would inherit the settings of the one before.
    resetSwitchesForTest();
    for (const auto& o : c.off) SetRunOff(o);
    if (!c.stored.empty()) useChoices(c.stored);
    Json states = switchStates();
    // The size must be right before the loop below indexes the rows.
    ASSERT_EQ(states.size(), 13u);
    size_t i = 0;
    for (const capSwitch& s : capSwitches()) {
      std::string id(s.id);
      const Json& row = states[i++];
      EXPECT_EQ(row["id"], id);
      // capOn and switchStates apply the layers in separate code, so both are held to the same
      // expectation.
      EXPECT_EQ(capOn(id), c.on.count(id) > 0) << id;
      EXPECT_EQ(row["on"], c.on.count(id) > 0) << id;
      EXPECT_EQ(row["forcedOff"], c.forced.count(id) > 0) << id;
    }
    EXPECT_EQ(capOn("nosuch"), c.unknownOn);
  }
}

TEST_F(Switches, StatesRowShape) {
  SetRunOff("mounts");
  Json states = switchStates();
  // Comparing the encoded text also pins the order of the keys and rules out extra ones.
  EXPECT_EQ(jsonEncode(states[1]),
            R"j({"id":"mounts","label":"Mounted folders","covers":"the views as a folder or drive (FUSE, FUSE-T, WinFsp) and WebDAV",)j"
            R"j("restart":true,"later":false,"on":false,"forcedOff":true})j");
  // Rows count from zero, so index 8 is the ninth row, "publishing".
  EXPECT_EQ(states[8]["label"], "Publishing");
  EXPECT_EQ(states[8]["later"], false);
}

// The gate, with every switch switched off by the user unless a row says otherwise.
TEST_F(Switches, GateRefusesRoutesOfSwitchesThatAreOff) {
  struct Case {
    const char* path;
    const char* refusedBy;  // nullptr: let through
  };
  const Case allOff[] = {
      {"/api/cloud", "cloud"},
      {"/api/cloud/volumes", "cloud"},
      {"/api/copies?x=1", "cloud"},
      {"/api/ssh", "cloud"},
      {"/api/private/unlock", "private"},
      {"/dav", "mounts"},
      {"/dav/a/b.jpg", "mounts"},
      {"/api/tailnet", "network"},
      {"/api/bus/send", "network"},
      {"/api/faces", "faces"},
      {"/api/faces/people", "faces"},
      {"/api/faces?root=0", "faces"},
      {"/api/text", "ocr"},
      {"/api/geo/search", "location"},
      {"/api/g11n/local", "ai"},
      {"/api/g11n/local/de", "ai"},
      {"/api/capture", "system"},
      // Not gated: a prefix followed by a letter, another branch, case, or the prefix elsewhere.
      {"/api/facesx", nullptr},
      {"/api/faces-people", nullptr},
      {"/api/textual", nullptr},
      {"/davinci", nullptr},
      {"/api/dav", nullptr},
      {"/api/g11n", nullptr},
      {"/api/g11n/localize", nullptr},
      {"/api/g11n/pack", nullptr},
      {"/API/faces", nullptr},
      {"/x/api/faces", nullptr},
      {"/api/control", nullptr},
      {"/api/state", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  // Every id reads as off here, so a path that gets through does so because no prefix matched it.
  setSwitchChoicesSource([](const std::string&) -> std::optional<bool> { return false; });
  for (const Case& c : allOff) {
    auto got = switchRefusing(c.path);
    if (c.refusedBy) {
      EXPECT_EQ(got, std::optional<std::string>(c.refusedBy)) << c.path;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.path;
    }
  }

  // With the defaults only "ai" is off; -off gates at once too.
  resetSwitchesForTest();
  EXPECT_EQ(switchRefusing("/api/faces/people"), std::nullopt);
  EXPECT_EQ(switchRefusing("/api/g11n/local"), std::optional<std::string>("ai"));
  // The source is unset at this point, so the refusal of faces below comes from the forced-off set
  // alone.
  SetRunOff("FACES");
  EXPECT_EQ(switchRefusing("/api/faces/people"), std::optional<std::string>("faces"));
  // A change of the user's choice applies to the very next request.
  useChoices({{"ai", true}});
  EXPECT_EQ(switchRefusing("/api/g11n/local"), std::nullopt);
  useChoices({{"ai", false}});
  EXPECT_EQ(switchRefusing("/api/g11n/local"), std::optional<std::string>("ai"));
}

TEST_F(Switches, FirstMatchingPrefixDecides) {
  const switchPrefix broadFirst[] = {{"/api", "broad"}, {"/api/faces", "faces"}};
  const switchPrefix narrowFirst[] = {{"/api/faces", "faces"}, {"/api", "broad"}};
  // In the path, "/api" is followed by "/", so the broad row matches and the narrower one behind
  // it is never reached.
  EXPECT_EQ(switchFor("/api/faces/people", broadFirst), "broad");
  EXPECT_EQ(switchFor("/api/faces/people", narrowFirst), "faces");
  // A row that does not match (letter after the prefix) gives way to a later row.
  EXPECT_EQ(switchFor("/api/facesx", narrowFirst), "broad");
  // "/api/fac" is a textual prefix of the path, but the next character is "e", so that row is
  // passed over and the exact match in the second row gives "b".
  const switchPrefix near[] = {{"/api/fac", "a"}, {"/api/faces", "b"}};
  EXPECT_EQ(switchFor("/api/faces", near), "b");
}

TEST_F(Switches, RefusalReply) {
  EXPECT_EQ(jsonEncode(switchOffReply("faces")), R"j({"error":"Face recognition is off (Settings, top)","off":"faces"})j");
  EXPECT_EQ(switchOffMessage("network"), "Network & sharing is off (Settings, top)");
  // The encoder writes the ampersand as an escape, while the plain message above keeps it as it
  // is.
  EXPECT_EQ(jsonEncode(switchOffReply("network")),
            R"j({"error":"Network \u0026 sharing is off (Settings, top)","off":"network"})j");
  // An id without a row stands in for its own label.
  EXPECT_EQ(switchOffMessage("nosuch"), "nosuch is off (Settings, top)");
}

TEST_F(Switches, BackgroundFlagFollowsTheSwitch) {
  EXPECT_TRUE(backgroundOn());
  useChoices({{"background", false}});
  // The flag does not watch the switch. Without this call it would still read true after the
  // choice changed.
  refreshBackgroundOn();
  EXPECT_FALSE(backgroundOn());
  useChoices({{"background", true}});
  refreshBackgroundOn();
  EXPECT_TRUE(backgroundOn());
  // The user's choice is still true from the step before, so the false that follows shows the
  // forced-off set winning.
  SetRunOff("background");
  refreshBackgroundOn();
  EXPECT_FALSE(backgroundOn());
  // Setting the flag directly bypasses the switch, which is still forced off here.
  setBackgroundOn(true);
  EXPECT_TRUE(backgroundOn());
}

#endif  // BRINDLEX_TEST_HOOKS

}  // namespace
}  // namespace brindlex

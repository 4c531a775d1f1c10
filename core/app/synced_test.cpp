/*
 * Checks the synchronised settings store by itself, the route on top of it and the process-wide
 * instance. Most tests build Device objects, separate stores with hand-set clocks, and play an
 * exchange by passing entries() of one to merge() of another. Times and ids are therefore exact,
 * and files and replies can be compared as text. The last test uses the process-wide store and
 * real time, where records arrive in the background, so it polls and does not assume an order.
 */
#include "core/app/synced.h"

#include <atomic>
#include <thread>

#include "core/app/app_test_util.h"
#include "core/library/piles.h"

namespace brindlex {
namespace {

using brindlex::testing::modeOf;
using brindlex::testing::slurp;
using brindlex::testing::TempDir;
using brindlex::testing::touch;

constexpr int64_t kNow = 1'700'000'000'000;

// A store on its own file with a clock the test sets.
struct Device {
  // Declared before the store, so the directory outlives it on destruction.
  TempDir dir;
  // The store's clock callback reads this through the captured this pointer, so a Device must stay
  // where it was built.
  std::atomic<int64_t> now{kNow};
  int wakes = 0;
  std::string self;
  std::unique_ptr<syncStore> st;
  explicit Device(std::string id) : self(std::move(id)) { reopen(); }
  // Builds a second store on the same file, as a restart would. The new one is constructed before
  // the assignment destroys the old one, so it sees just what has already reached the file.
  void reopen() {
    st = std::make_unique<syncStore>(dir / "conf/synced.json", self, [this] { return now.load(); },
                                     [this] { wakes++; });
  }
};

TEST(Synced, NoteRecordsChangesOnce) {
  Device d("00000000000000aa");
  EXPECT_EQ(d.st->note("app/places", Json{{"lang", "de"}}), syncStore::Noted::Changed);
  // The clock moves on so that a wrongly repeated record would show: the entry below must still
  // carry kNow, not kNow + 5.
  d.now += 5;
  EXPECT_EQ(d.st->note("app/places", Json{{"lang", "de"}}), syncStore::Noted::Same);
  EXPECT_EQ(d.wakes, 1) << "the same value again neither saves nor wakes the device loop";
  auto e = d.st->entries(false);
  EXPECT_EQ(e["app/places"], (syncVal{R"({"lang":"de"})", kNow, "00000000000000aa"}));
  // A null is kept as an entry with its own time and device, not erased, so that a deletion can
  // win over older values elsewhere.
  d.st->note("page/bd.sort", Json(nullptr));
  d.st->note("cred/dest1", Json("secret"));

  // The file: compact, private, read back by a new store.
  std::string path = d.dir / "conf/synced.json";
  // Keys come out sorted, not in the order they were noted, and the two later entries carry the
  // moved clock, kNow + 5.
  EXPECT_EQ(slurp(path), "{\"app/places\":{\"v\":{\"lang\":\"de\"},\"t\":1700000000000,\"d\":\"00000000000000aa\"},"
                         "\"cred/dest1\":{\"v\":\"secret\",\"t\":1700000000005,\"d\":\"00000000000000aa\"},"
                         "\"page/bd.sort\":{\"v\":null,\"t\":1700000000005,\"d\":\"00000000000000aa\"}}");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(d.dir / "conf"), 0700u);
  d.reopen();
  EXPECT_EQ(d.st->entries(true).size(), 3u);
  // The credential is in the file, but entries(false) leaves it out.
  EXPECT_EQ(d.st->entries(false).count("cred/dest1"), 0u);
  touch(path, "{\"x\":");
  d.reopen();
  EXPECT_TRUE(d.st->entries(true).empty()) << "a malformed file gives an empty store";
}

// Two devices exchange entries until they agree. The later time wins, an equal time is settled by
// the device id, and the third device shows what happens to a time too far ahead.
TEST(Synced, MergeKeepsTheNewestChange) {
  Device a("aaaaaaaaaaaaaaaa"), b("bbbbbbbbbbbbbbbb");
  std::vector<std::pair<std::string, std::string>> applied;
  b.st->registerApplier("app/", [&](const std::string& k, const std::string& v) { applied.emplace_back(k, v); });
  // Overlaps the prefix above on purpose: app/credits must reach both appliers, app/places just
  // the first.
  b.st->registerApplier("app/credits", [&](const std::string& k, const std::string&) { applied.emplace_back("again " + k, ""); });

  a.st->note("app/credits", Json("from a"));
  b.now += 10;
  b.st->note("app/places", Json("b, newer"));
  a.now += 20;
  a.st->note("app/places", Json("a, newest"));
  // The same millisecond on both: the larger device id wins, on both sides.
  a.now = b.now = kNow + 100;
  // Neither side may depend on who merges first. With equal times "bbbb…" beats "aaaa…", so b must
  // refuse a's value and a must take b's.
  a.st->note("app/transfer", Json("a"));
  b.st->note("app/transfer", Json("b"));
  // A deletion newer than the value.
  b.st->note("storage/dest/x", Json("dest"));
  a.now += 1;
  // Stamped kNow + 101 against b's kNow + 100, so the deletion wins by one millisecond.
  a.st->note("storage/dest/x", Json(nullptr));
  // A clock a week ahead must not win its key for good.
  Device wrong("ffffffffffffffff");
  wrong.now = kNow + 7 * 24 * 3600 * 1000LL;
  wrong.st->note("app/transfer", Json("from the future"));
  wrong.st->note("app/clock/X100", Json("future too"));
  // Keys outside the namespaces never travel.
  a.st->note("secret/thing", Json(1));

  auto inA = a.st->entries(false);
  EXPECT_EQ(inA.count("secret/thing"), 0u);
  // entries() already drops this key, so it is put in by hand to show that merge() filters
  // incoming keys too.
  inA["secret/thing"] = {"1", kNow, "aaaaaaaaaaaaaaaa"};
  auto taken = b.st->merge(inA, false);
  // The result lists the keys that were taken, in key order. app/transfer is absent because b
  // keeps its own value in the tie.
  EXPECT_EQ(taken, (std::vector<std::string>{"app/credits", "app/places", "storage/dest/x"}));
  EXPECT_EQ(b.st->merge(wrong.st->entries(false), false), std::vector<std::string>{}) << "dated a week ahead";
  EXPECT_EQ(b.st->merge(a.st->entries(false), false), std::vector<std::string>{}) << "nothing newer the second time";
  auto back = a.st->merge(b.st->entries(false), false);
  // a already holds the newest value of the other keys, so the tied one is all it takes back.
  EXPECT_EQ(back, std::vector<std::string>{"app/transfer"});

  // Whole entries are compared, so time and device id must match as well as the value.
  auto ea = a.st->entries(false), eb = b.st->entries(false);
  EXPECT_EQ(ea, eb) << "both devices converge";
  EXPECT_EQ(eb["app/transfer"].v, "\"b\"");
  EXPECT_EQ(eb["app/places"].v, "\"a, newest\"");
  EXPECT_EQ(eb["storage/dest/x"].v, "null");
  EXPECT_EQ(eb["app/credits"].d, "aaaaaaaaaaaaaaaa") << "taken exactly as received";
  EXPECT_EQ(b.st->entries(false).count("secret/thing"), 0u);

  // Appliers by prefix, with the raw value (null for a deletion).
  std::sort(applied.begin(), applied.end());
  EXPECT_EQ(applied, (std::vector<std::pair<std::string, std::string>>{{"again app/credits", ""},
                                                                        {"app/credits", "\"from a\""},
                                                                        {"app/places", "\"a, newest\""}}));

  // Once the local clock has caught up, the entry is an ordinary newer one.
  b.now = wrong.now.load();
  EXPECT_EQ(b.st->merge(wrong.st->entries(false), false),
            (std::vector<std::string>{"app/clock/X100", "app/transfer"}));
}

// The flag is checked on the receiving side as well: b refuses a credential that a has already
// handed out until b's own call allows it.
TEST(Synced, CredentialsOnlyWhenAllowed) {
  Device a("aaaaaaaaaaaaaaaa"), b("bbbbbbbbbbbbbbbb");
  a.st->note("cred/d1", Json("key"));
  std::map<std::string, syncVal> in = a.st->entries(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_TRUE(b.st->merge(in, false).empty());
  EXPECT_EQ(b.st->merge(in, true), std::vector<std::string>{"cred/d1"});
  // The last two rows show that the slash belongs to the prefix: "credits" is no credential and
  // "apps/x" is not under "app/".
  struct Case {
    const char* key;
    bool plain, creds;
  } cases[] = {{"page/bd.x", true, true}, {"app/x", true, true},     {"storage/x", true, true},
               {"cred/x", false, true},    {"credits", false, false}, {"apps/x", false, false}};
  for (auto& c : cases) {
    EXPECT_EQ(syncKeyAllowed(c.key, false), c.plain) << c.key;
    EXPECT_EQ(syncKeyAllowed(c.key, true), c.creds) << c.key;
  }
}

TEST(Synced, CapHoldsForInterfaceKeysAndIncomingValues) {
  Device d("aaaaaaaaaaaaaaaa");
  std::string big(900 * 1024, 'x');
  int pages = 0;
  while (d.st->note("page/bd.k" + std::to_string(pages), Json(big)) == syncStore::Noted::Changed) pages++;
  EXPECT_EQ(pages, 4) << "the interface's keys stop at the cap";
  // The same size that was just refused under page/ is accepted under app/.
  EXPECT_EQ(d.st->note("app/credits", Json(big)), syncStore::Noted::Changed) << "a feature's own setting is kept";
  EXPECT_EQ(d.st->note("page/bd.k0", Json(nullptr)), syncStore::Noted::Changed) << "removing always works";
  // The deletion leaves three page values and app/credits, again 3,600 KiB. This value adds 1,800
  // KiB, and merge() refuses it although it is an app/ key.
  std::map<std::string, syncVal> in = {{"app/places", {jsonString(big + big), kNow + 1, "bbbbbbbbbbbbbbbb"}}};
  EXPECT_TRUE(d.st->merge(in, false).empty()) << "an incoming value that does not fit is refused";
}

// The route speaks of interface keys without their prefix: "bd.sort" in a request or reply is
// "page/bd.sort" in the store.
TEST(Synced, Route) {
  Device d("aaaaaaaaaaaaaaaa");
  Device peer("bbbbbbbbbbbbbbbb");
  auto post = [&](const std::string& body) { return syncRoute(*d.st, "POST", "", body, false); };
  auto r = post(R"({"key":"bd.sort","value":"name"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(jsonCompact(r.body), R"({"ok":true})");
  EXPECT_EQ(d.st->entries(false)["page/bd.sort"].v, "\"name\"");
  EXPECT_EQ(post(R"({"key":"bd.sort","value":null})").status, 200);
  EXPECT_EQ(d.st->entries(false)["page/bd.sort"].v, "null") << "null records a deletion";
  // A name without "bd.", the bare "bd", a number as value, broken JSON and a body that is not an
  // object all get the same message.
  for (std::string bad : {R"({"key":"export","value":"x"})", R"({"key":"bd","value":"x"})", R"({"key":"bd.x","value":3})", "{",
                          "[]"}) {
    auto e = post(bad);
    EXPECT_EQ(e.status, 400) << bad;
    EXPECT_EQ(jsonCompact(e.body), R"({"error":"key: bd.…"})") << bad;
  }
  // The padding alone is as long as the limit, so the JSON around it takes the body over.
  auto tooLong = post(R"({"key":"bd.notes","value":")" + std::string(kSyncBodyLimit, 'x') + "\"}");
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(tooLong.body["error"], "http: request body too large");

  // GET: other devices' interface keys after since, never this device's own.
  peer.now = kNow + 50;
  peer.st->note("page/bd.user", Json("ann"));
  // An app/ key from the peer, which must not show up in the reply to the interface.
  peer.st->note("app/places", Json("p"));
  peer.now = kNow + 60;
  peer.st->note("page/bd.info", Json("1"));
  d.st->merge(peer.st->entries(false), false);
  d.now = kNow + 1000;
  auto get = [&](const std::string& since) { return jsonCompact(syncRoute(*d.st, "GET", since, "", false).body); };
  // "now" is this device's clock, while "latest" is the newest time among the listed entries, here
  // kNow + 60. The page/bd.sort deletion made here is left out.
  EXPECT_EQ(get(""), R"({"on":false,"entries":{"bd.info":{"v":"1","t":1700000000060,"d":"bbbbbbbbbbbbbbbb"},)"
                     R"("bd.user":{"v":"ann","t":1700000000050,"d":"bbbbbbbbbbbbbbbb"}},"now":1700000001000,"latest":1700000000060})");
  // A since that is not a number reads as 0, so everything is listed.
  EXPECT_EQ(get("junk"), get("0"));
  // The bound is exclusive: bd.user, stamped exactly kNow + 50, is not sent again.
  EXPECT_EQ(get(std::to_string(kNow + 50)),
            R"({"on":false,"entries":{"bd.info":{"v":"1","t":1700000000060,"d":"bbbbbbbbbbbbbbbb"}},"now":1700000001000,"latest":1700000000060})");
}

class SyncedSettings : public apptest::ServerTest {};

// Follows one setting both ways between the app settings and the store: a local save is recorded,
// another device's value is applied, and a value that cannot be applied is replaced by seeding.
TEST_F(SyncedSettings, MiddlePileApplierAndSelfID) {
  installSyncedSettings();
  std::string id = selfID();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(selfID(), id);

  // Saving the app settings records the middle pile (in the background).
  ASSERT_TRUE(putAppSettings("OK", {{"faces", false}}).ok());
  syncVal noted;
  // Waits up to about a second, 500 turns of 2 ms, for the background record.
  for (int i = 0; i < 500 && noted.v.empty(); i++) {
    noted = syncEntries(false)["app/middlePile"];
    if (noted.v.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(noted.v, "\"OK\"");
  EXPECT_EQ(noted.d, id);

  // Another device's choice is applied: stored with the switches unchanged.
  std::map<std::string, syncVal> in = {{"app/middlePile", {"\"Bad\"", noted.t + 1000, "ffffffffffffffff"}}};
  EXPECT_EQ(syncMerge(in, false), std::vector<std::string>{"app/middlePile"});
  EXPECT_EQ(getAppSettings().middlePile, "Bad");
  EXPECT_EQ(getAppSettings().switches, (std::map<std::string, bool>{{"faces", false}}));
  // Applying saved the app settings, whose own record of the middle pile runs
  // in the background and may land at any point from here on; either it or
  // the seeding below records "Bad" as this device's and wakes the device loop.
  (void)deviceWake().take(std::chrono::milliseconds(0));
  in = {{"app/middlePile", {"\"bad\"", noted.t + 2000, "ffffffffffffffff"}}};
  EXPECT_EQ(syncMerge(in, false), std::vector<std::string>{"app/middlePile"}) << "stored";
  EXPECT_EQ(getAppSettings().middlePile, "Bad") << "but not applied";

  // Seeding records the value in force here, so "Bad" takes the place of the unusable "bad" and
  // the entry carries this device's id again.
  syncSeedLocal();
  EXPECT_EQ(syncEntries(false)["app/middlePile"].v, "\"Bad\"");
  EXPECT_EQ(syncEntries(false)["app/middlePile"].d, id);
  // The background record may have stored "Bad" just before the seeding and
  // not yet woken the loop: the wake still comes.
  EXPECT_TRUE(deviceWake().take(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace brindlex

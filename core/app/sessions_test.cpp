/*
 * Checks sessions and their libraries from the options key up to the HTTP replies. The first tests
 * call the server's session set directly: which openings share a library, what an event or the
 * immutable switch does to the options, and which session a request resolves to. The later ones go
 * through lib(), handleOpen and handleSessions, where status, body and notices to other tabs
 * matter too. Each test relies on the fixture's server starting with no session, and its steps
 * build on the sessions made before them.
 */
#include "core/app/sessions.h"


#include "core/app/app_test_util.h"
#include "core/app/recents.h"
#include "core/app/switches.h"

namespace brindlex {
namespace {

using apptest::request;
using apptest::ServerTest;

TEST(OptionsKey, IdentityOfALibrary) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
    bool imm, sync;
    std::string event, want;
  } cases[] = {
      {{"/b", "/a"}, "", false, true, "", R"([["/a","/b"],"",false,true])"},
      {{}, "/o", true, false, "", R"([null,"/o",true,false])"},
      {{"/a"}, "/o", true, true, "/ev", "event:/ev"},
      {{"/x<y"}, "", false, false, "", R"([["/x\u003cy"],"",false,false])"},
  };
  for (auto& c : cases) EXPECT_EQ(optionsKey(c.in, c.out, c.imm, c.sync, c.event), c.want);
  // Only length and alphabet can be checked, as the characters are random: 6 bytes at two digits
  // each make 12.
  std::string id = newID();
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class Sessions : public ServerTest {};

TEST_F(Sessions, LibrariesAreSharedByOptions) {
  std::string a = folder("a"), b = folder("b");
  sessionSet& s = srv->sess;
  auto l1 = s.open({a, b}, "", false, false, false, "");
  ASSERT_TRUE(l1.ok()) << l1.error().message();
  // The trailing slash on a must not matter either, so paths are normalised before they are
  // compared.
  auto same = s.open({b, " ", a + "/"}, "", false, false, true, "");  // other order, a blank, noSync differs
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(l1->get(), same->get());
  // Each opening differs from the first in just one option (output, immutable, syncSelections), so
  // each must get a library of its own.
  for (auto other : {s.open({a, b}, photos / "out", false, false, false, ""), s.open({a, b}, "", true, false, false, ""),
                     s.open({a, b}, "", false, true, false, "")}) {
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->get(), l1->get());
  }
  // The first library and the three variants; the reordered opening added none.
  EXPECT_EQ(s.libraries().size(), 4u);

  // An input that does not exist is passed on: the library warns about it.
  auto missing = s.open({a, photos / "gone"}, "", false, false, false, "");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ((*missing)->Roots(), std::vector<std::string>{a});
  EXPECT_EQ((*missing)->Warnings().size(), 1u);
  // A missing output folder is a folder to be made.
  auto out = s.open({a}, photos / "new-out", false, false, false, "");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ((*out)->Opts().Output, photos / "new-out");
}

// The switch has to act before the key is made, not only on the finished library, or the same
// folders could be held twice under different keys.
TEST_F(Sessions, ImmutableSwitchForcesImmutable) {
  setSwitchChoicesSource([](const std::string& id) -> std::optional<bool> {
    if (id == "immutable") return true;
    return std::nullopt;
  });
  auto l = srv->sess.open({folder("a")}, "", false, false, false, "");
  // The source is shared by the whole process. It is cleared before the first ASSERT, which would
  // leave the test early and keep the switch forced for the tests that follow.
  setSwitchChoicesSource({});
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE((*l)->Opts().Immutable);
  // Asks for immutable with the switch no longer forced. Getting the same library shows that the
  // earlier opening, which asked for false, was filed under true.
  auto plain = srv->sess.open({folder("a")}, "", true, false, false, "");
  EXPECT_EQ(plain->get(), l->get()) << "the same library as an immutable opening";
}

// An event library is known by its event folder alone, so its inputs can change while every
// session holding it keeps the same object.
TEST_F(Sessions, EventLibraryKeepsItsIdentity) {
  std::string a = folder("a/Good"), b = folder("b/Good");
  // The inputs are the outer folders, each with a Good folder inside.
  a = photos / "a";
  b = photos / "b";
  sessionSet& s = srv->sess;
  auto ev = s.open({a}, photos / "ignored-out", false, false, false, photos / "event");
  ASSERT_TRUE(ev.ok()) << ev.error().message();
  // Whatever was asked, an event library is immutable and has no output folder of its own.
  Options o = (*ev)->Opts();
  EXPECT_TRUE(o.Immutable);
  EXPECT_EQ(o.Output, "");
  EXPECT_EQ(o.Event, photos / "event");
  auto again = s.open({a, b}, "", false, false, false, photos / "event");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), ev->get());
  // Read through the first pointer: the second opening changed the inputs of the existing library
  // in place.
  EXPECT_EQ((*ev)->Opts().Inputs, (std::vector<std::string>{a, b}));
  // No inputs: the event reopens as it is.
  auto alone = s.open({}, "", false, false, false, photos / "event");
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->get(), ev->get());
  EXPECT_EQ(s.libraries().size(), 1u);
}

TEST_F(Sessions, RequestsFindTheirSession) {
  sessionSet& s = srv->sess;
  // With no session there is no default to fall back on, so both lookups give null instead of
  // failing.
  EXPECT_EQ(s.forRequest(request("GET", "/api/state")), nullptr);
  EXPECT_EQ(s.latestLib(), nullptr);
  auto lib = *s.open({folder("a")}, "", false, false, false, "");
  auto first = s.add(lib, false);
  auto second = s.add(lib, false);
  EXPECT_EQ(s.defID(), first->ID) << "the first session becomes the default";
  auto third = s.add(lib, true);
  EXPECT_EQ(s.defID(), third->ID);

  // The header beats the query, its name matches in either case, and an empty header counts as
  // absent. An unknown id still resolves to the default session, here third, but is flagged so
  // that callers can refuse a change.
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
    bool unknown;
  } cases[] = {
      {"/api/state", {}, third->ID, false},
      {"/api/state?ss=" + first->ID, {}, first->ID, false},
      {"/api/state?ss=" + first->ID, {{"x-bd-session", second->ID}}, second->ID, false},
      {"/api/state?ss=" + first->ID, {{"X-BD-Session", ""}}, first->ID, false},
      {"/api/state?ss=feedfeedfeed", {}, third->ID, true},
  };
  for (auto& c : cases) {
    auto r = request("GET", c.target, "", c.headers);
    auto got = s.forRequest(r);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ID, c.want) << c.target;
    EXPECT_EQ(s.namesUnknown(r), c.unknown) << c.target;
  }
  auto all = s.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->ID, first->ID);
  EXPECT_EQ(all[2]->ID, third->ID);
}

// lib() is stricter than forRequest: it falls back to the default session for reads, but refuses a
// change that names an unknown id.
TEST_F(Sessions, LibOfTheRequest) {
  auto libFor = [&](const httpd::Request& r, int* status, std::string* body) {
    httpd::Response w;
    auto got = srv->lib(w, r);
    *status = w.status();
    *body = w.body();
    return got;
  };
  int status;
  std::string body;
  EXPECT_FALSE(libFor(request("GET", "/api/state"), &status, &body));
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body, "{\"error\":\"no folders open yet\",\"setup\":true}\n");

  auto lib = *srv->sess.open({folder("a")}, "", false, false, false, "");
  auto s = srv->sess.add(lib, false);
  auto got = libFor(request("GET", "/api/state?ss=0123456789ab"), &status, &body);
  ASSERT_TRUE(got) << "a read with an unknown id falls back to the default session";
  EXPECT_EQ(got.sess->ID, s->ID);
  EXPECT_EQ(got.lib, lib);
  // A change from a tab of an earlier run must not land in the default session.
  EXPECT_FALSE(libFor(request("POST", "/api/action", "{}", {{"X-BD-Session", "0123456789ab"}}), &status, &body));
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body, "{\"error\":\"this tab's session ended when Brindlex restarted; reload the page\"}\n");
  // Two changes that do pass: one names a live session, the other names none and so means the
  // default.
  EXPECT_TRUE(libFor(request("POST", "/api/action", "{}", {{"X-BD-Session", s->ID}}), &status, &body));
  EXPECT_TRUE(libFor(request("POST", "/api/action", "{}"), &status, &body));
}

// One continuous story: the session counts, recent folders and sharing checked at the end are the
// sum of all the openings before.
TEST_F(Sessions, OpenMakesAndSwitchesSessions) {
  std::string a = folder("a"), b = folder("b"), c = folder("c");
  auto open = [&](const std::string& body, std::vector<std::pair<std::string, std::string>> h = {}) {
    // Every opening is sent as client "opener", which is how the notice can name its sender and
    // skip the stream subscribed under that name.
    h.emplace_back("X-BD-Client", "opener");
    return call(&server::handleOpen, request("POST", "/api/open", body, h));
  };
  // Subscribed with no session id, so it belongs to no library.
  auto watcher = srv->hub.subscribe("watcher", "");
  auto first = open(R"({"inputs":[")" + a + R"("]})");
  ASSERT_EQ(first.status, 200) << first.body;
  std::string id = first.json()["session"];
  EXPECT_EQ(srv->sess.defID(), id);
  EXPECT_EQ(srv->sess.libOf(*srv->sess.get(id))->Roots(), std::vector<std::string>{a});

  // Dir split at semicolons, blanks dropped; the same session now shows the new library.
  auto watching = srv->hub.subscribe("other-tab", id);
  auto opener = srv->hub.subscribe("opener", id);
  // The empty inputs list lets Dir through, with a blank piece between its two semicolons.
  auto second = open(R"({"inputs":[],"Dir":")" + b + ";;" + c + R"("})", {{"X-BD-Session", id}});
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["session"], id);
  auto lib = srv->sess.libOf(*srv->sess.get(id));
  EXPECT_EQ(lib->Roots(), (std::vector<std::string>{b, c}));
  std::shared_ptr<const std::string> n;
  // One fixed deadline serves all three waits, so the two that expect nothing cost about 100 ms
  // together, not each.
  auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  ASSERT_EQ(watching->next(soon, &n), noticeQueue::Woke::Notice);
  EXPECT_EQ(*n, R"({"kind":"reload","from":"opener"})");
  EXPECT_EQ(opener->next(soon, &n), noticeQueue::Woke::Timeout) << "the opening tab gets no notice";
  EXPECT_EQ(watcher->next(soon, &n), noticeQueue::Woke::Timeout) << "a stream without a session gets no library notice";

  // new: another session on the same library, not the default.
  auto third = open(R"({"Dirs":[")" + c + R"(",")" + b + R"("],"new":true})", {{"X-BD-Session", id}});
  ASSERT_EQ(third.status, 200);
  std::string id3 = third.json()["session"];
  EXPECT_NE(id3, id);
  EXPECT_EQ(srv->sess.defID(), id);
  EXPECT_EQ(srv->sess.libOf(*srv->sess.get(id3)), lib);
  // An id from before a restart gets a new session; the default keeps its folders.
  auto stale = open(R"({"inputs":[")" + a + R"("]})", {{"X-BD-Session", "abcdefabcdef"}});
  ASSERT_EQ(stale.status, 200);
  EXPECT_NE(stale.json()["session"], id);
  EXPECT_EQ(srv->sess.libOf(*srv->sess.get(id)), lib);

  // The first two fail while the body is read, the last two when the library is opened. All give
  // 400, and none may leave a trace in the recent folders checked below.
  struct Bad {
    std::string body, error;
  } bads[] = {
      {"{", "unexpected EOF"},
      {R"({"inputs":"x"})", "json: cannot unmarshal string into field inputs of type []string"},
      {R"({"inputs":[")" + a + R"("],"output":")" + a + R"("})", "the output folder can't be one of the import folders"},
      {"{}", "no import folder given"},
  };
  for (auto& bad : bads) {
    auto r = open(bad.body);
    EXPECT_EQ(r.status, 400) << bad.body;
    EXPECT_NE(r.json().value("error", "").find(bad.error), std::string::npos) << r.body;
  }
  // Four openings succeeded but two entries remain: a was opened first and last, b and c twice in
  // different order. The newest comes first.
  auto rec = loadRecents();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].opts.Inputs, std::vector<std::string>{a});
  EXPECT_EQ(rec[1].opts.Inputs, (std::vector<std::string>{b, c}));

  // The session list: current, default, tabs and sharing.
  auto list = call(&server::handleSessions, request("GET", "/api/sessions?ss=" + id3)).json()["sessions"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["default"], true);
  EXPECT_EQ(list[0]["current"], false);
  EXPECT_EQ(list[0]["tabs"], 2);
  EXPECT_EQ(list[0]["shared"], 1);
  EXPECT_EQ(list[1]["id"], id3);
  EXPECT_EQ(list[1]["current"], true);
  EXPECT_EQ(list[1]["tabs"], 0);
  EXPECT_EQ(list[2]["shared"], 0);
  // Options left at their defaults are omitted, so only the inputs appear.
  EXPECT_EQ(list[2]["opts"], Json::parse(R"({"inputs":[")" + a + R"("]})"));
  std::string created = list[0]["created"];
  // Every digit becomes d, so the format can be compared whatever the time and zone of the
  // machine.
  std::string shape = created;  // 2024-05-01T09:30:00+02:00, or Z for UTC
  for (char& ch : shape)
    if (ch >= '0' && ch <= '9') ch = 'd';
  EXPECT_TRUE(shape == "dddd-dd-ddTdd:dd:ddZ" || shape == "dddd-dd-ddTdd:dd:dd+dd:dd" ||
              shape == "dddd-dd-ddTdd:dd:dd-dd:dd")
      << created;
}

}  // namespace
}  // namespace brindlex

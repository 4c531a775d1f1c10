/*
 * Checks the event hub at three levels: bare queues, the server's choice of which tabs a notice
 * reaches, and the exact text an event stream sends. The queue tests send and then drain without
 * waiting, which works because send has queued everything by the time it returns. The stream tests
 * run the handler on a second thread and poll with a time limit, so a notice that doesn't come
 * fails an expectation instead of hanging the run.
 */
#include "core/app/hub.h"

#include <cstdlib>
#include <thread>

#include "core/app/app_test_util.h"

namespace brindlex {
namespace {

using apptest::request;
using apptest::ServerTest;
using Clock = std::chrono::steady_clock;

// What a queue holds now, without waiting.
std::vector<std::string> drain(noticeQueue& q) {
  // A deadline of now makes next answer Timeout at once on an empty queue, which ends the loop.
  std::vector<std::string> out;
  std::shared_ptr<const std::string> n;
  while (q.next(Clock::now(), &n) == noticeQueue::Woke::Notice) out.push_back(*n);
  return out;
}

TEST(Hub, QueuesAreBoundedAndShareOneEncoding) {
  eventHub h;
  auto a = h.subscribe("a", "s1");
  auto b = h.subscribe("b", "s1");
  // Nobody reads during the 70 sends, so n = 0 to 63 fill the 64 places and 64 to 69 are missed.
  for (int i = 0; i < 70; i++) h.send("", {}, Json{{"kind", "job"}, {"n", i}});
  EXPECT_EQ(a->size(), kNoticeQueueSize) << "a full queue misses the rest";
  std::shared_ptr<const std::string> na, nb;
  ASSERT_EQ(a->next(Clock::now(), &na), noticeQueue::Woke::Notice);
  ASSERT_EQ(b->next(Clock::now(), &nb), noticeQueue::Woke::Notice);
  // Compares the pointers, not the text: both queues must hold the very same string object.
  EXPECT_EQ(na.get(), nb.get()) << "encoded once, the same bytes for everyone";
  EXPECT_EQ(*na, R"({"kind":"job","n":0,"from":""})");
  // The queue that was read takes the next notice; the other, still full, misses it.
  h.send("x", {}, Json{{"kind", "late"}, {"from", "ignored"}});
  auto got = drain(*a);
  // The notice came with a from of its own; send overwrites it with the sender's id.
  EXPECT_EQ(got.back(), R"({"kind":"late","from":"x"})");
  // One notice was taken from b above as well, so 63 old ones and the late one make 64.
  EXPECT_EQ(drain(*b).size(), kNoticeQueueSize);

  auto c = h.subscribe("", "");
  EXPECT_EQ(h.count(), 3u);
  auto counts = h.sessionCounts();
  EXPECT_EQ(counts["s1"], 2);
  EXPECT_EQ(counts[""], 1);
  h.unsubscribe(a);
  EXPECT_EQ(h.count(), 2u);
  // c subscribed after the earlier sends, so its queue is still empty and would show this array
  // had it been let through.
  h.send("", {}, Json::array());  // not a notice: dropped
  EXPECT_TRUE(drain(*c).empty());
}

class Notices : public ServerTest {};

TEST_F(Notices, ReachTheTabsOfTheLibrary) {
  auto lib1 = *srv->sess.open({folder("one")}, "", false, false, false, "");
  auto lib2 = *srv->sess.open({folder("two")}, "", false, false, false, "");
  // Two sessions share lib1 and the third has lib2, so the tabs below can tell a choice by library
  // from a choice by session.
  auto s1 = srv->sess.add(lib1, true), s2 = srv->sess.add(lib1, false), s3 = srv->sess.add(lib2, false);
  struct Tab {
    std::string name, client, session;
    std::shared_ptr<noticeQueue> q;
  };
  std::vector<Tab> tabs = {{"A", "a", s1->ID, nullptr}, {"B", "b", s1->ID, nullptr}, {"C", "c", s2->ID, nullptr},
                           {"D", "d", s3->ID, nullptr}, {"E", "e", "", nullptr},     {"F", "", s1->ID, nullptr}};
  for (auto& t : tabs) t.q = srv->hub.subscribe(t.client, t.session);
  // Names the tabs that got something and empties their queues, so each expectation sees just the
  // notices sent since the one before.
  auto reached = [&] {
    std::string who;
    for (auto& t : tabs)
      if (!drain(*t.q).empty()) who += t.name;
    return who;
  };
  // The request's client header is "a", so tab A is passed over. F shares A's session but has no
  // client id, and is reached.
  srv->changed(request("POST", "/api/action", "{}", {{"X-BD-Client", "a"}}), *lib1, Json{{"kind", "action"}});
  EXPECT_EQ(reached(), "BCF") << "not the causing tab, not another library, not a tab without a session";
  srv->broadcast(*lib1, Json{{"kind", "job"}});
  EXPECT_EQ(reached(), "ABCF");
  srv->broadcastAll(Json{{"kind", "focus"}});
  EXPECT_EQ(reached(), "ABCDEF");
  // A session switched to another library takes its tabs along.
  srv->sess.setLib(*s2, lib2);
  srv->broadcast(*lib2, Json{{"kind", "reload"}});
  EXPECT_EQ(reached(), "CD");
}

// Runs the stream handler on its own thread, as the HTTP layer would.
struct OpenStream {
  httpd::Response w;
  std::thread t;
  std::shared_ptr<httpd::Stream> st;
  OpenStream(server& srv, const std::string& target) {
    // Counted before the thread starts, so the loop below can see the handler's own subscription
    // raise the number; it gives up after about a second.
    size_t before = srv.hub.count();
    t = std::thread([&srv, this, r = request("GET", target)] { srv.handleEvents(r, w); });
    for (int i = 0; i < 500 && srv.hub.count() == before; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    st = w.startStream();
  }
  // Collects what was sent until it contains text.
  std::string until(const std::string& text, std::string* seen) {
    // Text gathers in seen across rounds, so a notice that arrives in two pieces is still found.
    // After 500 rounds of 2 ms it returns what has come.
    for (int i = 0; i < 500 && seen->find(text) == std::string::npos; i++) {
      *seen += st->takePending();
      if (seen->find(text) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *seen;
  }
  ~OpenStream() {
    // The thread must be joined before its members go, since the handler writes to w and
    // destroying a joinable std::thread ends the program.
    st->close();
    t.join();
  }
};

TEST_F(Notices, EventStreamLifecycle) {
  setenv("BRINDLEX_TEST_PING_MS", "300", 1);
  auto lib = *srv->sess.open({folder("one")}, "", false, false, false, "");
  auto s = srv->sess.add(lib, true);
  {
    OpenStream one(*srv, "/api/events?c=tab1&ss=" + s->ID);
    EXPECT_EQ(one.w.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(one.w.header("Cache-Control"), "no-store");
    std::string seen;
    one.until("hello\":true", &seen);
    // The view hello has no from member because it doesn't pass through the hub's send, unlike the
    // notices further down.
    EXPECT_EQ(seen, "retry: 1000\nevent: hello\ndata: {}\n\n"
                    "event: changed\ndata: {\"kind\":\"view\",\"on\":false,\"state\":null,\"hello\":true}\n\n");
    EXPECT_EQ(srv->pres.streams(), 1);
    srv->broadcast(*lib, Json{{"kind", "notes"}, {"key", "k"}});
    seen.clear();
    one.until("notes", &seen);
    EXPECT_NE(seen.find("event: changed\ndata: {\"kind\":\"notes\",\"key\":\"k\",\"from\":\"\"}\n\n"), std::string::npos)
        << seen;
    // The ping is the HTTP layer's heartbeat on a real connection: the
    // end-to-end event tests see it arrive.

    // A tab from before a restart is told to reload first.
    OpenStream stale(*srv, "/api/events?c=tab2&ss=0123456789ab");
    std::string old;
    stale.until("hello\":true", &old);
    // The reload must start exactly where the opening lines end, so it comes ahead of the view
    // hello.
    EXPECT_EQ(old.find("event: changed\ndata: {\"kind\":\"reload\",\"from\":\"\"}\n\n"),
              std::string("retry: 1000\nevent: hello\ndata: {}\n\n").size())
        << old;
    // Both open streams count here: the one that named this session and the stale one that fell
    // back to it.
    EXPECT_EQ(srv->hub.sessionCounts()[s->ID], 2) << "it is registered with the default session";
  }
  // Closed streams leave the hub and presence.
  EXPECT_EQ(srv->hub.count(), 0u);
  // Leaving the block has destroyed both streams, and each destructor joined its handler, so no
  // waiting is needed here.
  EXPECT_EQ(srv->pres.streams(), 0);
  EXPECT_NE(log.find("Browser tab connected (2 open)"), std::string::npos) << log;
  EXPECT_NE(log.find("Browser tab disconnected (0 open)"), std::string::npos) << log;
  unsetenv("BRINDLEX_TEST_PING_MS");

  // Before any session: hello and pings, no view hello.
  OpenStream early(*(srv = std::make_unique<server>(webFS())), "/api/events");
  std::string seen;
  srv->broadcastAll(Json{{"kind", "focus"}});
  early.until("focus", &seen);
  // Matching the whole text also proves that no view hello came between the opening lines and the
  // notice.
  EXPECT_EQ(seen, "retry: 1000\nevent: hello\ndata: {}\n\nevent: changed\ndata: {\"kind\":\"focus\",\"from\":\"\"}\n\n");
}

TEST_F(Notices, ViewSync) {
  auto lib = *srv->sess.open({folder("one")}, "", false, false, false, "");
  auto s = srv->sess.add(lib, true);
  // Subscribed as "b" because the posts below come from "a", whose own tabs would be passed over.
  auto other = srv->hub.subscribe("b", s->ID);
  auto post = [&](const std::string& body) {
    return call(&server::handleView, request("POST", "/api/view", body, {{"X-BD-Client", "a"}}));
  };
  auto r = post(R"({"on":true,"state":{"stem":"IMG_1","zoom":2.5}})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"on\":true}\n");
  EXPECT_EQ(drain(*other), std::vector<std::string>{R"({"kind":"view","on":true,"state":{"stem":"IMG_1","zoom":2.5},"from":"a"})"});
  EXPECT_EQ(post(R"({"on":false})").status, 200);
  // The notice carries a null state when the view goes off, though the server keeps the old one,
  // as the next check shows.
  EXPECT_EQ(drain(*other), std::vector<std::string>{R"({"kind":"view","on":false,"state":null,"from":"a"})"});
  // Off keeps the last state for the next hello.
  EXPECT_EQ(srv->viewHello(*lib), R"({"kind":"view","on":false,"state":{"stem":"IMG_1","zoom":2.5},"hello":true})");

  // Three bodies that must be refused: broken JSON, an "on" that isn't a boolean, and a state of
  // 70000 characters.
  EXPECT_EQ(post("{").status, 400);
  EXPECT_EQ(post(R"({"on":"yes"})").status, 400);
  EXPECT_EQ(post("{\"on\":true,\"state\":\"" + std::string(70000, 'x') + "\"}").status, 400);
  // A session id the server doesn't know gives 409, not the 400 of a bad body.
  auto stale = call(&server::handleView, request("POST", "/api/view", R"({"on":true})", {{"X-BD-Session", "0123456789ab"}}));
  EXPECT_EQ(stale.status, 409);

  // A goodbye counts from a tab that signed in.
  auto byeReq = request("POST", "/api/bye", "bye");
  httpd::Response signin;
  ASSERT_TRUE(srv->acc->login(signin, byeReq, srv->acc->code()).ok());
  std::string cookie = signin.header("Set-Cookie");
  // Set-Cookie carries attributes after the first semicolon; a browser sends back just the name
  // and value before it, so the rest is cut off.
  byeReq.mutableHeaders().set("Cookie", cookie.substr(0, cookie.find(';')));
  auto bye = call(&server::handleBye, byeReq);
  EXPECT_EQ(bye.status, 204);
  EXPECT_TRUE(bye.body.empty());
  EXPECT_NE(log.find("Browser tab closing"), std::string::npos);
}

}  // namespace
}  // namespace brindlex

/*
 * Checks the develop scheduler against a fake engine whose develops end when told to, or after a
 * fixed number of steps. Small direct tests cover slot counts, the missing engine and the timing
 * average. Scheduling rules are written as scripts of steps, which runCase plays against a fresh
 * scheduler, with develops on threads of their own, comparing job list, control calls and results
 * along the way. A count of the engine starts already accounted for ties the script to the real
 * order. Two stress tests run many develops at once and check only what must hold under every
 * interleaving.
 */
#include "core/media/develop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/media/develop_fake.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::fakeDevEngine;
using testing::kEngineStopped;

constexpr uint64_t kGiB = 1ull << 30;

// Memory counts only when known, and the result is at least 1: 8 processors with 1 GiB give 0
// slots by memory, lifted to 1, and 0 processors give -1, lifted likewise.
TEST(DevSlots, FollowProcessorsAndMemory) {
  struct {
    int processors;
    uint64_t mem;
    int want;
  } cases[] = {
      {16, 16 * kGiB, 9},  // 17,179,869,184 / 1,887,436,800 = 9, below 15
      {4, 32 * kGiB, 3},   // one processor left free
      {1, 0, 1},           // memory unknown, one processor: still one slot
      {8, 1 * kGiB, 1},    // less memory than one slot takes
      {0, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultDevSlots(c.processors, c.mem), c.want) << c.processors << " processors, " << c.mem;
  EXPECT_GE(defaultDevSlots(), 1);
}

// The engine check comes before any queueing, so no call waits or leaves a job behind, and bump
// and focus find an empty list.
TEST(DevScheduler, WithoutAnEngineEveryDevelopFailsAtOnce) {
  devScheduler s(3, devEngine{}, 8);
  EXPECT_FALSE(s.hasEngine());
  for (int pri : {0, 1, 2}) {
    auto r = s.develop("/shoot/a.nef", pri);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "RAW developing isn't in this build");
  }
  s.bump("/shoot/a.nef", 2);
  s.focus({});
  EXPECT_TRUE(s.jobs().empty());
  // The scheduler start-up makes is one of these until an engine comes.
  auto r = theDevScheduler()->develop("/shoot/a.nef", 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kNoDevelopEngine);
}

// The first sample becomes the average; later ones weigh 0.3. So 3000 / 45 = 66.67, and then 1500
// / 45 = 33.33 gives 0.3 * 33.33 + 0.7 * 66.67 = 56.67. One-slot and all-core averages are kept
// apart, as the counts 0 and 2 show.
TEST(DevScheduler, RecordLearnsAMovingAverage) {
  devScheduler s(1, devEngine{}, 8);
  s.record(true, "/shoot/a.nef", 3000);  // no pixel count: 45 megapixels
  EXPECT_NEAR(s.estimates().allMsMP, 66.67, 0.005);
  s.record(true, "/shoot/a.nef", 1500);
  EXPECT_NEAR(s.estimates().allMsMP, 56.67, 0.005);
  EXPECT_EQ(s.estimates().allN, 2);
  EXPECT_EQ(s.estimates().oneN, 0);

  devEngine e;
  e.pixels = [](const std::string& p) -> int64_t { return p == "/shoot/big.nef" ? 60'000'000 : 0; };
  devScheduler counted(1, e, 8);
  counted.record(false, "/shoot/big.nef", 3000);      // 50 ms per megapixel
  counted.record(false, "/shoot/unknown.nef", 4500);  // below 1 pixel: 45 megapixels, 100
  EXPECT_NEAR(counted.estimates().oneMsMP, 0.3 * 100 + 0.7 * 50, 1e-9);
  EXPECT_EQ(counted.estimates().oneN, 2);
}

// One step of a scheduling case. Names stand for "/shoot/NAME.nef".
struct step {
  // The fields change meaning with op: n is a priority, a count or milliseconds; m is the all-core
  // sample count or, for record, whether the time is an all-core one. Only focus and nextTogether
  // use names.
  enum kind { dev, release, next, nextTogether, focus, bump, expect, calls, result, learned, logged, record } op;
  std::string name;
  int n = 0;
  std::set<std::string> names = {};
  int m = 0;
};

// Starts a develop on a thread of its own; the step is over once the scheduler has queued it or
// let it begin.
step Dev(std::string name, int pri) { return {step::dev, std::move(name), pri}; }
step Release(std::string name) { return {step::release, std::move(name)}; }
// The next develop to enter the engine.
step Next(std::string name) { return {step::next, std::move(name)}; }
// The next develops to enter the engine, in any order.
step NextTogether(std::set<std::string> names) { return {step::nextTogether, "", 0, std::move(names)}; }
step Focus(std::set<std::string> names) { return {step::focus, "", 0, std::move(names)}; }
step Bump(std::string name, int pri) { return {step::bump, std::move(name), pri}; }
// The jobs as "name:pri[/stale] wait|run|paused", in arrival order.
step Expect(std::string jobs) { return {step::expect, std::move(jobs)}; }
// Every control call so far.
step Calls(std::string calls) { return {step::calls, std::move(calls)}; }
// What a develop returned: "ok" or its error.
step Gives(std::string name, std::string want) { return {step::result, std::move(name) + "=" + std::move(want)}; }
// Compares how many samples went into each average, not their values, since real durations vary
// from run to run.
step Learned(int oneN, int allN) { return {step::learned, "", oneN, {}, allN}; }
step Logged(std::string line, int times) { return {step::logged, std::move(line), times}; }
step Record(bool all, int ms) { return {step::record, "", ms, {}, all}; }

std::string pathOf(const std::string& name) { return "/shoot/" + name + ".nef"; }

std::string shortName(std::string s) {
  for (std::string cut : {"/shoot/", ".nef"})
    for (size_t i; (i = s.find(cut)) != std::string::npos;) s.erase(i, cut.size());
  return s;
}

// A miss count of 0 is left out: "a:0 run" has none, "b:-1/2 wait" has missed two focus calls.
// "done" shows only for a cancelled waiting job that its thread hasn't erased yet.
std::string jobsText(const std::vector<devJobState>& jobs) {
  std::string out;
  for (const auto& j : jobs) {
    if (!out.empty()) out += ", ";
    out += shortName(j.key) + ":" + std::to_string(j.pri);
    if (j.stale > 0) out += "/" + std::to_string(j.stale);
    out += j.running ? (j.paused ? " paused" : " run") : (j.done ? " done" : " wait");
  }
  return out;
}

// Shortening here also evens out control names, which may be a short name or the full path the
// fake filled in.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + shortName(s);
  return out;
}

// A develop that never returns would leave its task blocking the test's end
// for good; a broken scheduler ends the test program instead.
Result<Rendition> getOrDie(std::future<Result<Rendition>>& f, const std::string& state) {
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The caller builds state before the wait begins, so the jobs printed are those at the time of
    // the call.
    fprintf(stderr, "a develop never returned; jobs: %s\n", state.c_str());
    std::abort();
  }
  return f.get();
}

// processors matters twice: fewer than 4 rule out an all-core develop, and a quarter of them, at
// least 1, is the most jobs that may be running when a one-slot time is to be learned. allCores
// gives the fake its all-core operation.
struct schedCase {
  const char* what;
  int slots, processors;
  bool allCores;
  std::vector<step> steps;
};

// Written out instead of taken from the header, so a changed message fails the cases. It stands
// above the tables because they copy it during static initialisation, which follows the order of
// definition.
const std::string kUnwanted = "develop cancelled: no longer wanted";

// clang-format off
const schedCase kFreedTogether = {
    "two slots freed at once take two waiting jobs",
    2, 2, false,
    {Dev("a", 0), Dev("b", 0), Dev("c", 0), Dev("d", 1), Focus({"c", "d"}), NextTogether({"c", "d"}),
     Expect("a:-1/1 paused, b:-1/1 paused, c:0 run, d:1 run"), Focus({}), Focus({}),
     Calls("Pause a, Pause b, Pause c, Pause d, Cancel a, Cancel b"), Release("a"), Release("b"), Focus({"c", "d"}),
     Release("c"), Release("d"), Gives("a", kUnwanted), Gives("c", "ok")}};

// In the 1.7 case both averages begin at 1000 / 45 = 22.2, which is below 1.7 * 22.2 = 37.8, so a
// takes a slot; 100000 ms then lifts the one-slot average to at least 0.3 * 2222 = 666, and b gets
// all cores. In the last case 4 processors let a time be learned only from a job that started
// alone: a did, b started beside it.
const schedCase kCases[] = {
    {"one slot: the second read-ahead waits, the picture on screen starts at once",
     1, 2, false,
     {Dev("a", 0), Dev("b", 0), Expect("a:0 run, b:0 wait"), Dev("c", 2), Expect("a:0 run, b:0 wait, c:2 run"),
      Release("a"), Expect("b:0 wait, c:2 run"), Release("c"), Next("b"), Release("b"), Gives("a", "ok"),
      Gives("b", "ok"), Gives("c", "ok")}},
    {"equal priorities in arrival order, a later higher one first",
     1, 2, false,
     {Dev("a", 0), Dev("b", 0), Dev("c", 0), Dev("d", 1), Expect("a:0 run, b:0 wait, c:0 wait, d:1 wait"),
      Release("a"), Next("d"), Release("d"), Next("b"), Release("b"), Next("c"), Release("c")}},
    {"pictures on screen start even when every slot is busy",
     1, 2, false,
     {Dev("a", 0), Dev("b", 2), Dev("c", 2), Expect("a:0 run, b:2 run, c:2 run"), Release("a"), Release("b"),
      Release("c")}},
    {"three focus calls without a waiting job cancel it, logged once",
     1, 2, false,
     {Dev("a", 0), Dev("b", 0), Focus({"a"}), Focus({"a"}), Expect("a:0 run, b:-1/2 wait"), Focus({"a"}),
      Gives("b", kUnwanted), Expect("a:0 run"), Focus({"a"}), Calls("Cancel b"),
      Logged("develop b.nef: cancelled, no longer wanted", 1), Release("a"), Gives("a", "ok")}},
    {"three focus calls without a running job pause and then cancel it",
     1, 2, false,
     {Dev("a", 0), Focus({}), Expect("a:-1/1 paused"), Focus({}), Focus({}), Focus({}), Expect("a:-1/4 paused"),
      Calls("Pause a, Cancel a"), Logged("develop a.nef: cancelled, no longer wanted", 1), Release("a"),
      Gives("a", kUnwanted)}},
    {"wanted again after its cancel, a develop returns the engine's own answer",
     1, 2, false,
     {Dev("a", 0), Focus({}), Focus({}), Focus({}), Focus({"a"}), Expect("a:0 run"),
      Calls("Pause a, Cancel a, Resume a"), Release("a"), Gives("a", "the engine stopped this develop")}},
    kFreedTogether,
    {"focus: the shown picture becomes wanted soon; missed once it pauses, wanted again it resumes",
     1, 2, false,
     {Dev("a", 2), Focus({"a"}), Expect("a:1 run"), Focus({"b"}), Expect("a:-1/1 paused"), Focus({"a"}),
      Expect("a:0 run"), Calls("Pause a, Resume a"), Release("a")}},
    {"a paused job freed its slot for the next one",
     1, 2, false,
     {Dev("a", 0), Dev("b", 0), Focus({"b"}), Next("b"), Expect("a:-1/1 paused, b:0 run"), Release("b"),
      Bump("a", 1), Expect("a:1 run"), Calls("Pause a, Resume a"), Release("a")}},
    {"a lower or equal bump changes nothing, a higher one starts the job at once",
     1, 2, false,
     {Dev("a", 0), Dev("b", 1), Bump("b", 0), Expect("a:0 run, b:1 wait"), Bump("b", 1), Expect("a:0 run, b:1 wait"),
      Bump("b", 2), Next("b"),
      Expect("a:0 run, b:2 run"), Release("a"), Release("b"), Calls("")}},
    {"a bump clears the misses of a job",
     1, 2, false,
     {Dev("a", 0), Dev("b", 0), Focus({"a"}), Focus({"a"}), Bump("b", 1), Focus({"a"}), Expect("a:0 run, b:-1/1 wait"),
      Release("a"), Next("b"), Release("b"), Gives("b", "ok")}},
    {"an all-core develop pauses the read-ahead and resumes it",
     2, 8, true,
     {Dev("a", 0), Dev("b", 1), Dev("c", 2), Calls("Pause a, Pause b"), Expect("a:0 paused, b:1 paused"),
      Dev("d", 0), Expect("a:0 paused, b:1 paused, d:0 paused"), Release("c (all cores)"), Gives("c", "ok"),
      Calls("Pause a, Pause b, Pause d, Resume a, Resume b, Resume d"), Learned(0, 1), Release("a"), Release("b"),
      Release("d"), Learned(0, 1)}},
    {"after an all-core develop a job missed by focus stays paused until wanted",
     2, 8, true,
     {Dev("a", 0), Dev("c", 2), Focus({}), Release("c (all cores)"), Expect("a:-1/1 paused"),
      Calls("Pause a"), Focus({"a"}), Calls("Pause a, Resume a"), Release("a")}},
    {"all-core is chosen only while it is 1.7 times faster",
     2, 8, true,
     {Record(false, 1000), Record(true, 1000), Dev("a", 2), Expect("a:2 run"), Release("a"), Record(false, 100000),
      Dev("b", 2), Expect(""), Release("b (all cores)"), Learned(3, 2)}},
    {"without all-core develops the picture on screen takes a slot",
     2, 8, false, {Dev("a", 2), Expect("a:2 run"), Release("a"), Learned(1, 0)}},
    {"one-slot timings only from develops that ran nearly alone",
     2, 4, false,
     {Dev("a", 0), Dev("b", 0), Release("a"), Learned(1, 0), Release("b"), Learned(1, 0)}},
};
// clang-format on

// Runs one case; logs collects the log lines.
void runCase(const schedCase& c, std::string& logs) {
  {
    SCOPED_TRACE(c.what);
    logs.clear();
    // The order of these locals matters: they are destroyed in reverse, so the futures go first,
    // waiting for their tasks, then the scheduler those tasks use, then the fake its engine points
    // to.
    fakeDevEngine fake(fakeDevEngine::mode::gated, c.allCores);
    devScheduler s(c.slots, fake.engine(), c.processors);
    std::map<std::string, std::future<Result<Rendition>>> pending;
    std::map<std::string, std::string> results;
    // Engine starts the script has accounted for, and so the index of the next one in
    // fake.starts().
    size_t consumed = 0;
    // Collects a result once. A name already settled, say by Release, returns at once, and Gives
    // still finds its answer in results.
    auto settle = [&](const std::string& name) {
      auto it = pending.find(name);
      if (it == pending.end()) return;
      ASSERT_EQ(it->second.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name << " never returned";
      auto r = it->second.get();
      results[name] = r.ok() ? "ok" : r.error().message();
      pending.erase(it);
    };
    // A job counts as running before its thread has entered the engine, so the start has to be
    // waited for.
    auto nextStart = [&](const std::string& name) {
      ASSERT_TRUE(fake.waitFor([&, n = consumed] { return fake.startCountLocked() > n; }))
          << "nothing started, wanted " << name;
      EXPECT_EQ(shortName(fake.starts()[consumed]), name);
      consumed++;
    };
    // In a function of its own, so that a failed assertion ends the steps
    // and not the clean-up below.
    auto steps = [&] {
      for (const step& st : c.steps) {
        switch (st.op) {
          case step::dev: {
            // Taken before the call: an arrival is either a new control or an all-core start, and
            // comparing both counters afterwards tells which.
            size_t before = fake.arrivals(), made = fake.controlsMade();
            std::string path = pathOf(st.name);
            int pri = st.n;
            pending[st.name] = std::async(std::launch::async, [&s, path, pri] { return s.develop(path, pri); });
            ASSERT_TRUE(fake.waitFor([&] { return fake.arrivalsLocked() > before; })) << st.name << " never arrived";
            if (fake.controlsMade() > made) fake.nameLast(st.name);
            // Queued and judged under one hold of the lock: once the scheduler
            // answers, the new job runs or waits for good.
            auto jobs = s.jobs();
            // The all-core path leaves no entry in jobs, so the missing control is its only sign;
            // otherwise the job's own running flag decides.
            bool started = fake.controlsMade() == made;  // an all-core develop
            for (const auto& j : jobs) started |= j.key == path && j.running;
            // Consuming the start here keeps it from being taken for a later Next, which is meant
            // for jobs that had to wait.
            if (started) nextStart(fake.controlsMade() == made ? st.name + " (all cores)" : st.name);
            break;
          }
          case step::release: {
            // "c (all cores)" releases the all-core develop of c.
            size_t sp = std::min(st.name.find(' '), st.name.size());
            std::string name = st.name.substr(0, sp);
            fake.release(pathOf(name) + st.name.substr(sp));
            // Once the develop has returned, its job has left the list and an all-core one has
            // resumed the read-ahead, so the next step sees a settled state.
            settle(name);
            break;
          }
          case step::next:
            nextStart(st.name);
            break;
          case step::nextTogether: {
            size_t want = consumed + st.names.size();
            ASSERT_TRUE(fake.waitFor([&] { return fake.startCountLocked() >= want; })) << joined(fake.starts());
            auto starts = fake.starts();
            std::set<std::string> got;
            for (; consumed < want; consumed++) got.insert(shortName(starts[consumed]));
            EXPECT_EQ(got, st.names);
            break;
          }
          case step::focus: {
            std::set<std::string> paths;
            for (const auto& n : st.names) paths.insert(pathOf(n));
            s.focus(paths);
            break;
          }
          case step::bump:
            s.bump(pathOf(st.name), st.n);
            break;
          case step::expect:
            // Read once without waiting, so the steps before must have brought the jobs to rest.
            EXPECT_EQ(jobsText(s.jobs()), st.name);
            break;
          case step::calls:
            EXPECT_EQ(joined(fake.calls()), st.name);
            break;
          case step::result: {
            std::string name = st.name.substr(0, st.name.find('='));
            settle(name);
            EXPECT_EQ(results[name], st.name.substr(name.size() + 1)) << name;
            break;
          }
          case step::learned:
            EXPECT_EQ(s.estimates().oneN, st.n);
            EXPECT_EQ(s.estimates().allN, st.m);
            break;
          case step::logged: {
            int times = 0;
            for (size_t i = 0; (i = logs.find(st.name, i)) != std::string::npos; i += st.name.size()) times++;
            EXPECT_EQ(times, st.n) << logs;
            break;
          }
          case step::record:
            s.record(st.m != 0, "/shoot/x.nef", st.n);
            break;
        }
        // A fatal assertion in a helper lambda returns from that lambda alone, so the loop has to
        // look for it here.
        if (::testing::Test::HasFatalFailure()) break;
      }
    };
    steps();
    // Whatever a failed case left behind is cancelled, so that it returns.
    if (!pending.empty()) {
      // Three misses in a row cancel a job. One still waiting then returns by itself; one inside
      // the gated engine needs the releases below as well.
      for (int i = 0; i < 3; i++) s.focus({});
      for (auto& [name, f] : pending) {
        ADD_FAILURE() << name << " still developing at the end";
        // Both names are released because pending doesn't say which way the develop went.
        fake.release(pathOf(name));
        fake.release(pathOf(name) + " (all cores)");
        (void)getOrDie(f, jobsText(s.jobs()));
      }
    }
    EXPECT_EQ(consumed, fake.starts().size()) << "unexpected starts: " << joined(fake.starts());
    EXPECT_TRUE(s.jobs().empty()) << jobsText(s.jobs());
  }
}

TEST(DevScheduler, SchedulingCases) {
  std::string logs;
  logCaptureForTest(&logs);
  for (const auto& c : kCases) {
    runCase(c, logs);
    if (::testing::Test::HasFatalFailure()) break;
  }
  // logs is local, so the capture has to end before it goes out of scope.
  logCaptureForTest(nullptr);
}

// Which of two woken jobs takes the lock first is up to the system; when the
// one behind looks first (c waited longest, d goes first) it must be woken
// again once the other has started.
TEST(DevScheduler, FreedSlotsAreTakenTogether) {
  std::string logs;
  logCaptureForTest(&logs);
  // The wake-up order varies, so one pass proves little; twenty are tried, ending at the first
  // failure.
  for (int i = 0; i < 20 && !::testing::Test::HasFailure(); i++) runCase(kFreedTogether, logs);
  logCaptureForTest(nullptr);
}

// Read-ahead and wanted-soon develops from many tasks at once never have more
// than `slots` in the engine.
TEST(DevScheduler, StressNeverMoreThanSlotsInTheEngine) {
  constexpr int kRounds = 4, kTasks = 48, kSlots = 3;
  for (int round = 0; round < kRounds; round++) {
    fakeDevEngine fake(fakeDevEngine::mode::stepping, false, 20);
    // With no all-core operation, focus or bump, nothing is paused, and priorities are just 0 and
    // 1, so the slot limit applies to every job.
    devScheduler s(kSlots, fake.engine(), 8);
    std::vector<std::future<Result<Rendition>>> tasks;
    for (int i = 0; i < kTasks; i++)
      tasks.push_back(
          std::async(std::launch::async, [&s, i] { return s.develop(pathOf("p" + std::to_string(i)), i % 2); }));
    for (auto& t : tasks) EXPECT_TRUE(getOrDie(t, jobsText(s.jobs())).ok());
    // A job counts as running from before it enters the engine until after it leaves, so the
    // engine's peak can't exceed the slots.
    EXPECT_LE(fake.peakInEngine(), kSlots);
    EXPECT_GE(fake.peakInEngine(), 1);
    EXPECT_EQ(fake.starts().size(), size_t(kTasks));
    EXPECT_TRUE(s.jobs().empty()) << jobsText(s.jobs());
  }
}

// Develops of every priority with bumps and focus calls among them; three
// final focus calls that want nothing let every develop return.
TEST(DevScheduler, StressEveryDevelopReturns) {
  // One develop in every 160 / 40 = 4 mixes makes exactly 40 tasks. Over 8 paths that is five
  // develops a path, so a bump or focus call may meet several jobs with the same key.
  constexpr int kRounds = 6, kTasks = 40, kPaths = 8, kMixes = 160;
  std::string logs;
  logCaptureForTest(&logs);
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds offer all-core develops; odd ones send priority 2 through the job list.
    fakeDevEngine fake(fakeDevEngine::mode::stepping, round % 2 == 0, 200);
    devScheduler s(2, fake.engine(), 8);
    std::vector<std::future<Result<Rendition>>> tasks;
    // The focus calls start the develops among them, so that develops
    // arrive, wait, run and finish all through the bumps and focus calls.
    std::thread focuser([&, seed = 99u + round] {
      std::mt19937 rng(seed);
      for (int i = 0; i < kMixes; i++) {
        if (i % (kMixes / kTasks) == 0)
          tasks.push_back(std::async(std::launch::async, [&s, n = int(tasks.size())] {
            return s.develop(pathOf("p" + std::to_string(n % kPaths)), n % 3);
          }));
        std::set<std::string> wanted;
        for (int p = 0; p < kPaths; p++)
          if (rng() % 3 == 0) wanted.insert(pathOf("p" + std::to_string(p)));
        s.focus(wanted);
      }
    });
    std::thread bumper([&, seed = 17u + round] {
      std::mt19937 rng(seed);
      for (int i = 0; i < kMixes; i++) s.bump(pathOf("p" + std::to_string(rng() % kPaths)), int(rng() % 3));
    });
    // The focuser thread fills tasks without a lock, so it may be read only after this join.
    focuser.join();
    bumper.join();
    // Every develop has queued its job or begun on all cores.
    EXPECT_TRUE(fake.waitFor([&] { return fake.arrivalsLocked() == size_t(kTasks); }));
    // A queued develop makes its control and joins the list under one hold of the scheduler's
    // lock, so these calls reach each one still there. All-core develops aren't in the list and
    // end after their fixed steps.
    for (int i = 0; i < 3; i++) s.focus({});
    for (auto& t : tasks) {
      auto r = getOrDie(t, jobsText(s.jobs()));
      if (r.ok()) continue;
      // Success is possible too, if a develop ended before its cancel. The engine's own error gets
      // through when a job was cancelled but had its misses cleared before it returned.
      EXPECT_TRUE(r.error().message() == kUnwanted || r.error().message() == kEngineStopped) << r.error().message();
    }
    EXPECT_TRUE(s.jobs().empty()) << jobsText(s.jobs());
    EXPECT_EQ(fake.inEngine(), 0);
  }
  logCaptureForTest(nullptr);
}

}  // namespace
}  // namespace brindlex

// One change notice fanned out to many open event streams: the time from the
// send until the last stream's client has read it, over real connections.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/server.h"
#include "internal/base/log.h"
#include "internal/httpd/server.h"

namespace brindlex {
namespace {

// The client side: one connection and one reader thread per tab. got and seq are set together
// under mu before each send, and readers count under the same lock, so got holds tabs that have
// read the current number and no earlier one.
struct Tabs {
  std::atomic<int64_t> seq{-1};
  std::mutex mu;
  std::condition_variable cv;
  int got = 0;
  std::vector<int> fds;
  std::vector<std::thread> readers;

  void open(int port, int n) {
    for (int i = 0; i < n; i++) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
      std::string req = "GET /api/events?c=tab" + std::to_string(i) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
      (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
      readers.emplace_back([this, fd] { read(fd); });
    }
  }
  void read(int fd) {
    std::string buf;
    char chunk[4096];
    int64_t seen = -1;
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, size_t(n));
      // Every notice carries its number; count this tab once per number.
      for (;;) {
        // In "seq":7,"done" the search lands on the first quote, skips six characters and reads up
        // to the comma, giving 7. The notice needs a member after seq, or no comma ends the
        // number.
        auto at = buf.find("\"seq\":");
        if (at == std::string::npos) break;
        auto end = buf.find(',', at);
        if (end == std::string::npos) break;
        int64_t s = std::stoll(buf.substr(at + 6, end - at - 6));
        buf.erase(0, end);
        if (s > seen) {
          seen = s;
          std::lock_guard lock(mu);
          if (s == seq.load()) got++;
          cv.notify_all();
        }
      }
      // Keeps the tail, since a read may stop in the middle of a notice; 64 bytes are enough for
      // the seq member and its digits.
      if (buf.size() > 64) buf.erase(0, buf.size() - 64);
    }
  }
  void close() {
    // shutdown makes a blocked recv return, so the readers can be joined; closing comes last, so
    // no reader is left on a descriptor number that may be reused.
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : readers) t.join();
    for (int fd : fds) ::close(fd);
  }
};

void BM_NoticeToOpenStreams(benchmark::State& state) {
  const int n = int(state.range(0));
  server srv(webFS());
  httpd::Server http;
  auto l = http.listen("127.0.0.1:0", [&srv](const httpd::Request& r, httpd::Response& w) { srv.handleEvents(r, w); });
  if (!l) {
    state.SkipWithError("cannot listen");
    return;
  }
  Tabs tabs;
  // open returns once the requests are sent, possibly before the handler has subscribed the tabs.
  // The loop below waits for all n; otherwise the first notice could miss some and the wait on got
  // would not end.
  tabs.open(l->port, n);
  while (srv.hub.count() < size_t(n)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int64_t seq = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(tabs.mu);
      tabs.got = 0;
      tabs.seq = seq;
    }
    srv.broadcastAll(Json{{"kind", "job"}, {"seq", seq}, {"done", false}});
    std::unique_lock lock(tabs.mu);
    tabs.cv.wait(lock, [&] { return tabs.got == n; });
    seq++;
  }
  state.counters["streams"] = n;
  tabs.close();
  http.shutdown(std::chrono::milliseconds(500));
}
// Measured in real time, because much of the work happens on threads that this thread's CPU time
// leaves out.
BENCHMARK(BM_NoticeToOpenStreams)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brindlex

int main(int argc, char** argv) {
  brindlex::logCaptureForTest(new std::string);  // the tabs' connect and disconnect lines
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

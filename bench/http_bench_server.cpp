// The HTTP layer alone, for http_vs_nginx.sh: /api/ping answers 204 and
// /files/ serves the embedded bench folder, as the app does its interface.
// usage: http_bench_server ADDR [IO_THREADS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/base/embed.h"
#include "internal/httpd/httpd.h"

namespace brindlex {
const EmbeddedFS& httpBenchFS();
}

namespace {

// Bytes that live as long as the program, read in place.
class ViewReader final : public brindlex::ReaderAt {
 public:
  explicit ViewReader(std::string_view d) : d_(d) {}
  brindlex::Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    if (off >= int64_t(d_.size())) return size_t(0);
    size_t k = std::min(n, d_.size() - size_t(off));
    std::memcpy(buf, d_.data() + off, k);
    return k;
  }
  int64_t size() const override { return int64_t(d_.size()); }

 private:
  std::string_view d_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace brindlex;
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_bench_server ADDR [IO_THREADS]\n");
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  httpd::ServerOptions o;
  if (argc > 2) o.ioThreads = std::atoi(argv[2]);
  httpd::Server srv(o);
  auto l = srv.listen(argv[1], [](const httpd::Request& r, httpd::Response& w) {
    if (r.path() == "/api/ping") {
      w.setStatus(204);
      return;
    }
    if (r.path().rfind("/files/", 0) == 0) {
      if (const EmbeddedFile* f = httpBenchFS().find(r.path().substr(7))) {
        ViewReader rd(f->data);
        httpd::serveContent(r, w, f->path, 0, rd);
        return;
      }
    }
    w.setStatus(404);
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.write("404 page not found\n");
  });
  if (!l.ok()) {
    std::fprintf(stderr, "%s\n", l.error().what());
    return 1;
  }
  std::printf("listening on %s\n", l->addr.c_str());
  std::fflush(stdout);
  int sig;
  sigwait(&set, &sig);
  srv.shutdown();
  return 0;
}

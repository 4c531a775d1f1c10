// verifyCopy of one copy, as moving and the folder export run it, with the
// transfer setting read from the settings folder as the program reads it.
// verify_bench.sh runs it beside sha256sum of both files.
//   verify_bench ORIGINAL COPY   exits 0 when the copy is verified, 1 with the error
#include <cstdio>

#include "core/cull/transfer.h"
#include "core/cull/verify.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_bench ORIGINAL COPY\n");
    return 2;
  }
  std::fprintf(stderr, "verifyAll %s\n", brindlex::loadTransfer() ? "on" : "off");
  brindlex::Status s = brindlex::verifyCopy(argv[1], argv[2], argv[2]);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}

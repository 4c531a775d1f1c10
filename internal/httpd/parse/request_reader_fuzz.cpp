// Bytes off the wire, in pieces of any size: the reader never crashes, never
// lets an exception out, and ends in a state the server can answer from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/httpd/parse/request_reader.h"

using brindlex::httpd::RequestReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the piece size and the body ceiling.
  size_t piece = size_t(data[0]) * 16 + 1;
  size_t maxBody = size_t(data[1]) * 64;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  RequestReader rd(size_t(1) << 20);  // the server's own limit
  bool started = false;
  size_t pending = 0;  // bytes given but not used yet, kept for the next put as a server does
  size_t at = 0;
  while (at < in.size()) {
    size_t give = std::min(in.size() - at, pending + piece);
    size_t used = rd.put(in.substr(at, give));
    if (used > give) abort();
    at += used;
    pending = give - used;
    auto st = rd.state();
    if (st == RequestReader::State::Failed || st == RequestReader::State::Done) break;
    if (st == RequestReader::State::HeadDone) {
      if (!started) {
        // What a server asks of a head.
        (void)rd.method();
        (void)rd.target();
        (void)rd.keepAlive();
        (void)rd.expectsContinue();
        (void)rd.hostMissing();
        (void)rd.contentLength();
        rd.eachField([](std::string_view, std::string_view) {});
        rd.startBody(maxBody);
        started = true;
        continue;
      }
    }
    if (used == 0 && give == in.size() - at) break;  // needs bytes that never come
  }
  if (rd.state() == RequestReader::State::Failed) {
    int s = rd.failStatus();
    if (s != 400 && s != 413 && s != 431) abort();
    if (rd.bodyTooLarge() != (s == 413)) abort();
  }
  if (rd.state() == RequestReader::State::Done) {
    std::string body = rd.takeBody();
    if (started && body.size() > maxBody) abort();
  }
  return 0;
}

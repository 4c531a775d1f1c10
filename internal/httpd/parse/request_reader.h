// Reading one HTTP/1.1 request from the bytes of a connection: its head
// first, then, when the caller asks for it, its body. Nothing here touches a
// socket, so the parser is tested and fuzzed on bytes alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::httpd {

class RequestReader {
 public:
  enum class State {
    NeedMore,  // give it more bytes
    HeadDone,  // the head is read; a body follows (startBody reads it)
    Done,      // the whole request is read
    Failed,    // not readable: answer failStatus() and close
  };

  explicit RequestReader(size_t maxHeaderBytes);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Takes bytes; returns how many it used (the rest belongs to a later
  // request, or waits for startBody).
  size_t put(std::string_view bytes);
  State state() const { return state_; }
  // 431 for a head too large (in all, or one field), 400 for the rest.
  int failStatus() const { return failStatus_; }

  // After the head (HeadDone or Done):
  bool keepAlive() const;
  bool http10() const;
  bool isHead() const;
  bool expectsContinue() const;
  // HTTP/1.1 needs a Host field.
  bool hostMissing() const;
  std::optional<uint64_t> contentLength() const;
  std::string_view method() const;
  std::string_view target() const;
  // Every header field in order.
  void eachField(const std::function<void(std::string_view name, std::string_view value)>& fn) const;

  // Reads the body from now on, at most maxBody bytes: past that the state is
  // Failed with bodyTooLarge().
  void startBody(size_t maxBody);
  bool bodyTooLarge() const { return tooLarge_; }
  std::string takeBody();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  State state_ = State::NeedMore;
  int failStatus_ = 0;
  bool tooLarge_ = false;
};

}  // namespace brindlex::httpd

#include "internal/httpd/parse/request_reader.h"

#include <utility>  // before any Asio header (g++ 12)

#include <limits>
#include <stdexcept>

#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace brindlex::httpd {

namespace http = boost::beast::http;

struct RequestReader::Impl {
  http::request_parser<http::string_body> p;
};

RequestReader::RequestReader(size_t maxHeaderBytes) : impl_(std::make_unique<Impl>()) {
  auto& p = impl_->p;
  p.header_limit(uint32_t(std::min<size_t>(maxHeaderBytes, UINT32_MAX)));
  // The body's ceiling is set by startBody (Beast 1.74 misreads an empty limit as zero).
  p.body_limit(std::numeric_limits<uint64_t>::max());
  p.eager(false);
}

RequestReader::~RequestReader() = default;

size_t RequestReader::put(std::string_view bytes) {
  if (state_ == State::Failed || state_ == State::Done) return 0;
  auto& p = impl_->p;
  if (state_ == State::HeadDone && !p.eager()) return 0;  // the body waits for startBody
  size_t total = 0;
  while (!bytes.empty()) {
    boost::system::error_code ec;
    size_t used = 0;
    try {
      used = p.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    } catch (const std::length_error&) {
      // Beast keeps a field's name and value lengths in 16 bits: a longer
      // field is a head too large for us, like one over the header limit.
      state_ = State::Failed;
      failStatus_ = 431;
      return total;
    } catch (const std::exception&) {
      state_ = State::Failed;
      failStatus_ = 400;
      return total;
    }
    total += used;
    bytes.remove_prefix(used);
    if (ec == http::error::need_more) ec = {};
    if (ec) {
      state_ = State::Failed;
      if (ec == http::error::header_limit) {
        failStatus_ = 431;
      } else if (ec == http::error::body_limit) {
        failStatus_ = 413;
        tooLarge_ = true;
      } else {
        failStatus_ = 400;
      }
      return total;
    }
    if (p.is_done()) {
      state_ = State::Done;
      return total;
    }
    if (p.is_header_done() && state_ == State::NeedMore) {
      state_ = State::HeadDone;
      // Without eager the parser stops after the head; the body waits for startBody.
      if (!p.eager()) return total;
    }
    if (used == 0) break;
  }
  return total;
}

bool RequestReader::keepAlive() const { return impl_->p.get().keep_alive(); }
bool RequestReader::http10() const { return impl_->p.get().version() < 11; }
bool RequestReader::isHead() const { return impl_->p.get().method() == http::verb::head; }

bool RequestReader::expectsContinue() const {
  const auto& m = impl_->p.get();
  return m.version() >= 11 && boost::beast::iequals(m[http::field::expect], "100-continue");
}

bool RequestReader::hostMissing() const {
  const auto& m = impl_->p.get();
  return m.version() >= 11 && !m.count(http::field::host);
}

std::optional<uint64_t> RequestReader::contentLength() const {
  auto cl = impl_->p.content_length();
  if (!cl) return std::nullopt;
  return uint64_t(*cl);
}

std::string_view RequestReader::method() const { return impl_->p.get().method_string(); }
std::string_view RequestReader::target() const { return impl_->p.get().target(); }

void RequestReader::eachField(const std::function<void(std::string_view, std::string_view)>& fn) const {
  for (const auto& f : impl_->p.get()) fn(f.name_string(), f.value());
}

void RequestReader::startBody(size_t maxBody) {
  if (state_ != State::HeadDone) return;
  auto& p = impl_->p;
  // Beast weighs a declared length against the ceiling only as the head
  // ends, before this ceiling was known.
  if (auto cl = p.content_length(); cl && *cl > uint64_t(maxBody)) {
    state_ = State::Failed;
    failStatus_ = 413;
    tooLarge_ = true;
    return;
  }
  p.body_limit(uint64_t(maxBody));
  p.eager(true);
}

std::string RequestReader::takeBody() { return std::move(impl_->p.get().body()); }

}  // namespace brindlex::httpd

/*
 * Checks, on bytes alone, that a declared body length is held to the ceiling given to startBody: a
 * length over it fails with 413, and one equal to it is read whole.
 */
#include "internal/httpd/parse/request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::httpd {
namespace {

// The body's ceiling comes after the head: a declared length over it fails
// there, whatever the head said first.
TEST(RequestReader, DeclaredLengthIsWeighedAgainstTheLaterCeiling) {
  struct Row {
    size_t declared, ceiling;
    RequestReader::State want;
  } rows[] = {
      {76, 64, RequestReader::State::Failed},
      {64, 64, RequestReader::State::Done},
      {0, 0, RequestReader::State::Done},
      {1, 0, RequestReader::State::Failed},
  };
  for (const Row& row : rows) {
    std::string body(row.declared, 'x');
    std::string req = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(row.declared) + "\r\n\r\n";
    RequestReader rd(size_t(1) << 20);
    size_t used = rd.put(req + body);
    if (rd.state() == RequestReader::State::HeadDone) {
      rd.startBody(row.ceiling);
      // The first put stopped at the end of the head, so the body is given again from the first
      // unused byte. The joined string is a temporary that lives until this put returns.
      if (rd.state() != RequestReader::State::Failed) rd.put(std::string_view(req + body).substr(used));
    }
    EXPECT_EQ(rd.state(), row.want) << row.declared << " over " << row.ceiling;
    if (row.want == RequestReader::State::Failed) {
      EXPECT_EQ(rd.failStatus(), 413);
      EXPECT_TRUE(rd.bodyTooLarge());
    } else {
      EXPECT_EQ(rd.takeBody(), body);
    }
  }
}

}  // namespace
}  // namespace brindlex::httpd

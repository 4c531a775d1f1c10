/*
 * Exercises serveContent over real loopback connections, and once on a request and response built
 * by hand. The fixture starts a server on a system-chosen port, and its handler picks by path the
 * name, modification time and preset headers given to serveContent. Tests send raw header text
 * through get() and compare status, headers and body with slices of the same strings the handler
 * serves. Most are tables of cases, so a new rule usually means a new row. The multipart test
 * needs curl on the machine.
 */
#include "internal/httpd/serve_content.h"

#include <gtest/gtest.h>

#include "internal/base/runner.h"
#include "internal/httpd/server.h"
#include "internal/httpd/test_client.h"

namespace brindlex::httpd {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::RawResponse;

// 2023-11-14 22:13:20 UTC and a little.
constexpr int64_t kMod = 1700000000LL * 1000000000LL + 123456789;
// The whole-second text of kMod, so the two must be changed together. The extra nanoseconds in
// kMod check that sub-second time is dropped before dates are compared.
const std::string kModText = "Tue, 14 Nov 2023 22:13:20 GMT";

// Position-dependent letters: the index steps by 7 and shifts by one more every 251 bytes, so the
// sequence repeats only after 251 * 13 = 3263 bytes. As no power of two is a multiple of that,
// content displaced by a 64 KiB or 1 MiB block does not compare equal.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

class ServeContentTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one gets its own server and port. The strings are filled before
  // listen() because the handler reads them from the server's threads without a lock; they must
  // not change afterwards.
  void SetUp() override {
    small_ = pattern(1000);
    big_ = pattern(3 << 20);  // larger than one read piece
    auto l = srv_.listen("127.0.0.1:0", [this](const Request& r, Response& w) {
      if (r.path() == "/a.txt") {
        MemReader m(small_);
        serveContent(r, w, "a.txt", kMod, m);
      } else if (r.path() == "/tagged") {
        // Set before serveContent, which takes the tag from the response's headers when it
        // evaluates If-Match, If-None-Match and If-Range.
        w.setHeader("ETag", "\"v1\"");
        MemReader m(small_);
        serveContent(r, w, "tagged.txt", kMod, m);
      } else if (r.path() == "/static.txt") {
        MemReader m(small_);
        serveContent(r, w, "static.txt", 0, m);
      } else if (r.path() == "/big.bin") {
        MemReader m(big_);
        serveContent(r, w, "big.bin", kMod, m);
      } else if (r.path() == "/typed.txt") {
        // Contradicts the .txt extension on purpose, to show that the caller's type wins.
        w.setHeader("Content-Type", "application/pdf");
        MemReader m(small_);
        serveContent(r, w, "typed.txt", 0, m);
      } else if (r.path() == "/noext") {
        // The name has no extension, so the type has to come from the PNG signature in the first
        // eight bytes.
        MemReader m(std::string("\x89PNG\r\n\x1a\n0000", 12));
        serveContent(r, w, "noext", 0, m);
      }
    });
    ASSERT_TRUE(l.ok());
    port_ = l->port;
  }

  // Each header line in extra must bring its own CRLF, since only the blank line ending the head
  // is added here. With head set, the reader is told to expect no body despite the Content-Length.
  // A failed read is recorded and yields an empty response, so the caller goes on and its own
  // checks fail too.
  RawResponse get(const std::string& path, const std::string& extra = {}, bool head = false) {
    auto c = RawClient::connect("127.0.0.1", port_);
    std::string req = std::string(head ? "HEAD " : "GET ") + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
    EXPECT_TRUE(c->send(req));
    auto r = c->read(60s, head);
    EXPECT_TRUE(r) << path << " " << extra;
    return r ? *r : RawResponse{};
  }

  Server srv_;
  int port_ = 0;
  std::string small_, big_;
};

TEST_F(ServeContentTest, WholeAndSingleRanges) {
  struct Case {
    std::string path, headers;
    int status;
    std::string contentRange, body;
  };
  std::vector<Case> cases = {
      {"/a.txt", "", 200, "", small_},
      {"/a.txt", "Range: bytes=0-9\r\n", 206, "bytes 0-9/1000", small_.substr(0, 10)},
      {"/a.txt", "Range: bytes=990-\r\n", 206, "bytes 990-999/1000", small_.substr(990)},
      {"/a.txt", "Range: bytes=-5\r\n", 206, "bytes 995-999/1000", small_.substr(995)},
      {"/a.txt", "Range: bytes=-5000\r\n", 206, "bytes 0-999/1000", small_},
      {"/a.txt", "Range: bytes=100-99999\r\n", 206, "bytes 100-999/1000", small_.substr(100)},
      // At the end of the content: an end at the size is clamped to the last byte.
      {"/a.txt", "Range: bytes=0-1000\r\n", 206, "bytes 0-999/1000", small_},
      {"/a.txt", "Range: bytes=500-1000\r\n", 206, "bytes 500-999/1000", small_.substr(500)},
      {"/a.txt", "Range: bytes=0-999\r\n", 206, "bytes 0-999/1000", small_},
      {"/a.txt", "Range: bytes=999-\r\n", 206, "bytes 999-999/1000", small_.substr(999)},
      {"/a.txt", "Range: bytes=999-1000\r\n", 206, "bytes 999-999/1000", small_.substr(999)},
      {"/a.txt", "Range: bytes=-1000\r\n", 206, "bytes 0-999/1000", small_},
      {"/a.txt", "Range: bytes=-1001\r\n", 206, "bytes 0-999/1000", small_},
      {"/big.bin", "Range: bytes=3000000-3145728\r\n", 206, "bytes 3000000-3145727/3145728", big_.substr(3000000)},
      {"/big.bin", "Range: bytes=-4000000\r\n", 206, "bytes 0-3145727/3145728", big_},
      {"/a.txt", "Range: bytes=1000-\r\n", 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"/a.txt", "Range: bytes=5-2\r\n", 416, "", "invalid range\n"},
      {"/a.txt", "Range: items=0-1\r\n", 416, "", "invalid range\n"},
      {"/big.bin", "", 200, "", big_},
      {"/big.bin", "Range: bytes=262000-1048700\r\n", 206, "bytes 262000-1048700/3145728",
       big_.substr(262000, 1048700 - 262000 + 1)},
  };
  for (const auto& tc : cases) {
    auto r = get(tc.path, tc.headers);
    EXPECT_EQ(r.status, tc.status) << tc.path << " " << tc.headers;
    EXPECT_EQ(r.headers.get("Content-Range"), tc.contentRange) << tc.headers;
    // Compared as a bool so that a mismatch prints the size and not megabytes of body.
    EXPECT_TRUE(r.body == tc.body) << tc.path << " " << tc.headers << " got " << r.body.size() << " bytes";
    if (tc.status != 416) {
      EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.headers.get("Last-Modified"), kModText);
      // The length is that of the part sent, not of the file: "bytes=0-9" must announce 10.
      EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(tc.body.size()));
    }
  }
}

TEST_F(ServeContentTest, SeveralRangesAsMultipart) {
  // curl is the outside oracle: it asks for the ranges and saves what came.
  // (The pattern of big.bin is letters, so its type is sniffed as text.)
  auto run = runProgram({"curl", "-s", "-D", "-", "-r", "0-4,10-14,2097000-2097300",
                         "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"},
                        20s);
  ASSERT_TRUE(run.ok());
  // "-D -" makes curl print the response head to the same output, ahead of the body, so both are
  // cut out of this one string.
  const std::string& out = run->out;
  EXPECT_NE(out.find("HTTP/1.1 206"), std::string::npos);
  size_t at = out.find("Content-Type: multipart/byteranges; boundary=");
  ASSERT_NE(at, std::string::npos);
  size_t bstart = at + std::string("Content-Type: multipart/byteranges; boundary=").size();
  // The boundary is not known beforehand, so it is taken from the response and used to build the
  // expected body.
  std::string boundary = out.substr(bstart, out.find("\r\n", bstart) - bstart);
  std::string body = out.substr(out.find("\r\n\r\n") + 4);
  // The exact bytes: each part has its own Content-Range and type, and the closing boundary ends
  // in "--". The last range is 2097300 - 2097000 + 1 = 301 bytes long and crosses the 2 MiB mark.
  std::string want =
      "--" + boundary + "\r\nContent-Range: bytes 0-4/3145728\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
      big_.substr(0, 5) + "\r\n--" + boundary +
      "\r\nContent-Range: bytes 10-14/3145728\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + big_.substr(10, 5) +
      "\r\n--" + boundary +
      "\r\nContent-Range: bytes 2097000-2097300/3145728\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
      big_.substr(2097000, 301) + "\r\n--" + boundary + "--\r\n";
  EXPECT_TRUE(body == want) << body.substr(0, 300);
  // The announced length covers the part heads and boundaries as well as the 311 content bytes.
  EXPECT_NE(out.find("Content-Length: " + std::to_string(want.size())), std::string::npos);
}

// Range i runs from i * step to i * step + len - 1: manyRanges(3, 5, 2) asks for 0-1,5-6,10-11. A
// step below len makes neighbours overlap, and step 0 repeats one range n times.
std::string manyRanges(int n, int step, int len) {
  std::string h = "Range: bytes=";
  for (int i = 0; i < n; i++) {
    if (i) h += ",";
    h += std::to_string(i * step) + "-" + std::to_string(i * step + len - 1);
  }
  return h + "\r\n";
}

// Overlapping or touching ranges merge into one, and a single result is sent as a plain 206: 100
// ranges from 0-99 to 99-198 become 0-198. More than 100 ranges give the whole file even if they
// would merge, as the 1000 identical ones show. So do parts that would cost more than the file: 50
// Content-Range lines of at least 29 bytes already exceed 1000.
TEST_F(ServeContentTest, RangesAreCoalescedAndNeverAmplified) {
  struct Case {
    std::string name, headers;
    int status;
    std::string contentRange, body;  // contentRange "*": multipart
  };
  std::vector<Case> cases = {
      {"the same range twice", "Range: bytes=0-999,0-999\r\n", 206, "bytes 0-999/1000", small_},
      {"100 overlapping ranges", manyRanges(100, 1, 100), 206, "bytes 0-198/1000", small_.substr(0, 199)},
      {"1000 overlapping ranges", manyRanges(1000, 0, 100), 200, "", small_},
      {"overlapping out of order", "Range: bytes=50-149,0-99\r\n", 206, "bytes 0-149/1000", small_.substr(0, 150)},
      {"touching ranges", "Range: bytes=0-9,10-19\r\n", 206, "bytes 0-19/1000", small_.substr(0, 20)},
      // Part heads of 1-byte parts would outweigh the file.
      {"50 one-byte ranges", manyRanges(50, 2, 1), 200, "", small_},
      {"more than 100 ranges", manyRanges(101, 5, 2), 200, "", small_},
      {"two apart", "Range: bytes=0-199,500-699\r\n", 206, "*", ""},
  };
  for (const auto& tc : cases) {
    auto r = get("/a.txt", tc.headers);
    EXPECT_EQ(r.status, tc.status) << tc.name;
    // The bound that holds for each row, multipart included: asking for ranges never yields a body
    // larger than the file.
    EXPECT_LE(r.body.size(), small_.size()) << tc.name;
    if (tc.contentRange == "*") {
      EXPECT_NE(r.headers.get("Content-Type").find("multipart/byteranges"), std::string::npos) << tc.name;
      continue;
    }
    EXPECT_EQ(r.headers.get("Content-Range"), tc.contentRange) << tc.name;
    EXPECT_TRUE(r.body == tc.body) << tc.name << ": " << r.body.size() << " bytes";
  }
}

// Dates compare by whole seconds, so the exact Last-Modified text gives 304 and one second earlier
// gives 200; an unreadable date is ignored. If-None-Match compares weakly, so W/"v1" matches "v1",
// whereas If-Range needs a strong match and the same weak tag turns the range into a full 200.
TEST_F(ServeContentTest, ConditionalRequests) {
  struct Case {
    std::string path, headers;
    int status;
  };
  std::vector<Case> cases = {
      {"/a.txt", "If-Modified-Since: " + kModText + "\r\n", 304},
      {"/a.txt", "If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", 200},
      {"/a.txt", "If-Modified-Since: Tuesday, 14-Nov-23 22:13:21 GMT\r\n", 304},
      {"/a.txt", "If-Modified-Since: not a date\r\n", 200},
      {"/a.txt", "If-Unmodified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", 412},
      {"/tagged", "If-None-Match: \"v0\", W/\"v1\"\r\n", 304},
      {"/tagged", "If-None-Match: \"v0\"\r\n", 200},
      {"/tagged", "If-None-Match: *\r\n", 304},
      {"/tagged", "If-Match: \"v2\"\r\n", 412},
      {"/tagged", "If-Match: \"v1\"\r\n", 200},
      // The static files pass no time: no conditional answers at all.
      {"/static.txt", "If-Modified-Since: Tue, 14 Nov 2035 22:13:20 GMT\r\n", 200},
      // A range only when the validator still holds.
      {"/a.txt", "Range: bytes=0-1\r\nIf-Range: " + kModText + "\r\n", 206},
      {"/a.txt", "Range: bytes=0-1\r\nIf-Range: Tue, 14 Nov 2023 22:00:00 GMT\r\n", 200},
      {"/tagged", "Range: bytes=0-1\r\nIf-Range: \"v1\"\r\n", 206},
      {"/tagged", "Range: bytes=0-1\r\nIf-Range: W/\"v1\"\r\n", 200},
      {"/static.txt", "Range: bytes=0-1\r\nIf-Range: " + kModText + "\r\n", 200},
  };
  for (const auto& tc : cases) {
    auto r = get(tc.path, tc.headers);
    EXPECT_EQ(r.status, tc.status) << tc.path << " " << tc.headers;
    if (r.status == 304) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_FALSE(r.headers.has("Content-Type"));
    }
  }
  // With time 0 and no headers from the handler, serveContent must not add validators or caching
  // headers of its own.
  auto s = get("/static.txt");
  EXPECT_FALSE(s.headers.has("Last-Modified"));
  EXPECT_FALSE(s.headers.has("Cache-Control"));
  EXPECT_FALSE(s.headers.has("ETag"));
}

TEST_F(ServeContentTest, TypesAndHead) {
  EXPECT_EQ(get("/a.txt").headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("/typed.txt").headers.get("Content-Type"), "application/pdf");
  EXPECT_EQ(get("/noext").headers.get("Content-Type"), "image/png");
  auto h = get("/big.bin", "", true);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers.get("Content-Length"), std::to_string(big_.size()));
  // HEAD follows the same range logic as GET, so the length is the 100 bytes a GET would send.
  h = get("/big.bin", "Range: bytes=0-99\r\n", true);
  EXPECT_EQ(h.status, 206);
  EXPECT_EQ(h.headers.get("Content-Length"), "100");
  // After a HEAD of a large file the connection still serves the next request.
  auto c = RawClient::connect("127.0.0.1", port_);
  // Both requests share one connection: any body bytes sent for the HEAD would be read as the
  // start of the second answer.
  ASSERT_TRUE(c->send("HEAD /big.bin HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(c->read(60s, true));
  ASSERT_TRUE(c->send(testing::get("/a.txt")));
  auto r = c->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, small_);
}

// Without a server behind the Response, the result stays in it and can be read back directly.
// Bytes 1-3 of "abcdef" are "bcd".
TEST(ServeContent, ResponseMadeByHand) {
  Request req;
  ASSERT_TRUE(req.setTarget("/x.css").ok());
  req.mutableHeaders().set("Range", "bytes=1-3");
  MemReader m("abcdef");
  Response w;
  serveContent(req, w, "x.css", 0, m);
  EXPECT_EQ(w.status(), 206);
  EXPECT_EQ(w.body(), "bcd");
  EXPECT_EQ(w.header("Content-Type"), "text/css; charset=utf-8");
}

}  // namespace
}  // namespace brindlex::httpd

/*
 * Checks ServeFile twice: directly, with a request and response built by hand, and through a
 * running server with curl. The direct tests put the same content and time in a local file and a
 * mounted one and expect equal answers. Mounts are taken down at the end of each test, after the
 * last request.
 */
#include "internal/vfs/serve/serve.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"
#include "internal/httpd/serve_content.h"
#include "internal/httpd/server.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

// Runs during the initialisation of globals, before the first test mounts anything.
const bool cacheHome = (testing::useTestCacheHome(), true);

// The parts of a response the tests compare, copied out because the response itself ends with get.
struct Answer {
  int status;
  std::string body, contentType, contentRange, lastModified;
};

// The request target is a fixed one, since ServeFile goes by the path argument. A type passed as
// presetType is set before the call, as a handler would do it.
Answer get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
           std::string presetType = "") {
  httpd::Request req;
  req.setMethod("GET");
  EXPECT_TRUE(req.setTarget("/img/x").ok());
  for (auto& [k, v] : headers) req.mutableHeaders().set(k, v);
  httpd::Response resp;
  if (!presetType.empty()) resp.setHeader("Content-Type", presetType);
  ServeFile(resp, req, path);
  return {resp.status(), resp.body(), resp.header("Content-Type"), resp.header("Content-Range"),
          resp.header("Last-Modified")};
}

TEST(ServeFile, LocalAndMountedAlike) {
  TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  // The space after \xe0 matters: a hex escape takes in every hex digit that follows, so an "a"
  // directly behind it would become part of the number.
  const std::string content = "\xff\xd8\xff\xe0 a small jpeg-ish body of bytes";
  const int64_t mtime = 1700000000000000000;
  ASSERT_TRUE(writeAtomic(tmp / "p.jpg", content, 0644).ok());
  // Both files get the same time, so one expected Last-Modified serves for the two.
  ASSERT_TRUE(Chtimes(tmp / "p.jpg", mtime, mtime).ok());
  mem->put("/sub/p.jpg", content, mtime);
  mem->mkdir("/folder");
  // File times are in nanoseconds and HTTP dates in whole seconds, hence the division.
  const std::string lastMod = httpd::formatHTTPTime(mtime / 1000000000);
  ASSERT_EQ(lastMod, "Tue, 14 Nov 2023 22:13:20 GMT");

  for (const std::string& p : {tmp / "p.jpg", mnt + "/sub/p.jpg"}) {
    Answer whole = get(p);
    EXPECT_EQ(whole.status, 200) << p;
    EXPECT_EQ(whole.body, content) << p;
    EXPECT_EQ(whole.contentType, "image/jpeg") << p;
    EXPECT_EQ(whole.lastModified, lastMod) << p;

    Answer part = get(p, {{"Range", "bytes=2-5"}});
    EXPECT_EQ(part.status, 206) << p;
    EXPECT_EQ(part.contentRange, "bytes 2-5/" + std::to_string(content.size())) << p;
    // Both ends of a byte range are included: 2-5 is four bytes, from offset 2.
    EXPECT_EQ(part.body, content.substr(2, 4)) << p;

    // A date equal to the file's own counts as unchanged; the earlier date below gets the whole
    // file again.
    Answer same = get(p, {{"If-Modified-Since", lastMod}});
    EXPECT_EQ(same.status, 304) << p;
    EXPECT_EQ(same.body, "") << p;
    Answer older = get(p, {{"If-Modified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}});
    EXPECT_EQ(older.status, 200) << p;

    // A type the caller chose stays.
    EXPECT_EQ(get(p, {}, "image/x-preview").contentType, "image/x-preview") << p;
  }

  for (const std::string& p :
       {mnt + "/folder", mnt + "/missing.jpg", tmp / "missing.jpg", tmp.path(), std::string("jfs:vol/p.jpg")}) {
    Answer a = get(p);
    EXPECT_EQ(a.status, 404) << p;
    EXPECT_EQ(a.body, "404 page not found\n") << p;
    EXPECT_EQ(a.contentType, "text/plain; charset=utf-8") << p;
  }
  // The error is not a "not found", yet the answer is a 404, because the path is mounted.
  mem->failOn("Open", Error("backend down"));
  EXPECT_EQ(get(mnt + "/sub/p.jpg").status, 404);
  Unmount(mnt);
}

// Through the real server, with curl as the client: a large backend file
// arrives whole, and a range arrives as asked.
TEST(ServeFile, OverTheWireWithCurl) {
  if (lookPath("curl").empty()) GTEST_SKIP() << "curl is not installed";
  TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  std::string big = randomBytes(3 << 20);
  mem->put("/big.bin", big, 1700000000000000000);
  httpd::Server srv;
  // The URL path is appended to the mount folder, so /big.bin asks the backend for its /big.bin.
  auto l = srv.listen("127.0.0.1:0", [&](const httpd::Request& req, httpd::Response& resp) {
    ServeFile(resp, req, mnt + req.path());
  });
  ASSERT_TRUE(l.ok()) << l.error().message();
  // Listening on port 0 lets the system pick a free port, so the real one is taken from the
  // result.
  std::string url = "http://127.0.0.1:" + std::to_string(l->port) + "/big.bin";
  std::string out = tmp / "got.bin";
  // The body goes to a file and -w prints the status, so the program's output is the code alone.
  auto r = runProgram({"curl", "-sS", "-o", out, "-w", "%{http_code}", url}, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "200") << r->err;
  // A plain comparison, so that a mismatch does not print 3 MiB of random bytes.
  EXPECT_TRUE(*readFile(out) == big);
  // Here -D - sends the response headers to the output, where the next checks look for them.
  r = runProgram({"curl", "-sS", "-D", "-", "-o", out, "-r", "1000-1999", url}, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->out.find("HTTP/1.1 206"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("Content-Range: bytes 1000-1999/" + std::to_string(big.size())), std::string::npos) << r->out;
  // 1000-1999 includes both ends, so 1,000 bytes are expected.
  EXPECT_TRUE(*readFile(out) == big.substr(1000, 1000));
  r = runProgram({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                  "If-Modified-Since: " + httpd::formatHTTPTime(1700000000), url},
                 std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "304");
  // The handler uses the mount and the local variable mnt, so the server stops first.
  srv.shutdown();
  Unmount(mnt);
}

}  // namespace
}  // namespace brindlex::vfs

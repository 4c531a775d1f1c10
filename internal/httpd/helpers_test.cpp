/*
 * Checks the HTTP layer's helpers by calling them directly, with no server or socket: URL
 * escaping, query parsing, content types, HTTP dates, and the parts of a request. Most tests walk
 * a table of inputs and expected results and print the input on a mismatch, so a failing row can
 * be told from the others. The request tests fill a Request through its setters and read it back
 * through its accessors. Each test builds its own data, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "internal/httpd/mime.h"
#include "internal/httpd/request.h"
#include "internal/httpd/serve_content.h"
#include "internal/httpd/url.h"

namespace brindlex::httpd {
namespace {

// Both decoders get the same input because they differ in one point: "+" becomes a space in a
// query but stays a plus in a path. A "%" without two hex digits after it makes the whole string
// fail in either one.
TEST(URL, Unescape) {
  struct Case {
    std::string in, query, path;  // "ERR" when it fails
  };
  std::vector<Case> cases = {
      {"a%20b+c", "a b c", "a b+c"},
      {"%41%62", "Ab", "Ab"},
      {"%zz", "ERR", "ERR"},
      {"100%", "ERR", "ERR"},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
  };
  for (const auto& tc : cases) {
    auto q = queryUnescape(tc.in);
    auto p = pathUnescape(tc.in);
    // An error result has no value to read, so ok() is asked first and "ERR" stands in for the
    // failure.
    EXPECT_EQ(q.ok() ? *q : "ERR", tc.query) << tc.in;
    EXPECT_EQ(p.ok() ? *p : "ERR", tc.path) << tc.in;
  }
  EXPECT_EQ(queryUnescape("%zz").error().message(), "invalid URL escape \"%zz\"");
  // Escaping works on bytes: "é" is two bytes in UTF-8 and comes out as %C3%A9. The path form
  // writes a space as %20 and leaves "&" alone, but still escapes "/", so the result stays within
  // one path segment.
  EXPECT_EQ(queryEscape("a b&c/é"), "a+b%26c%2F%C3%A9");
  EXPECT_EQ(pathEscape("a b&c/"), "a%20b&c%2F");
}

// A pair with a bad escape or a semicolon is dropped by itself and the pairs around it survive.
// Since get() gives "" for a missing key as well as for an empty value, has() is what tells "ss"
// and "flag" from a key that isn't there.
TEST(URL, ParseQuery) {
  auto v = parseQuery("c=client1&ss=&x=1&x=2&flag&bad=%zz&semi=a;b&sp=a+b%21&=empty");
  EXPECT_EQ(v.get("c"), "client1");
  EXPECT_TRUE(v.has("ss"));
  EXPECT_EQ(v.get("ss"), "");
  EXPECT_EQ(v.all("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(v.has("flag"));
  EXPECT_FALSE(v.has("bad"));
  EXPECT_FALSE(v.has("semi"));
  EXPECT_EQ(v.get("sp"), "a b!");
  EXPECT_EQ(v.get(""), "empty");
  EXPECT_EQ(v.get("missing"), "");
}

// Runs both steps a file name goes through. "dir.d/noext" has its dot in the directory, so it has
// no extension and no type; the upper-case names depend on the lower-case retry.
TEST(Mime, Extensions) {
  struct Case {
    std::string name, type;
  };
  std::vector<Case> cases = {
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript"},
      {"f.pfb", "application/octet-stream"},
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTML", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},
      {"p.png", "image/png"},
      {"p.JPG", "image/jpeg"},
      {"p.jpeg", "image/jpeg"},
      {"i.svg", "image/svg+xml"},
      {"i.webp", "image/webp"},
      {"m.wasm", "application/wasm"},
      {"d.pdf", "application/pdf"},
      {"x.xml", "text/xml; charset=utf-8"},
      {"r.txt", "text/plain; charset=utf-8"},
      {"v.mp4", "video/mp4"},
      {"h.heic", "image/heic"},
      {"f.woff2", "font/woff2"},
      {"dir.d/noext", ""},
      {"x.unknownext", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(mimeTypeByExtension(fileExtension(tc.name)), tc.type) << tc.name;
}

TEST(Mime, Sniffing) {
  struct Case {
    std::string data, type;
  };
  // Rows with zero bytes give their length, as a plain literal would end at the first zero. The
  // MP4 literal is split after \x18 because the "f" of "ftyp" would otherwise be read as another
  // hex digit. Its box size, 0x18, is 24, the length of the whole string.
  std::vector<Case> cases = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hi", "text/html; charset=utf-8"},
      {"<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1a\nrest", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24), "video/mp4"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {std::string("\x01\x02\x03", 3), "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& tc : cases) EXPECT_EQ(detectContentType(tc.data), tc.type) << tc.data;
}

TEST(HTTPTime, FormatsAndParses) {
  EXPECT_EQ(formatHTTPTime(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(formatHTTPTime(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  struct Case {
    std::string text;
    bool ok;
    int64_t secs;
  };
  // The first three rows are the date forms HTTP accepts, all naming the same second; the second
  // has a two-digit year and the third no zone. A zone other than GMT, an unknown month and an
  // hour past 23 are refused.
  std::vector<Case> cases = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", true, 1700000000},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", true, 1700000000},
      {"Tue Nov 14 22:13:20 2023", true, 1700000000},
      {"Tue, 14 Nov 2023 22:13:20 UTC", false, 0},
      {"Tue, 14 Foo 2023 22:13:20 GMT", false, 0},
      {"Tue, 14 Nov 2023 25:13:20 GMT", false, 0},
      {"", false, 0},
  };
  for (const auto& tc : cases) {
    int64_t t = 0;
    EXPECT_EQ(parseHTTPTime(tc.text, t), tc.ok) << tc.text;
    // The parsed value is compared just for rows that succeed; what t holds after a failure is not
    // pinned down.
    if (tc.ok) {
      EXPECT_EQ(t, tc.secs) << tc.text;
    }
  }
}

TEST(Request, TargetsAndAddresses) {
  struct Case {
    std::string target;
    bool ok;
    std::string path, rawQuery;
  };
  // The path is decoded, so %2F turns into a real slash, while the raw query keeps its escapes for
  // parseQuery to decode later. An absolute URL without a path gets "/".
  std::vector<Case> cases = {
      {"/", true, "/", ""},
      {"/a%2Fb/c%20d?x=%20", true, "/a/b/c d", "x=%20"},
      {"/a+b", true, "/a+b", ""},
      {"/?", true, "/", ""},
      {"http://example.com/p?q=1", true, "/p", "q=1"},
      {"http://example.com", true, "/", ""},
      {"/bad%zz", false, "", ""},
      {"relative", false, "", ""},
  };
  for (const auto& tc : cases) {
    Request r;
    auto st = r.setTarget(tc.target);
    EXPECT_EQ(st.ok(), tc.ok) << tc.target;
    if (!tc.ok) continue;
    EXPECT_EQ(r.path(), tc.path) << tc.target;
    EXPECT_EQ(r.rawQuery(), tc.rawQuery) << tc.target;
    EXPECT_EQ(r.target(), tc.target);
  }
  Request r;
  // With an absolute target, the host and port in the target win over the Host header, even when
  // that header is set afterwards.
  ASSERT_TRUE(r.setTarget("http://abs.example:81/x").ok());
  r.mutableHeaders().set("Host", "other");
  EXPECT_EQ(r.host(), "abs.example:81");

  struct Addr {
    std::string addr, ip;
  };
  // The port and the brackets around an IPv6 address are removed; an address without a port passes
  // unchanged. The IPv4-mapped form is not shortened to plain IPv4.
  for (const auto& a : std::vector<Addr>{{"127.0.0.1:5000", "127.0.0.1"},
                                         {"[::ffff:127.0.0.1]:5000", "::ffff:127.0.0.1"},
                                         {"[::1]:80", "::1"},
                                         {"10.0.0.1", "10.0.0.1"}}) {
    Request q;
    q.setRemoteAddr(a.addr);
    EXPECT_EQ(q.remoteIP(), a.ip) << a.addr;
    EXPECT_EQ(q.remoteAddr(), a.addr);
  }
}

// Cookies are gathered from several Cookie headers, and quotes around a value are stripped. Names
// must match in full: "bd_auth" finds nothing although two cookie names begin with it.
TEST(Request, HeadersAndCookies) {
  Request r;
  auto& h = r.mutableHeaders();
  h.add("cookie", "bd_auth_4749=tok1; other=x");
  h.add("Cookie", "bd_auth_4750=\"tok2\"");
  h.add("x-forwarded", "a");
  EXPECT_EQ(r.cookie("bd_auth_4749"), "tok1");
  EXPECT_EQ(r.cookie("bd_auth_4750"), "tok2");
  EXPECT_EQ(r.cookie("bd_auth"), std::nullopt);
  EXPECT_EQ(r.header("X-FORWARDED"), "a");
  EXPECT_EQ(r.headerValues("COOKIE").size(), 2u);

  Headers w;
  w.set("content-type", "a");
  w.add("Set-Cookie", "1");
  w.add("set-cookie", "2");
  w.set("CONTENT-TYPE", "b");
  EXPECT_EQ(w.get("Content-Type"), "b");
  // Three entries: one Content-Type, since set() replaced its value whatever the case of the name,
  // and two Set-Cookie, since add() keeps earlier ones. Names are stored in canonical case, as the
  // next check shows.
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ(w.entries()[0].first, "Content-Type");
  // set() on a name with several values leaves just the new one.
  w.set("Set-Cookie", "3");
  EXPECT_EQ(w.values("set-cookie"), std::vector<std::string>{"3"});
  w.del("SET-COOKIE");
  EXPECT_FALSE(w.has("Set-Cookie"));
}

}  // namespace
}  // namespace brindlex::httpd

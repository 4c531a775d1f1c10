/*
 * Answers a request for readable content: whole, as one byte range, as several ranges in a
 * multipart body, or with an error or 304 status. serveContent settles the conditions first, then
 * the content type, then the ranges, and only then chooses how to send, because beginBody fixes
 * the status and headers. A single run of up to kPiece bytes is buffered in the response; longer
 * and multipart bodies go out in pieces through sendRange. An ETag already set on the response
 * takes part in the comparisons.
 */
#include "internal/httpd/serve_content.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/httpd/mime.h"
#include "internal/httpd/parse/byte_range.h"

namespace brindlex::httpd {

namespace {

// Bodies up to this size are read whole and sent in one write; larger ones
// are read in pieces of this size while they are sent.
constexpr size_t kPiece = size_t(256) << 10;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// None means the header is absent or does not apply, so another check may decide. True lets the
// request go on; False stops it or, for If-Range, drops the range.
enum class Cond { None, True, False };

// An entity tag at the start of s ("xyz" or W/"xyz"), and what follows it.
std::string_view scanETag(std::string_view s, std::string_view& rest) {
  s = trimOWS(s);
  // The returned tag keeps its W/ prefix and quotes, which the match functions rely on. For
  // W/"xyz" the opening quote is at index 2 and the closing one at 6, so the tag is seven
  // characters long. An empty result means no well-formed tag.
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); i++) {
    unsigned char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Strong comparison wants a quote as the first character, so a W/ tag does not match even an
// identical one. Weak comparison drops the prefix on both sides, so W/"a" matches "a".
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }
bool weakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags; returns True at the first that matches, False
// when none does, and None for "*".
Cond matchList(std::string_view list, std::string_view etag, bool strong, bool& star) {
  star = false;
  while (true) {
    list = trimOWS(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') {
      star = true;
      return Cond::True;
    }
    std::string_view rest;
    std::string_view tag = scanETag(list, rest);
    // A malformed tag ends the walk, and tags after it are not looked at.
    if (tag.empty()) break;
    if (strong ? strongMatch(tag, etag) : weakMatch(tag, etag)) return Cond::True;
    list = rest;
  }
  return Cond::False;
}

bool isGetOrHead(const Request& req) { return req.method() == "GET" || req.method() == "HEAD"; }

Cond checkIfMatch(const Request& req, const Response& resp) {
  std::string im = req.header("If-Match");
  if (im.empty()) return Cond::None;
  bool star;
  return matchList(im, resp.header("ETag"), true, star);
}

Cond checkIfUnmodifiedSince(const Request& req, int64_t modSec) {
  std::string v = req.header("If-Unmodified-Since");
  int64_t t;
  if (v.empty() || !parseHTTPTime(v, t)) return Cond::None;
  return modSec <= t ? Cond::True : Cond::False;
}

Cond checkIfNoneMatch(const Request& req, const Response& resp) {
  std::string inm = req.header("If-None-Match");
  if (inm.empty()) return Cond::None;
  bool star;
  // The result is turned round: a matching tag means the client already holds this content, so the
  // condition fails.
  return matchList(inm, resp.header("ETag"), false, star) == Cond::True ? Cond::False : Cond::True;
}

Cond checkIfModifiedSince(const Request& req, int64_t modSec) {
  if (!isGetOrHead(req)) return Cond::None;
  std::string v = req.header("If-Modified-Since");
  int64_t t;
  if (v.empty() || !parseHTTPTime(v, t)) return Cond::None;
  // Equality counts as unmodified, since a client normally sends back the Last-Modified value,
  // which is made from modSec.
  return modSec <= t ? Cond::False : Cond::True;
}

Cond checkIfRange(const Request& req, const Response& resp, bool hasMod, int64_t modSec) {
  if (!isGetOrHead(req)) return Cond::None;
  std::string ir = req.header("If-Range");
  if (ir.empty()) return Cond::None;
  std::string_view rest;
  std::string_view tag = scanETag(ir, rest);
  if (!tag.empty()) return strongMatch(tag, resp.header("ETag")) ? Cond::True : Cond::False;
  int64_t t;
  // With no tag, the value must be a date equal to the modification second. Anything else gives
  // False, and the whole content is sent.
  if (!hasMod || !parseHTTPTime(ir, t)) return Cond::False;
  return t == modSec ? Cond::True : Cond::False;
}

void plainError(Response& resp, int status, std::string_view msg) {
  resp.setStatus(status);
  resp.setHeader("Content-Type", "text/plain; charset=utf-8");
  resp.setHeader("X-Content-Type-Options", "nosniff");
  resp.clearBody();
  resp.write(msg);
  resp.write("\n");
}

void notModified(Response& resp) {
  resp.delHeader("Content-Type");
  resp.delHeader("Content-Length");
  resp.delHeader("Content-Encoding");
  if (resp.headers().has("ETag")) resp.delHeader("Last-Modified");
  resp.setStatus(304);
}

// Sends n bytes of content from off; false when reading or the client failed.
bool sendRange(Response& resp, ReaderAt& content, int64_t off, int64_t n) {
  while (n > 0) {
    size_t want = size_t(std::min<int64_t>(n, int64_t(kPiece)));
    auto piece = content.read(off, want);
    // A short read counts as a failure: beginBody has announced an exact length, and going on
    // would misplace the bytes that follow.
    if (!piece.ok() || piece->size() != want) return false;
    if (!resp.sendBody(std::move(piece).value())) return false;
    off += int64_t(want);
    n -= int64_t(want);
  }
  return true;
}

int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; i++)
    if (m == kMonths[i]) return i;
  return -1;
}

bool twoDigits(std::string_view s, int& v) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  v = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

bool clock(std::string_view s, struct tm& tm) {
  // The size is tested first so that the fixed indexes are in range. Second 60 is accepted for
  // leap seconds, and timegm carries 23:59:60 over into the next day.
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && twoDigits(s.substr(0, 2), tm.tm_hour) &&
         twoDigits(s.substr(3, 2), tm.tm_min) && twoDigits(s.substr(6, 2), tm.tm_sec) && tm.tm_hour < 24 &&
         tm.tm_min < 60 && tm.tm_sec < 61;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') i++;
    // Runs of spaces act as one separator, so the padded day in "Jan  2" comes out as "2".
    size_t j = i;
    while (j < s.size() && s[j] != ' ') j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string formatHTTPTime(int64_t unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool parseHTTPTime(std::string_view s, int64_t& unixSeconds) {
  auto f = fields(trimOWS(s));
  // Zeroed so that members the parsing leaves alone, such as tm_isdst, hold no stray values when
  // timegm reads them.
  struct tm tm {};
  int64_t year = 0;
  // The number of fields tells the three layouts apart: six, four or five. The weekday is not
  // compared with the date.
  if (f.size() == 6 && f[0].size() == 4 && f[0][3] == ',' && f[5] == "GMT") {
    // Mon, 02 Jan 2006 15:04:05 GMT
    int m = monthIndex(f[2]);
    if (!twoDigits(f[1], tm.tm_mday) || m < 0 || f[3].size() != 4 || !parseWholeInt(f[3], year) || !clock(f[4], tm))
      return false;
    tm.tm_mon = m;
  } else if (f.size() == 4 && f[0].size() > 1 && f[0].back() == ',' && f[3] == "GMT") {
    // Monday, 02-Jan-06 15:04:05 GMT
    std::string_view d = f[1];
    if (d.size() != 9 || d[2] != '-' || d[6] != '-' || !twoDigits(d.substr(0, 2), tm.tm_mday)) return false;
    int m = monthIndex(d.substr(3, 3));
    int yy;
    if (m < 0 || !twoDigits(d.substr(7, 2), yy) || !clock(f[2], tm)) return false;
    tm.tm_mon = m;
    // Two-digit years cover 1969 to 2068: 68 gives 2068 and 69 gives 1969.
    year = yy < 69 ? 2000 + yy : 1900 + yy;
  } else if (f.size() == 5) {
    // Mon Jan  2 15:04:05 2006
    int m = monthIndex(f[1]);
    int64_t day;
    if (m < 0 || !parseWholeInt(f[2], day) || day < 1 || day > 31 || !clock(f[3], tm) || f[4].size() != 4 ||
        !parseWholeInt(f[4], year))
      return false;
    tm.tm_mon = m;
    tm.tm_mday = int(day);
  } else {
    return false;
  }
  if (tm.tm_mday < 1 || tm.tm_mday > 31) return false;
  tm.tm_year = int(year - 1900);
  unixSeconds = int64_t(timegm(&tm));
  return true;
}

void serveContent(const Request& req, Response& resp, std::string_view name, int64_t modTimeNanos,
                  ReaderAt& content) {
  bool hasMod = modTimeNanos != 0;
  int64_t modSec = modTimeNanos / 1000000000;
  // Division truncates toward zero, so a time before 1970 is lowered to the second it falls in:
  // -1500000000 gives -1, then -2.
  if (modTimeNanos < 0 && modTimeNanos % 1000000000 != 0) modSec--;
  if (hasMod) {
    resp.setHeader("Last-Modified", formatHTTPTime(modSec));
    Cond c = checkIfMatch(req, resp);
    // The date is consulted only when If-Match is absent, so a tag outranks a date. The same order
    // holds for If-None-Match and If-Modified-Since below.
    if (c == Cond::None) c = checkIfUnmodifiedSince(req, modSec);
    if (c == Cond::False) {
      resp.setStatus(412);
      return;
    }
    switch (checkIfNoneMatch(req, resp)) {
      case Cond::False:
        if (isGetOrHead(req)) notModified(resp);
        else resp.setStatus(412);
        return;
      case Cond::None:
        if (checkIfModifiedSince(req, modSec) == Cond::False) {
          notModified(resp);
          return;
        }
        break;
      case Cond::True:
        break;
    }
  }
  std::string rangeHeader = req.header("Range");
  // A failed If-Range means the client's partial copy may be of other content, so the range is
  // dropped and the whole is sent with 200.
  if (!rangeHeader.empty() && checkIfRange(req, resp, hasMod, modSec) == Cond::False) rangeHeader.clear();

  int64_t size = content.size();
  std::string ctype;
  if (resp.headers().has("Content-Type")) {
    ctype = resp.header("Content-Type");
  } else {
    ctype = mimeTypeByExtension(fileExtension(name));
    if (ctype.empty()) {
      auto head = content.read(0, 512);
      if (!head.ok()) {
        plainError(resp, 500, "seeker can't seek");
        return;
      }
      ctype = detectContentType(*head);
    }
    resp.setHeader("Content-Type", ctype);
  }

  int status = 200;
  int64_t sendSize = size;
  std::vector<ByteRange> ranges;
  if (!rangeHeader.empty()) {
    switch (parseRange(rangeHeader, size, ranges)) {
      case RangeErr::NoOverlap:
        resp.setHeader("Content-Range", "bytes */" + std::to_string(size));
        plainError(resp, 416, "invalid range: failed to overlap");
        return;
      case RangeErr::Invalid:
        plainError(resp, 416, "invalid range");
        return;
      case RangeErr::None:
        break;
    }
    // Overlapping, many, or more than the whole: the answer is never larger than the content.
    ranges = coalesceRanges(std::move(ranges), size);
  }
  std::string boundary, tail;
  std::vector<std::string> partHeads;
  if (ranges.size() == 1) {
    status = 206;
    sendSize = ranges[0].length;
    resp.setHeader("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    status = 206;
    boundary = hexEncode(randomBytes(30));
    sendSize = 0;
    // The part heads are built before sending because their lengths count toward sendSize, which
    // beginBody needs. Each head after the first opens with the line break that ends the previous
    // part.
    for (size_t i = 0; i < ranges.size(); i++) {
      std::string h = i == 0 ? "--" : "\r\n--";
      h += boundary + "\r\nContent-Range: " + ranges[i].contentRange(size) + "\r\nContent-Type: " + ctype +
           "\r\n\r\n";
      sendSize += int64_t(h.size()) + ranges[i].length;
      partHeads.push_back(std::move(h));
    }
    tail = "\r\n--" + boundary + "--\r\n";
    sendSize += int64_t(tail.size());
    if (sendSize > size) {
      // The part heads would make the answer larger than the content itself.
      ranges.clear();
      partHeads.clear();
      status = 200;
      sendSize = size;
    } else {
      resp.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    }
  }
  resp.setHeader("Accept-Ranges", "bytes");
  resp.setStatus(status);
  // Text buffered earlier would otherwise stand in front of the content, since write appends.
  resp.clearBody();

  if (req.method() == "HEAD") {
    resp.beginBody(sendSize);
    return;
  }
  if (ranges.size() <= 1) {
    int64_t off = ranges.empty() ? 0 : ranges[0].start;
    // A small body is read before anything is sent, so a failed read can still become a 500. After
    // beginBody the status is fixed, and a failure can only end the sending.
    if (sendSize <= int64_t(kPiece)) {
      auto data = content.read(off, size_t(sendSize));
      if (!data.ok() || int64_t(data->size()) != sendSize) {
        // The error text is not a piece of the content, so a range header set above must go.
        resp.headers().del("Content-Range");
        plainError(resp, 500, data.ok() ? "unexpected EOF" : data.error().message());
        resp.setStatus(500);
        return;
      }
      resp.write(*data);
      return;
    }
    if (resp.beginBody(sendSize)) sendRange(resp, content, off, sendSize);
    return;
  }
  if (!resp.beginBody(sendSize)) return;
  // Heads, ranges and tail go out in the order and sizes that were summed into sendSize; the first
  // failure ends the sending.
  for (size_t i = 0; i < ranges.size(); i++) {
    if (!resp.sendBody(partHeads[i])) return;
    if (!sendRange(resp, content, ranges[i].start, ranges[i].length)) return;
  }
  resp.sendBody(tail);
}

}  // namespace brindlex::httpd

#include "core/media/pdf_meta.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "core/media/media_file.h"

namespace brindlex {

namespace {

constexpr size_t kScanLimit = 33'554'432;

struct Patterns {
  RE2 count, page, box, created, length;
};

// The bytes are binary, so the patterns match bytes (Latin-1), never UTF-8.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const Patterns& patterns() {
  static const Patterns p{
      RE2(R"(/Type\s*/Pages\b[^>]*?/Count\s+(\d+))", latin1()),
      RE2(R"(/Type\s*/Page[^s])", latin1()),
      RE2(R"(/MediaBox\s*\[\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s*\])", latin1()),
      RE2(R"(/CreationDate\s*\(D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?)", latin1()),
      RE2(R"(/Length\s+(\d+)(\s+\d+\s+R)?)", latin1()),
  };
  return p;
}

// Digits too many for the type do not convert.
int toInt(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

double toFloat(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string stampText(int64_t y, unsigned mo, unsigned d, int64_t h, int64_t mi, int64_t s) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", y, mo, d, h, mi, s);
}

// Out-of-range fields carry over as a calendar does: month 0 is December of
// the year before, hour 99 is four days and three hours on.
void setDate(Meta& m, int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
  using namespace std::chrono;
  int64_t m0 = mo - 1;
  y += m0 / 12 - (m0 % 12 < 0 ? 1 : 0);
  m0 = ((m0 % 12) + 12) % 12;
  sys_days first{year(int(y)) / month(unsigned(m0 + 1)) / day(1)};
  int64_t secs = int64_t(first.time_since_epoch().count() + d - 1) * 86400 + h * 3600 + mi * 60 + s;
  int64_t days = secs / 86400 - (secs % 86400 < 0 ? 1 : 0);
  int64_t rest = secs - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days(days)}};
  m.T = secs * 1000;
  m.TS = stampText(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), rest / 3600, rest / 60 % 60,
                   rest % 60);
}

void setModTime(Meta& m, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  int64_t sec = st.st_mtim.tv_sec;
  m.T = sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  std::time_t t = sec;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return;
  m.TS = stampText(int64_t(tm.tm_year) + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
}

// Inflates a zlib stream, appending at most budget bytes to out; a damaged
// stream gives what came before the damage.
void inflateInto(std::string_view in, size_t budget, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT_MAX));
  char chunk[65536];
  while (budget > 0) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = uInt(std::min(sizeof chunk, budget));
    int r = inflate(&z, Z_NO_FLUSH);
    size_t got = size_t(reinterpret_cast<char*>(z.next_out) - chunk);
    out.append(chunk, got);
    budget -= got;
    if (r != Z_OK || got == 0) break;
  }
  inflateEnd(&z);
}

// The contents of the document's object streams (PDF 1.5), where writers
// keep the page tree and the document information: without them a
// compressed document shows no pages and no date. At most budget bytes in all.
std::string objectStreams(std::string_view data, size_t budget) {
  constexpr size_t kDictWindow = 4096;
  std::string out;
  for (size_t at = data.find("/ObjStm"); at != std::string_view::npos && out.size() < budget;
       at = data.find("/ObjStm", at + 7)) {
    size_t kw = data.find("stream", at);
    if (kw == std::string_view::npos || kw - at > kDictWindow) continue;
    size_t objAt = data.rfind("obj", at);
    size_t from = objAt != std::string_view::npos && at - objAt < kDictWindow ? objAt : at - std::min(at, kDictWindow);
    std::string_view dict = data.substr(from, kw - from);
    size_t body = kw + 6;
    if (body < data.size() && data[body] == '\r') body++;
    if (body < data.size() && data[body] == '\n') body++;
    std::string_view bytes;
    re2::StringPiece n, ref;
    if (RE2::PartialMatch(re2::StringPiece(dict.data(), dict.size()), patterns().length, &n, &ref) && ref.empty() &&
        size_t(toInt(n)) <= data.size() - body && toInt(n) > 0) {
      bytes = data.substr(body, size_t(toInt(n)));
    } else {
      size_t end = data.find("endstream", body);
      bytes = data.substr(body, end == std::string_view::npos ? std::string_view::npos : end - body);
    }
    bool flate = dict.find("/FlateDecode") != std::string_view::npos;
    if (!flate && dict.find("/Filter") != std::string_view::npos) continue;  // a filter we do not undo
    out += '\n';
    if (flate) {
      inflateInto(bytes, budget - std::min(budget, out.size()), out);
    } else {
      out.append(bytes.substr(0, budget - std::min(budget, out.size())));
    }
  }
  return out;
}

}  // namespace

Meta pdfMetaOf(std::string_view data, const std::string& path) {
  Meta m;
  m.Doc = true;
  if (data.size() < 5 || data.substr(0, 5) != "%PDF-") return m;
  const Patterns& p = patterns();
  // Objects in object streams are scanned after the file's own bytes, so a
  // fact written plainly still comes first.
  std::string scanned;
  if (std::string extra = objectStreams(data, kScanLimit); !extra.empty()) {
    scanned.reserve(data.size() + extra.size());
    scanned.append(data).append(extra);
    data = scanned;
  }

  re2::StringPiece in(data.data(), data.size());
  re2::StringPiece digits;
  while (RE2::FindAndConsume(&in, p.count, &digits)) m.Pages = std::max(m.Pages, toInt(digits));
  if (m.Pages == 0) {
    in = re2::StringPiece(data.data(), data.size());
    int n = 0;
    while (RE2::FindAndConsume(&in, p.page)) n++;
    m.Pages = n;
  }

  re2::StringPiece x0, y0, x1, y1;
  if (RE2::PartialMatch(re2::StringPiece(data.data(), data.size()), p.box, &x0, &y0, &x1, &y1)) {
    double w = toFloat(x1) - toFloat(x0);
    double h = toFloat(y1) - toFloat(y0);
    if (w > 0 && h > 0) {
      if (h > w) {
        m.W = int(1600 * w / h);
        m.H = 1600;
      } else {
        m.W = 1600;
        m.H = int(1600 * h / w);
      }
    }
  }

  re2::StringPiece g[6];
  if (RE2::PartialMatch(re2::StringPiece(data.data(), data.size()), p.created, &g[0], &g[1], &g[2], &g[3], &g[4],
                        &g[5])) {
    auto num = [&](int i, int64_t none) { return g[i].empty() ? none : int64_t(toInt(g[i])); };
    setDate(m, num(0, 0), num(1, 1), num(2, 1), num(3, 0), num(4, 0), num(5, 0));
  } else {
    setModTime(m, path);
  }
  return m;
}

Result<Meta> pdfMeta(const std::string& path) {
  auto f = openMedia(path);
  if (!f) return f.error();
  size_t n = size_t(std::clamp<int64_t>((*f)->size(), 0, int64_t(kScanLimit)));
  std::string buf(n, '\0');
  size_t got = 0;
  // The size is only a hint; read until the end or the limit.
  while (got < kScanLimit) {
    if (got == buf.size()) buf.resize(std::min(kScanLimit, std::max<size_t>(buf.size() * 2, 4096)));
    auto r = (*f)->readAt(buf.data() + got, buf.size() - got, int64_t(got));
    if (!r) return r.error();
    if (*r == 0) break;
    got += *r;
  }
  buf.resize(got);
  return pdfMetaOf(buf, path);
}

}  // namespace brindlex

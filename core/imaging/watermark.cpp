/*
 * Burns a text into a picture. The font data is opened once per process, from base64 through zlib,
 * into bitmaps of one coverage byte per pixel. A text is drawn from these into one coverage mask,
 * and both the tiled rows and the corner mark sample that mask at fractional positions. The tiled
 * pass runs first, in parallel over rows; the corner pass follows on the calling thread, so the
 * corner mark is blended over the tiles.
 */
#include "core/imaging/watermark.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>

#include "core/imaging/parallel_rows.h"

namespace brindlex {

extern const std::string_view wmFontData;  // generated at build time

namespace {

bool decodeBase64(std::string_view in, std::string* out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = in[i + size_t(k)];
      // Padding counts only in the last two places of the last group, and a letter after it fails.
      // "QQ==" gives the values 16, 16, 0, 0, so n is 0x410000 and just the byte 0x41 is put out.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        pad++;
      } else if (pad > 0 || (v[k] = val(c)) < 0) {
        return false;
      }
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out->push_back(char(n >> 16));
    if (pad < 2) out->push_back(char((n >> 8) & 0xFF));
    if (pad < 1) out->push_back(char(n & 0xFF));
  }
  return true;
}

// Inflates a whole zlib stream, at most limit bytes of output.
bool inflateAll(const std::string& in, std::string* out, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Data that is cut off makes no progress, so inflate reports Z_BUF_ERROR and the loop ends
    // instead of spinning.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buf, sizeof buf - z.avail_out);
    if (out->size() > limit) break;
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Go's reading of a string as characters: a byte that starts no valid
// UTF-8 sequence counts as U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t n = 1;
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = char32_t(c & 0x1F) << 6 | (s[i + 1] & 0x3F);
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      char32_t v = char32_t(c & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      // Overlong forms and surrogates are refused here. n then stays 1, so the continuation bytes
      // are read again and count by themselves: ED A0 80 gives three U+FFFD.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) cp = v, n = 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      char32_t v = char32_t(c & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 | char32_t(s[i + 2] & 0x3F) << 6 |
                   (s[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) cp = v, n = 4;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

inline uint8_t darken(uint8_t v, double a) { return uint8_t(int(v - v * a)); }
inline uint8_t lighten(uint8_t v, double a) { return uint8_t(int(v + (255 - v) * a)); }

// Darkens before lightening, so that the text lies over its own shadow. Black stays 0 when
// darkened, and a light of 0.3 then makes it 76, as fractions are cut off.
inline void mark(uint8_t* px, double dark, double light) {
  for (int c = 0; c < 3; c++) px[c] = lighten(darken(px[c], dark), light);
}

}  // namespace

WmFont decodeWmFont(std::string_view data) {
  WmFont f;
  std::string z, raw;
  // A font of 191 glyphs 48 rows tall is well under a megabyte.
  if (!decodeBase64(data, &z) || !inflateAll(z, &raw, 16u << 20)) return f;
  auto u16 = [&](size_t o) { return unsigned(uint8_t(raw[o])) | unsigned(uint8_t(raw[o + 1])) << 8; };
  if (raw.size() < 6) return f;
  f.h = int(u16(0));
  f.asc = int(u16(2));
  unsigned n = u16(4);
  size_t o = 6;
  // o never passes the end of raw, because both steps forward are checked first; otherwise the
  // unsigned subtraction would wrap.
  for (unsigned i = 0; i < n && raw.size() - o >= 5; i++) {
    WmGlyph g;
    char32_t cp = u16(o);
    g.adv = uint8_t(raw[o + 2]);
    g.left = int8_t(raw[o + 3]);
    g.w = uint8_t(raw[o + 4]);
    o += 5;
    // Two pixels share a byte, the left one in the high half, and a row fills whole bytes: a width
    // of 5 takes 3.
    size_t rowBytes = size_t(g.w + 1) / 2;
    size_t need = rowBytes * size_t(f.h);
    // A record cut short ends the reading, and the glyphs before it are kept.
    if (raw.size() - o < need) break;
    g.a.resize(size_t(g.w) * size_t(f.h));
    for (int y = 0; y < f.h; y++)
      for (int x = 0; x < g.w; x++) {
        uint8_t b = uint8_t(raw[o + size_t(y) * rowBytes + size_t(x) / 2]);
        unsigned v = x % 2 == 0 ? b >> 4 : b & 0x0F;
        // Times 17 spreads 0 to 15 evenly over 0 to 255.
        g.a[size_t(y) * size_t(g.w) + size_t(x)] = uint8_t(v * 17);
      }
    o += need;
    f.g[cp] = std::move(g);
  }
  // watermark divides by a scale made from the height, so 0 must not get out.
  if (f.h < 1) f.h = 1;
  return f;
}

const WmFont& wmFont() {
  static std::once_flag once;
  static WmFont* font;
  // The font is never freed, so references to it hold until the process ends.
  std::call_once(once, [] { font = new WmFont(decodeWmFont(wmFontData)); });
  return *font;
}

WmMask wmMask(std::string_view text) { return wmMask(wmFont(), text); }

WmMask wmMask(const WmFont& font, std::string_view text) {
  std::vector<const WmGlyph*> glyphs;
  const WmGlyph* fallback = nullptr;
  if (auto it = font.g.find(U'?'); it != font.g.end()) fallback = &it->second;
  int width = 0;
  for (char32_t c : codePoints(text)) {
    auto it = font.g.find(c);
    const WmGlyph* g = it != font.g.end() ? &it->second : fallback;
    glyphs.push_back(g);
    // The drawing loop below must advance by the same amounts, or the glyphs would not fit the
    // width added up here.
    width += g ? g->adv : font.h / 3;
  }
  WmMask m;
  m.w = std::max(1, width);
  m.h = font.h;
  m.a.assign(size_t(m.w) * size_t(m.h), 0);
  int pen = 0;
  for (const WmGlyph* g : glyphs) {
    if (!g) {
      pen += font.h / 3;
      continue;
    }
    for (int k = 0; k < m.h; k++)
      for (int l = 0; l < g->w; l++) {
        int x = pen + g->left + l;
        // A glyph may reach left of the pen or beyond its advance; what falls outside the mask is
        // cut off.
        if (x < 0 || x >= m.w) continue;
        uint8_t& d = m.a[size_t(k) * size_t(m.w) + size_t(x)];
        // Where neighbouring glyphs overlap, the stronger coverage stays.
        d = std::max(d, g->a[size_t(k) * size_t(g->w) + size_t(l)]);
      }
    pen += g->adv;
  }
  return m;
}

double sampleMask(const WmMask& m, double x, double y) {
  // Four neighbours are read, so positions from the last column or row onwards count as outside.
  if (x < 0 || y < 0 || x >= m.w - 1 || y >= m.h - 1) return 0;
  int x0 = int(x), y0 = int(y);
  double fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) { return m.a[size_t(yy) * size_t(m.w) + size_t(xx)] / 255.0; };
  double c00 = at(x0, y0), c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
  return ((1 - fx) * c00 + fx * c10) * (1 - fy) + fy * ((1 - fx) * c01 + fx * c11);
}

Picture watermark(const Picture& pic, std::string_view text) {
  if (!pic || text.empty() || !checkSize(pic->width, pic->height).ok()) return pic;
  Picture rgba = toRGBA(pic);
  // The blending writes in place, so a raster that is still the caller's own is cloned first.
  ImagePtr out = rgba == pic ? cloneImage(*rgba) : std::const_pointer_cast<Image>(rgba);
  WmMask m = wmMask(text);
  const int W = out->width, H = out->height;
  const double L = std::max(W, H);
  const double h = m.h;

  // Diagonal rows at 30°, every other row moved on by half a tile.
  const double s = std::max(12.0, L / 30), f = h / s, p = std::max(1.0, s / 18);
  const double g = m.w / f, T = 2.5 * s + g, R = 3.2 * s;
  const double co = std::cos(std::numbers::pi / 6), si = std::sin(std::numbers::pi / 6);
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      uint8_t* row = out->row(y);
      for (int x = 0; x < W; x++) {
        // Turns the pixel into the text's own axes: u runs along a row of text, v across the rows.
        double u = x * co + y * si, v = y * co - x * si;
        double band = std::floor(v / R);
        // v can be negative, and fmod then gives -1 for an odd band, hence the test against 0 and
        // not 1.
        if (std::fmod(band, 2) != 0) u += T / 2;
        double t = u - std::floor(u / T) * T, q = v - band * R;
        // Past the text and its shadow the tile is blank, which spares the sampling.
        if (t >= 2 * p + g || q >= 2 * p + s) continue;
        double shadow = 0.22 * sampleMask(m, (t - p) * f, (q - p) * f);
        double text = 0.3 * sampleMask(m, t * f, q * f);
        mark(row + 4 * x, shadow, text);
      }
    }
  });

  // The corner mark, with a shadow 1.5 pixels down and to the right.
  const double s2 = std::max(12.0, L / 42), f2 = h / s2, g2 = m.w / f2;
  // A text wider than the picture starts at column 0 and is cut off at the right.
  const double cx0 = std::max(0.0, W - g2 - 0.8 * s2), cy0 = H - 1.6 * s2;
  for (int y = int(std::max(0.0, cy0)); y < H && y < cy0 + s2 + 2; y++) {
    uint8_t* row = out->row(y);
    // The two extra pixels hold the shadow, which reaches 1.5 beyond the text.
    for (int x = int(cx0); x < W && x < cx0 + g2 + 2; x++) {
      double mx = (x - cx0) * f2, my = (y - cy0) * f2;
      double shadow = 0.55 * sampleMask(m, mx - 1.5 * f2, my - 1.5 * f2);
      double text = 0.8 * sampleMask(m, mx, my);
      mark(row + 4 * x, shadow, text);
    }
  }
  return out;
}

}  // namespace brindlex

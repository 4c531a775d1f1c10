#include "core/media/qr.h"

#include <qrencode.h>
#include <re2/re2.h>
#include <zbar.h>

using namespace zbar;  // the C interface lives in this namespace in C++

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "core/media/picture_decode.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

using QRPtr = std::unique_ptr<QRcode, void (*)(QRcode*)>;

QRPtr encode(std::string_view text, int version, QRecLevel level) {
  // The encoder chooses its own segments for a C string; a text holding a
  // NUL byte can only go as one 8-bit segment.
  QRcode* c = text.find('\0') == std::string_view::npos
                  ? QRcode_encodeString(std::string(text).c_str(), version, level, QR_MODE_8, 1)
                  : QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), version,
                                      level);
  return QRPtr(c, QRcode_free);
}

// The dark modules as closed outlines: every module edge between dark and
// light, turning clockwise around the dark side, chained into loops. Holes
// come out turning the other way, so the nonzero fill leaves them light.
std::string outlines(const QRcode& c, int scale, int margin) {
  const int n = c.width;
  auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && (c.data[y * n + x] & 1); };
  // Edges keyed by their start vertex (y * (n + 1) + x), each as its end vertex.
  std::multimap<int, int> edges;
  auto vid = [&](int x, int y) { return y * (n + 1) + x; };
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      if (!dark(x, y)) continue;
      if (!dark(x, y - 1)) edges.emplace(vid(x, y), vid(x + 1, y));
      if (!dark(x + 1, y)) edges.emplace(vid(x + 1, y), vid(x + 1, y + 1));
      if (!dark(x, y + 1)) edges.emplace(vid(x + 1, y + 1), vid(x, y + 1));
      if (!dark(x - 1, y)) edges.emplace(vid(x, y + 1), vid(x, y));
    }
  std::string d;
  auto px = [&](int v) { return (v + margin) * scale; };
  while (!edges.empty()) {
    auto it = edges.begin();
    int start = it->first, at = it->first, next = it->second;
    edges.erase(it);
    d += "M" + std::to_string(px(start % (n + 1))) + " " + std::to_string(px(start / (n + 1)));
    int dirX = 0, dirY = 0, run = 0;
    auto flush = [&] {
      if (run == 0) return;
      d += dirX ? "h" + std::to_string(dirX * run * scale) : "v" + std::to_string(dirY * run * scale);
      run = 0;
    };
    while (true) {
      int dx = next % (n + 1) - at % (n + 1), dy = next / (n + 1) - at / (n + 1);
      if (dx != dirX || dy != dirY) {
        flush();
        dirX = dx;
        dirY = dy;
      }
      run++;
      at = next;
      if (at == start) break;
      auto range = edges.equal_range(at);
      if (range.first == range.second) break;  // cannot happen: every vertex balances
      next = range.first->second;
      edges.erase(range.first);
    }
    // The last run ends where the loop began; "z" draws it.
    run = 0;
    d += "z";
  }
  return d;
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int testQRDecodes() { return testPictureDecodes(); }
void testQRReset() { testPictureDecodesReset(); }
#endif

Result<std::string> qrSVG(std::string_view text, int scale) {
  if (text.empty() || text.size() > kQRMaxText) return Error("text: 1 to 1000 characters");
  if (scale > 40) scale = 40;
  if (scale < 2) scale = 1;
  QRPtr code = encode(text, 0, QR_ECLEVEL_M);
  if (!code) return Error("qr: the text does not fit in a QR code");
  // The highest level that keeps the symbol the size level M needs.
  const int version = code->version;
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
    QRPtr higher = encode(text, version, level);
    if (higher && higher->version == version) {
      code = std::move(higher);
      break;
    }
  }
  const int size = (code->width + 8) * scale;
  std::string s = std::to_string(size);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s +
                    "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s + "\">\n<rect width=\"" + s +
                    "\" height=\"" + s + "\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"" + outlines(*code, scale, 4) +
                    "\"/>\n</svg>";
  return svg;
}

Result<std::string> qrRead(std::string_view picture) {
  if (picture.size() > kQRMaxPicture) picture = picture.substr(0, kQRMaxPicture);
  auto pic = decodeBySignature(picture);
  if (!pic) return pic.error();
  const Image& p = **pic;
  std::vector<uint8_t> grey(size_t(p.width) * size_t(p.height));
  std::vector<uint8_t> row(size_t(p.width) * 4);
  for (int y = 0; y < p.height; y++) {
    rowToRGBA(p, y, row.data());
    uint8_t* g = grey.data() + size_t(y) * size_t(p.width);
    for (int x = 0; x < p.width; x++) {
      const uint8_t* c = row.data() + 4 * x;
      // Over white, as a transparent picture is seen.
      int a = 255 - c[3];
      g[x] = uint8_t(((c[0] + a) * 299 + (c[1] + a) * 587 + (c[2] + a) * 114 + 500) / 1000);
    }
  }
  std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(zbar_image_scanner_create(),
                                                                                  zbar_image_scanner_destroy);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> img(zbar_image_create(), zbar_image_destroy);
  zbar_image_set_format(img.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img.get(), unsigned(p.width), unsigned(p.height));
  zbar_image_set_data(img.get(), grey.data(), grey.size(), nullptr);
  if (zbar_scan_image(scanner.get(), img.get()) <= 0) return Error("no QR code found");
  const zbar_symbol_t* sym = zbar_image_first_symbol(img.get());
  if (!sym) return Error("no QR code found");
  return std::string(zbar_symbol_get_data(sym), zbar_symbol_get_data_length(sym));
}

std::string codeIn(std::string_view text) {
  std::string t(trimSpace(text));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  static const RE2 whole("([2-9A-Z]{4})-?([2-9A-Z]{4})");
  static const RE2 inside("\\b([2-9A-Z]{4})-([2-9A-Z]{4})\\b");
  std::string a, b;
  if (RE2::FullMatch(t, whole, &a, &b) || RE2::PartialMatch(t, inside, &a, &b)) return a + "-" + b;
  return "";
}

}  // namespace brindlex

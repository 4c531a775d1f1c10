// Screen pictures on X11: every RandR monitor of each screen in turn, taken
// from its screen's root window with XGetImage.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

// Ours first: Xlib's macros would rewrite their names.
#include "core/platform/desktop.h"
#include "core/platform/x11_display.h"

// Xlib's Status, which x11_display.h takes back for our own.
#define Status int
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace brindlex {

namespace {

struct monitorRect {
  int screen, x, y, w, h;
};

// One grab at a time in the process: opening and closing displays on several
// threads at once has corrupted Xlib's heap, and the grabs are serial work
// for the server anyway.
std::mutex grabMu;

struct displayCloser {
  void operator()(Display* d) const { x11::close(d); }
};
using displayPtr = std::unique_ptr<Display, displayCloser>;

// Each screen's active monitors, clipped to the screen; a screen that
// reports none (no RandR) counts as one monitor.
std::vector<monitorRect> monitorsOf(Display* d) {
  std::vector<monitorRect> out;
  int ev = 0, err = 0;
  bool randr = XRRQueryExtension(d, &ev, &err);
  for (int s = 0; s < ScreenCount(d); s++) {
    int sw = DisplayWidth(d, s), sh = DisplayHeight(d, s);
    size_t before = out.size();
    if (randr) {
      x11::errorTrap trap;
      int n = 0;
      XRRMonitorInfo* m = XRRGetMonitors(d, RootWindow(d, s), True, &n);
      for (int i = 0; m && i < n; i++) {
        int x0 = std::max(0, m[i].x), y0 = std::max(0, m[i].y);
        int x1 = std::min(sw, m[i].x + m[i].width), y1 = std::min(sh, m[i].y + m[i].height);
        if (x1 > x0 && y1 > y0) out.push_back({s, x0, y0, x1 - x0, y1 - y0});
      }
      if (m) XRRFreeMonitors(m);
    }
    if (out.size() == before && sw > 0 && sh > 0) out.push_back({s, 0, 0, sw, sh});
  }
  return out;
}

// Where a mask's bits sit and how many there are.
struct channel {
  int shift = 0, bits = 0;
  explicit channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) mask >>= 1, shift++;
    while (mask & 1) mask >>= 1, bits++;
  }
  uint8_t of(unsigned long px) const {
    if (bits == 0) return 0;
    unsigned long v = (px >> shift) & ((1ul << bits) - 1);
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    return uint8_t(v * 255 / ((1ul << bits) - 1));
  }
};

Result<screenGrab> grab(Display* d, const monitorRect& m) {
  x11::errorTrap trap;
  XImage* img = XGetImage(d, RootWindow(d, m.screen), m.x, m.y, unsigned(m.w), unsigned(m.h), AllPlanes, ZPixmap);
  XSync(d, False);
  if (!img || trap.code() != 0) {
    if (img) XDestroyImage(img);
    return Error(kScreenCaptureFailed);
  }
  screenGrab g;
  g.minX = m.x;
  g.minY = m.y;
  g.width = m.w;
  g.height = m.h;
  g.rgba.resize(size_t(m.w) * size_t(m.h) * 4);
  Visual* v = DefaultVisual(d, m.screen);
  unsigned long rm = img->red_mask ? img->red_mask : v->red_mask;
  unsigned long gm = img->green_mask ? img->green_mask : v->green_mask;
  unsigned long bm = img->blue_mask ? img->blue_mask : v->blue_mask;
  channel r(rm), gr(gm), b(bm);
  bool little = img->byte_order == LSBFirst;
  for (int y = 0; y < m.h; y++) {
    uint8_t* o = g.rgba.data() + size_t(y) * size_t(m.w) * 4;
    const uint8_t* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
    if (img->bits_per_pixel == 32 && little && r.bits == 8 && gr.bits == 8 && b.bits == 8) {
      // The common depth-24 layout, read without a call per pixel.
      for (int x = 0; x < m.w; x++, o += 4) {
        uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        o[0] = uint8_t(px >> r.shift), o[1] = uint8_t(px >> gr.shift), o[2] = uint8_t(px >> b.shift), o[3] = 255;
      }
      continue;
    }
    for (int x = 0; x < m.w; x++, o += 4) {
      unsigned long px = XGetPixel(img, x, y);
      o[0] = r.of(px), o[1] = gr.of(px), o[2] = b.of(px), o[3] = 255;
    }
  }
  XDestroyImage(img);
  return g;
}

}  // namespace

int activeDisplays() {
  std::lock_guard l(grabMu);
  displayPtr d(x11::open());
  if (!d) return 0;
  return int(monitorsOf(d.get()).size());
}

Result<screenGrab> captureDisplay(int i) {
  std::lock_guard l(grabMu);
  displayPtr d(x11::open());
  if (!d) return Error(kNoDisplayToCapture);
  auto mons = monitorsOf(d.get());
  if (i < 0 || size_t(i) >= mons.size()) return Error(kScreenCaptureFailed);
  return grab(d.get(), mons[size_t(i)]);
}

Result<std::vector<screenGrab>> captureDisplays() {
  std::lock_guard l(grabMu);
  displayPtr d(x11::open());
  if (!d) return Error(kNoDisplayToCapture);
  auto mons = monitorsOf(d.get());
  if (mons.empty()) return Error(kNoDisplayToCapture);
  std::vector<screenGrab> out;
  for (size_t i = 0; i < mons.size(); i++) {
    auto g = grab(d.get(), mons[i]);
    if (!g) {
      // A later display that fails ends the list; the first is the answer.
      if (i == 0) return g.error();
      break;
    }
    out.push_back(std::move(*g));
  }
  return out;
}

}  // namespace brindlex

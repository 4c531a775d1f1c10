/*
 * Takes screenshots, writes them as PNG files with descriptive text, and keeps the capture
 * settings. A full capture runs straight from grabDisplays through encodePNG to saveShot, one file
 * for each display. An area capture stops half way: captureArea parks the pixels and their PNG in
 * pendingShots() under a random id, and cropPending later takes that entry out, cuts the rectangle
 * and saves it. server::shoot drives both paths and tells the open windows. The pending set has
 * its own mutex, and another makes full captures wait for each other.
 */
#include "core/app/capture.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "core/app/server.h"
#include "core/frame/tools_mode.h"
#include "core/frame/version.h"
#include "core/media/unicase.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {
std::string capturePath() { return joinPath(dataDir(), "capture.json"); }
}  // namespace

std::string defaultScreenshotDir() { return joinPath(homeDir(), "Pictures", "Screenshots"); }

// Starts from the defaults and overwrites only what the file holds in the right type, so a missing
// or unreadable file simply gives the defaults.
captureSettings loadCaptureSettings() {
  captureSettings s;
  s.dir = defaultScreenshotDir();
  if (auto text = readFile(capturePath())) {
    if (auto j = jsonDecode(*text); j && j->is_object()) {
      // Each member on its own: a wrong one leaves the others read.
      if (const Json* v = jsonField(*j, "dir"); v && v->is_string()) s.dir = v->get<std::string>();
      if (const Json* v = jsonField(*j, "focusKey"); v && v->is_boolean()) s.focusKey = v->get<bool>();
      if (const Json* v = jsonField(*j, "captureKey"); v && v->is_boolean()) s.captureKey = v->get<bool>();
    }
  }
  // An empty folder in the file also means the default; without this, shots would get a path
  // relative to wherever the program runs.
  if (s.dir.empty()) s.dir = defaultScreenshotDir();
  return s;
}

Status saveCaptureSettings(const captureSettings& s) {
  Json j = Json::object();
  j["dir"] = s.dir;
  j["focusKey"] = s.focusKey;
  j["captureKey"] = s.captureKey;
  // The folder and file modes let only the owner read the settings.
  if (auto st = makeDirs(dataDir(), 0700); !st) return st;
  // Through a temporary file: a torn write would reset the settings.
  return writeAtomic(capturePath(), jsonEncode(j, {2, false, true}), 0600);
}

namespace {

constexpr auto kPendingLife = std::chrono::seconds(600);
// A limit in bytes, not characters: 40 Latin letters fit, but only 20 Cyrillic ones.
constexpr int kAppNameBytes = 40;

// localtime_r fills the caller's own struct, so captures on different threads do not share
// localtime's static one.
std::tm localTm(captureClock::time_point t) {
  std::time_t tt = captureClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Writes the highest byte first, as PNG wants its numbers: 11 becomes 00 00 00 0B.
void put32(std::string& out, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

bool useTools() { return toolsMode() != "builtin"; }

}  // namespace

std::string shotName(captureClock::time_point t, std::string_view app, int n) {
  std::tm tm = localTm(t);
  std::string name = fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Slashes are among the removed characters, so an application's name cannot lead into another
  // folder: "a/b: c" becomes "ab c".
  static const RE2 removed(R"([^\p{L}\p{N} ._-]+)");
  std::string clean(app);
  RE2::GlobalReplace(&clean, removed, "");
  std::string_view kept = trimSpace(clean);
  // Whole characters only: a split one would make a name no list shows.
  if (!kept.empty()) name += " " + std::string(cutWholeChars(kept, kAppNameBytes));
  if (n > 0) name += " (" + std::to_string(n + 1) + ")";
  return name + ".png";
}

// Puts text chunks right behind the header chunk, which PNG requires to come first. 33 bytes are
// the 8-byte signature plus the 25 bytes of IHDR (length 4, type 4, data 13, checksum 4). Anything
// shorter or without the PNG mark is returned unchanged.
std::string pngText(std::string_view png, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (png.size() < 33 || png.substr(1, 3) != "PNG") return std::string(png);
  std::string out(png.substr(0, 33));
  for (auto& [key, text] : pairs) {
    if (text.empty()) continue;
    std::string chunk = "tEXt" + key + std::string(1, '\0') + text;
    // The length counts the data without the 4-byte type, while the checksum below covers both.
    // Title with "Files" makes a 15-byte chunk, so the length written is 11.
    put32(out, uint32_t(chunk.size() - 4));
    out += chunk;
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
  }
  out.append(png.substr(33));
  return out;
}

// The English names are spelled out here because strftime would use the current locale's.
std::string rfc1123Z(captureClock::time_point t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = localTm(t);
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before this, so hours and minutes come out positive: an offset of -12600
  // seconds is -210 minutes and prints as -0330.
  off = std::labs(off);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
}

// The size check guards the copy loop below, which reads width × height × 4 bytes without looking
// again.
Result<std::string> encodePNG(const screenGrab& img, const std::string& title, captureClock::time_point t) {
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != size_t(img.width) * size_t(img.height) * 4)
    return Error("PNG encoding failed: no picture");
  // Screens are opaque: RGB is a quarter smaller and as fast to write.
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(size_t(img.width) * size_t(img.height) * 3);
  } catch (const std::bad_alloc&) {
    return errorf("not enough memory for a {}×{} picture", img.width, img.height);
  }
  const uint8_t* s = img.rgba.data();
  uint8_t* o = rgb.data();
  for (size_t i = 0, n = size_t(img.width) * size_t(img.height); i < n; i++, s += 4, o += 3)
    o[0] = s[0], o[1] = s[1], o[2] = s[2];
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return Error("PNG encoding failed: out of memory");
  // Frees the encoder on every return below, the error ones included.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> guard(ctx, spng_ctx_free);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  // Choosing a filter per row costs more than it saves on screens, whose
  // flat areas deflate well as they are.
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(img.width);
  ihdr.height = uint32_t(img.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx, &ihdr)) return errorf("PNG encoding failed: {}", spng_strerror(rc));
  if (int rc = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return errorf("PNG encoding failed: {}", spng_strerror(rc));
  size_t len = 0;
  int err = 0;
  // In buffer mode the finished PNG belongs to the caller, not to the context, so it is copied and
  // then freed by hand.
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  if (!buf) return errorf("PNG encoding failed: {}", spng_strerror(err));
  std::string png(static_cast<const char*>(buf), len);
  std::free(buf);
  return pngText(png, {{"Title", title}, {"Software", "Brindlex " + versionText()}, {"Creation Time", rfc1123Z(t)}});
}

// Writes the PNG under the first free name and returns the path. The settings are read for each
// shot, so a changed folder counts from the next one.
Result<std::string> saveShot(std::string_view png, const std::string& app, captureClock::time_point t, int n) {
  captureSettings cs = loadCaptureSettings();
  if (auto st = makeDirs(cs.dir, 0755); !st) return st.error();
  std::string name = shotName(t, app, n);
  std::string stem = name.substr(0, name.size() - 4);
  // The name is taken by creating it: two shots in one second never share a
  // file, and a link planted under the name is not followed.
  for (int k = 1; k < 100000; k++) {
    // The plain name is tried first, then "-2", "-3" and so on before the extension.
    std::string path = joinPath(cs.dir, k == 1 ? name : stem + "-" + std::to_string(k) + ".png");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name moves on to the next number; an error such as a missing permission would
      // repeat for each name, so it ends the search.
      if (errno == EEXIST || errno == ELOOP) continue;
      return errorf("open {}: {}", path, std::strerror(errno));
    }
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped and
    // repeats an interrupted call.
    while (done < png.size()) {
      ssize_t w = ::write(fd, png.data() + done, png.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as an I/O error.
        int e = w < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return errorf("write {}: {}", path, std::strerror(e));
      }
      done += size_t(w);
    }
    // Some file systems report a failed write only at close. The file is then removed, so no
    // damaged picture stays under a good name.
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return errorf("close {}: {}", path, std::strerror(e));
    }
    return path;
  }
  return errorf("no free name for {} in {}", name, cs.dir);
}

// Turns both an exception and an empty list into errors, so on success callers may use the first
// picture without asking.
Result<std::vector<screenGrab>> grabDisplays() {
  try {
    auto all = captureDisplays();
    if (!all) return all.error();
    if (all->empty()) return Error(kNoDisplayToCapture);
    return all;
  } catch (const std::exception&) {
    return Error(kScreenCaptureFailed);
  }
}

Result<std::vector<std::string>> captureFull() {
  static std::mutex fullMu;  // full captures run one at a time
  std::lock_guard l(fullMu);
  // The application and the time are taken once, before the grab, so the files of all displays
  // share one name apart from the number.
  std::string app = frontApp(useTools());
  auto t = captureClock::now();
  auto pics = grabDisplays();
  if (!pics) return pics.error();
  std::vector<std::string> paths;
  for (size_t i = 0; i < pics->size(); i++) {
    auto png = encodePNG((*pics)[i], app, t);
    if (!png) return png.error();
    auto path = saveShot(*png, app, t, pics->size() == 1 ? 0 : int(i));
    if (!path) return path.error();
    paths.push_back(*path);
  }
  return paths;
}

// Keeps only the first display and returns its id and size; nothing is written to disk until
// cropPending.
Result<areaShot> captureArea() {
  std::string app = frontApp(useTools());
  auto t = captureClock::now();
  auto pics = grabDisplays();
  if (!pics) return pics.error();
  screenGrab first = std::move(pics->front());
  // Releases the other displays' pixels before the encoder asks for more memory.
  pics->clear();
  auto png = encodePNG(first, app, t);
  if (!png) return png.error();
  // The size is copied out here because the next line moves the picture into the pending set.
  areaShot out{hexEncode(randomBytes(8)), first.width, first.height};
  pendingShots().put(out.id, pendingShot{std::move(*png), std::move(first), app, t, {}}, captureClock::now());
  return out;
}

// rect is left, top, width and height as fractions of the picture; missing values count as 0. The
// shot is taken out of the set first, so an id works once, and a rectangle refused below uses it
// up too.
Result<std::string> cropPending(const std::string& id, const std::vector<double>& rect) {
  pendingShot p;
  if (!pendingShots().take(id, &p)) return Error("that screenshot is gone: take it again");
  double r[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < rect.size(); i++) r[i] = rect[i];
  // Fractions outside 0..1 mark nothing more than the picture's edge; clamped
  // first, the pixel numbers cannot overflow.
  auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  const screenGrab& img = p.img;
  int W = img.width, H = img.height;
  // With a width of 1920, left 0.25 and width 0.5 give columns 480 to 1440, shifted by the
  // display's own origin.
  int x0 = img.minX + int(unit(r[0]) * W), x1 = img.minX + int(unit(r[0] + r[2]) * W);
  int y0 = img.minY + int(unit(r[1]) * H), y1 = img.minY + int(unit(r[1] + r[3]) * H);
  // A negative width or height, as from a drag to the left or upwards, puts the corners the wrong
  // way round.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, img.minX), y0 = std::max(y0, img.minY);
  x1 = std::min(x1, img.minX + W), y1 = std::min(y1, img.minY + H);
  if (x1 - x0 < 4 || y1 - y0 < 4) return Error("mark a bigger area");
  if (img.rgba.size() != size_t(W) * size_t(H) * 4) return Error("can't crop");
  screenGrab sub;
  sub.minX = x0, sub.minY = y0, sub.width = x1 - x0, sub.height = y1 - y0;
  sub.rgba.resize(size_t(sub.width) * size_t(sub.height) * 4);
  for (int y = 0; y < sub.height; y++) {
    // Takes the display's origin off again to index the buffer: with minX 1920, x0 = 2400 is
    // column 480. Rows are copied one by one because the source rows are longer than the cut ones.
    const uint8_t* from = img.rgba.data() + (size_t(y0 - img.minY + y) * size_t(W) + size_t(x0 - img.minX)) * 4;
    std::memcpy(sub.rgba.data() + size_t(y) * size_t(sub.width) * 4, from, size_t(sub.width) * 4);
  }
  auto png = encodePNG(sub, p.app, p.t);
  if (!png) return png.error();
  return saveShot(*png, p.app, p.t, 0);
}

std::vector<std::string> baseNames(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (auto& p : paths) out.push_back(baseName(p));
  return out;
}

// Age is checked only here: png and take hand out an old shot as long as no later put has dropped
// it.
void pendingSet::put(const std::string& id, pendingShot shot, captureClock::time_point now) {
  shot.made = now;
  std::lock_guard l(mu_);
  for (auto it = items_.begin(); it != items_.end();) {
    it = now - it->second.shot.made > kPendingLife ? items_.erase(it) : std::next(it);
  }
  // Each entry holds a screen twice over: the oldest go first.
  while (items_.size() >= kMaxPending) {
    // The sequence number decides, not the time, so a changed system clock cannot alter which
    // entry is oldest. Stopping below the limit leaves room for the new one.
    auto oldest = std::min_element(items_.begin(), items_.end(),
                                   [](auto& a, auto& b) { return a.second.seq < b.second.seq; });
    items_.erase(oldest);
  }
  items_[id] = entry{std::move(shot), next_++};
}

// Copies the bytes while the lock is held, since another thread may erase the entry right
// afterwards.
bool pendingSet::png(const std::string& id, std::string* out) {
  std::lock_guard l(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return false;
  *out = it->second.shot.png;
  return true;
}

// Moves the shot out and erases it in one locked step, so of two callers with the same id only one
// gets it, and the slow cropping runs without the lock.
bool pendingSet::take(const std::string& id, pendingShot* out) {
  std::lock_guard l(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return false;
  *out = std::move(it->second.shot);
  items_.erase(it);
  return true;
}

size_t pendingSet::size() {
  std::lock_guard l(mu_);
  return items_.size();
}

pendingSet& pendingShots() {
  // Never deleted, so threads still running while the process exits can go on using it.
  static pendingSet* s = new pendingSet;
  return *s;
}

// Takes a shot and builds the reply. With a window open, an area shot returns "select" and no
// files; with none, it is saved whole and returns one file and a null "select". A full capture
// returns its files only.
Result<Json> server::shoot(bool area) {
  Json reply = Json::object();
  Json select = nullptr;
  std::vector<std::string> files;
  if (area) {
    auto shot = captureArea();
    if (!shot) {
      logf("screenshot: {}", shot.error().message());
      return shot.error();
    }
    select = Json{{"id", shot->id}, {"w", shot->w}, {"h", shot->h}};
    if (hub.count() > 0) {
      focusWindows();
    } else {
      // Nobody can mark an area: the whole picture is the shot.
      auto path = cropPending(shot->id, {0, 0, 1, 1});
      if (!path) {
        logf("screenshot: {}", path.error().message());
        return path.error();
      }
      files.push_back(baseName(*path));
      // The shot has been used up by the crop, so its id must not be offered for marking.
      select = nullptr;
    }
  } else {
    auto paths = captureFull();
    if (!paths) {
      logf("screenshot: {}", paths.error().message());
      return paths.error();
    }
    files = baseNames(*paths);
  }
  std::string dir = loadCaptureSettings().dir;
  reply["files"] = files;
  reply["dir"] = dir;
  // The reply carries "select" only for an area shot, while the broadcast below has it in both
  // cases, null when there is nothing to mark.
  if (area) reply["select"] = select;
  if (!files.empty() || !select.is_null())
    broadcastAll(Json{{"kind", "capture"}, {"files", files}, {"dir", dir}, {"select", select}});
  return reply;
}

}  // namespace brindlex

// Screen capture: the screenshot settings (capture.json) and the shots.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/desktop.h"
#include "internal/base/error.h"

namespace brindlex {

struct captureSettings {
  std::string dir;
  bool focusKey = true;
  bool captureKey = true;
};

// ~/Pictures/Screenshots.
std::string defaultScreenshotDir();
// The defaults overlaid with what capture.json holds (an unreadable file
// counts as none); an empty folder is the default folder.
captureSettings loadCaptureSettings();
// Writes capture.json whole (0600, the settings folder 0700).
Status saveCaptureSettings(const captureSettings& s);

using captureClock = std::chrono::system_clock;

// "2024-05-01 14.03.22 App (2).png": the time in its own zone, the
// application name cleaned and cut to 40 bytes, " (n+1)" when n > 0.
std::string shotName(captureClock::time_point t, std::string_view app, int n);
// png with a tEXt chunk per pair of non-empty text inserted after IHDR.
std::string pngText(std::string_view png, const std::vector<std::pair<std::string, std::string>>& pairs);
// "Mon, 02 Jan 2006 15:04:05 -0700" in the time's own zone.
std::string rfc1123Z(captureClock::time_point t);
// PNG at the fastest level with Title, Software and Creation Time.
Result<std::string> encodePNG(const screenGrab& img, const std::string& title, captureClock::time_point t);
// Saves png into the screenshots folder under a name nobody has; the full path.
Result<std::string> saveShot(std::string_view png, const std::string& app, captureClock::time_point t, int n);
// One picture per display; the first display's failure is the answer.
Result<std::vector<screenGrab>> grabDisplays();
// The full paths of the files saved, one per display.
Result<std::vector<std::string>> captureFull();

struct areaShot {
  std::string id;
  int w = 0, h = 0;
};
// The first display kept aside for the user to mark an area; nothing saved.
Result<areaShot> captureArea();
// Saves the part x, y, w, h (fractions of the picture; missing ones are 0)
// of a pending shot, which leaves the set; the full path.
Result<std::string> cropPending(const std::string& id, const std::vector<double>& rect);
std::vector<std::string> baseNames(const std::vector<std::string>& paths);

struct pendingShot {
  std::string png;
  screenGrab img;
  std::string app;
  captureClock::time_point t;
  captureClock::time_point made;
};

// Area shots waiting for their crop. At most kMaxPending stay: a new one
// drops those over 10 minutes old, then the oldest.
class pendingSet {
 public:
  static constexpr size_t kMaxPending = 8;
  void put(const std::string& id, pendingShot shot, captureClock::time_point now);
  // The PNG of an entry, which stays.
  bool png(const std::string& id, std::string* out);
  // Takes the entry out.
  bool take(const std::string& id, pendingShot* out);
  size_t size();

 private:
  struct entry {
    pendingShot shot;
    uint64_t seq;
  };
  std::mutex mu_;
  std::unordered_map<std::string, entry> items_;
  uint64_t next_ = 0;
};
// The process's pending set.
pendingSet& pendingShots();

}  // namespace brindlex

/*
 * Describes the outside programs that Brindlex can use and finds out which of them are present.
 * knownTools holds the fixed table, depsHere picks the entries offered on this system and passes a
 * copy of each through depFound, which fills in the path and, for FFmpeg, the version. depJSON
 * turns one entry into JSON. The results aren't cached, so each depsHere call searches again and
 * runs an installed ffmpeg again.
 */
#include "core/frame/deps.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/frame/addresses.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"

namespace brindlex {

namespace {

// An empty OS list means every system, as for ffmpeg.
bool offeredHere(const dep& d) {
  return d.OS.empty() || std::find(d.OS.begin(), d.OS.end(), kThisOS) != d.OS.end();
}

// /proc/self/exe is a Linux link to the running program. Where it doesn't exist, as on macOS,
// readlink fails and the empty result makes depFound skip the search beside the program. readlink
// adds no closing zero, so the string is built from the returned length.
std::string ownFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return dirName(std::string(buf, size_t(n)));
}

}  // namespace

// The order here is the order of depsHere's list, and the order of names within Bins is the order
// of preference. Path and Version stay empty in the table, because depFound works on copies.
const std::vector<dep>& knownTools() {
  static const std::vector<dep> tools = {
      {"ffmpeg", "FFmpeg",
       "Export ▸ video: the HEVC encoder (hardware: VideoToolbox, NVENC, Quick Sync, AMF; or x265); first frames "
       "of videos; HEIC photos where nothing better is installed",
       "video is encoded by Brindlex's own HEVC encoder (slower, larger files), HEIC photos by its own decoder, "
       "and video previews come from Quick Look on macOS, else there are none",
       {}, {"ffmpeg"}, kFFmpegURL,
       {{"darwin", "brew install ffmpeg"},
        {"linux", "sudo apt install ffmpeg (Debian, Ubuntu) · sudo dnf install ffmpeg-free (Fedora)"},
        {"windows", "winget install Gyan.FFmpeg (or another FFmpeg build), with ffmpeg.exe on the PATH"}},
       "LGPL/GPL", "", ""},
      {"heif", "libheif (heif-convert)", "HEIC / HEIF photos (iPhone, Nikon, Canon, Fujifilm HEIF): decoding",
       "Brindlex's own HEIC decoder", {"linux", "windows"}, {"heif-convert", "heif-dec"}, kLibheifURL,
       {{"linux", "sudo apt install libheif-examples (Debian, Ubuntu) · sudo dnf install libheif-tools (Fedora)"},
        {"windows", "vcpkg install libheif, or MSYS2: pacman -S mingw-w64-x86_64-libheif"}},
       "LGPL-3.0", "", ""},
      {"sips", "sips (part of macOS)", "HEIC / HEIF photos: macOS's own decoder (fast)", "Brindlex's own HEIC decoder",
       {"darwin"}, {"sips"}, kSipsURL, {{"darwin", "always present"}}, "part of macOS", "", ""},
      {"qlmanage", "Quick Look (part of macOS)", "first frames of videos when FFmpeg isn't installed",
       "videos show a placeholder", {"darwin"}, {"qlmanage"}, kQuickLookURL, {{"darwin", "always present"}},
       "part of macOS", "", ""},
      {"screencapture", "screencapture (part of macOS)", "Shift+Ctrl+Cmd+C: the crosshair for capturing an area",
       "the whole screen is captured and the area is marked in Brindlex's window", {"darwin"}, {"screencapture"},
       kScreencaptureURL, {{"darwin", "always present"}}, "part of macOS", "", ""},
      {"areashot", "maim, scrot, gnome-screenshot or spectacle",
       "capturing an area of the screen (X11, Wayland via gnome-screenshot or spectacle)",
       "the whole screen is captured and the area is marked in Brindlex's window", {"linux"},
       {"maim", "scrot", "gnome-screenshot", "spectacle"}, kAreashotURL, {{"linux", "sudo apt install maim (or scrot)"}},
       "GPL", "", ""},
      {"xprop", "xprop", "the name of the app in front, in screenshot names (X11)", "screenshots are named without the app",
       {"linux"}, {"xprop"}, kXpropURL, {{"linux", "sudo apt install x11-utils"}}, "MIT", "", ""},
      {"fuse", "FUSE (fusermount3) / macFUSE", "-views: mounting the views (by date, tag, rating…) as a folder",
       "the same views over WebDAV (Settings ▸ Views ▸ WebDAV), which Finder, Explorer and file managers open",
       {"linux", "darwin"}, {"fusermount3", "fusermount", "mount_macfuse"}, kFuseURL,
       {{"darwin", "brew install --cask macfuse (then allow its system extension)"}, {"linux", "sudo apt install fuse3"}},
       "BSD / LGPL", "", ""},
      {"winfsp", "WinFsp + brindlex-winfsp", "-views on Windows: the views as a drive", "the same views over WebDAV",
       {"windows"}, {"brindlex-winfsp"}, kWinFspURL,
       {{"windows", "winget install WinFsp.WinFsp, and put brindlex-winfsp.exe beside brindlex.exe"}},
       "GPL-3.0 with FLOSS exception (WinFsp); brindlex-winfsp is open source (tools/brindlex-winfsp)", "", ""},
  };
  return tools;
}

std::string ffmpegVersion(const std::string& output) {
  std::string line(trimSpace(output.substr(0, output.find('\n'))));
  if (line.rfind("ffmpeg version ", 0) == 0) line = line.substr(15);
  if (size_t c = line.find(" Copyright"); c != std::string::npos && c > 0) line = line.substr(0, c);
  return line;
}

// Returns the entry with Path set for the first name found, or unchanged when there is none, so an
// empty Path means not found. Each name is tried on the PATH and then beside the program before
// the next one: a heif-convert beside the program wins over a heif-dec on the PATH.
dep depFound(dep d) {
  if (!offeredHere(d)) return d;
  for (const auto& bin : d.Bins) {
    // This helper is looked for only at its fixed place inside the macFUSE bundle, and Path then
    // names the bundle, not the helper.
    if (bin == "mount_macfuse") {
      if (pathExists("/Library/Filesystems/macfuse.fs/Contents/Resources/mount_macfuse")) {
        d.Path = "/Library/Filesystems/macfuse.fs";
        return d;
      }
      continue;
    }
    if (std::string p = lookPath(bin); !p.empty()) {
      d.Path = p;
      if (bin == "ffmpeg") {
        // The limit keeps an ffmpeg that hangs from holding up the caller for longer. If the run
        // fails or ends with another exit code, Version stays empty but the tool still counts as
        // found.
        Context ctx = Context::withTimeout(std::chrono::seconds(10));
        if (auto r = runProgram({p, "-hide_banner", "-version"}, ctx); r && r->exitCode == 0)
          d.Version = ffmpegVersion(r->out);
      }
      return d;
    }
    // Beside the program's own executable, as a bundle would place it.
    if (std::string dir = ownFolder(); !dir.empty()) {
      std::string p = joinPath(dir, bin);
      if (pathExists(p)) {
        d.Path = p;
        return d;
      }
    }
  }
  return d;
}

// Tools that weren't found stay in the list with an empty Path, so a caller can still show what
// they are for and how to install them.
std::vector<dep> depsHere() {
  std::vector<dep> out;
  for (const auto& d : knownTools())
    if (offeredHere(d)) out.push_back(depFound(d));
  return out;
}

// Empty optional values are left out instead of written as "": no "path" means not found, no "os"
// means offered everywhere.
Json depJSON(const dep& d) {
  Json j = Json::object();
  j["id"] = d.ID;
  j["name"] = d.Name;
  j["for"] = d.For;
  if (!d.Builtin.empty()) j["builtin"] = d.Builtin;
  if (!d.OS.empty()) j["os"] = d.OS;
  j["url"] = d.URL;
  Json inst = Json::object();
  // Hints for all the entry's systems go in, keyed by system name, so the reader has to pick its
  // own.
  for (const auto& [os, hint] : d.Install) inst[os] = hint;
  j["install"] = inst;
  j["license"] = d.License;
  if (!d.Path.empty()) j["path"] = d.Path;
  if (!d.Version.empty()) j["version"] = d.Version;
  return j;
}

}  // namespace brindlex

/*
 * Stores a JPEG taken from a clip as a new photo in the library. SaveFrame checks the request,
 * picks the target pile and a free stem, builds an EXIF block from the clip's own data, and hands
 * the bytes to writeNew. It then logs the action and rescans the pile to return the new item. It
 * holds lib.mu from start to end, so two saves through one Library can't pick the same name.
 */
#include "core/library/save_frame.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "core/library/actions.h"
#include "core/library/listing_cache.h"
#include "core/library/name_grammar.h"
#include "core/library/piles.h"
#include "core/media/exif_info.h"
#include "core/media/formats.h"
#include "core/media/frame_exif.h"
#include "core/media/video_info.h"
#include "internal/base/files.h"
#include "internal/base/scope.h"
#include "internal/vfs/errors.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

bool isPileName(const std::string& f) { return f == "Good" || f == "Bad" || f == "Delete" || f == "Public"; }

// One plain name within its folder.
bool plainFileName(const std::string& n) {
  // The leading-dot test covers ".", ".." and hidden names.
  if (n.empty() || n[0] == '.' || n == "..") return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// C++ division rounds toward zero, which is wrong for times before 1970: -1 / 1000 is 0, while
// floorDiv(-1, 1000) is -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The EXIF date form of Unix milliseconds read as a wall clock.
std::string exifDate(int64_t ms) {
  std::time_t t = std::time_t(floorDiv(ms, 1000));
  std::tm u{};
  if (!gmtime_r(&t, &u)) return {};
  return fmt::format("{:04d}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour,
                     u.tm_min, u.tm_sec);
}

// Writes data under a hidden name in folder, flushes it, then gives it the
// final name without ever replacing a file; nothing is left on failure.
Status writeNew(const std::string& folder, const std::string& final, const std::string& data) {
  // An early exit that spares the write. RenameNoReplace below still decides if a file takes the
  // name in the meantime.
  if (vfs::Lstat(final).ok()) return vfs::pathErr("open", final, vfs::errExist());
  // copyFile's temporaries, so that opening sweeps a frame's leftover the same way.
  auto made = createPart(folder, 0644);
  if (!made.ok()) return made.error();
  const std::string& part = made->path;
  std::unique_ptr<vfs::WFile>* out = &made->file;
  // Runs on each early return below, until the rename has succeeded and part no longer exists.
  ScopeExit dropPart([&] {
    (*out)->Discard();
    (void)vfs::Remove(part);
  });
  BD_TRY((*out)->Write(data.data(), data.size()));
  // Data and folder are flushed before the rename, so the final name isn't given to bytes still
  // waiting to be written.
  BD_TRY((*out)->Sync());
  BD_TRY((*out)->Close());
  BD_TRY(vfs::SyncDir(folder));
  BD_TRY(vfs::RenameNoReplace(part, final));
  dropPart.dismiss();
  (void)vfs::SyncDir(folder);
  return {};
}

}  // namespace

int64_t frameMillis(double t) {
  // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
  if (!(t >= 0) || t > 1000000) t = 0;
  return int64_t(std::floor(1000 * t + 0.5));
}

std::string frameStem(const std::string& clipName, int64_t ms) {
  size_t dot = clipName.rfind('.');
  std::string stem = dot == std::string::npos ? clipName : clipName.substr(0, dot);
  std::string base = splitVotes(stem).base;
  // Minutes don't roll over into hours: 3,600,000 ms gives 60m00s000. The width of two is a
  // minimum, so 1,000,000,000 ms gives 16666m40s000.
  return fmt::format("{}_{:02d}m{:02d}s{:03d}", base, ms / 60000, ms / 1000 % 60, ms % 1000);
}

Result<FrameSaved> SaveFrame(Library& lib, int root, const std::string& folder, const std::string& name,
                             const std::string& jpeg, double seconds) {
  std::lock_guard<std::mutex> lock(lib.mu);
  const Error notFound(kPhotoNotFound);
  if (!folder.empty() && !isPileName(folder)) return notFound;
  int n = int(lib.roots.size());
  // With an output folder the piles belong to root n, one past the last input. Given two inputs,
  // "Good" needs root 2 and the undecided pile needs 0 or 1.
  if (!folder.empty() && !lib.output.empty()) {
    if (root != n) return notFound;
  } else if (root < 0 || root >= n) {
    return notFound;
  }
  if (!plainFileName(name)) return notFound;
  const Format* f = formatOf(name);
  if (!f || f->Kind != Kind::Video) return Error("not a video");
  std::string dir = lib.dir(root, folder);
  if (dir.empty()) return notFound;
  std::string clip = joinPath(dir, name);
  if (!vfs::Stat(clip).ok()) return notFound;
  if (jpeg.size() <= 3 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8) return Error("frame is not a JPEG");
  int64_t ms = frameMillis(seconds);

  std::string target = folder;
  int targetRoot = root;
  // In immutable mode nothing is added beside an undecided clip; the frame goes to Good, under the
  // output folder if there is one.
  if (lib.immutable && folder.empty()) {
    target = "Good";
    if (!lib.output.empty()) targetRoot = n;
  }
  std::string targetDir = lib.dir(targetRoot, target);
  if (targetDir.empty()) return notFound;
  if (target != folder) BD_TRY(vfs::MkdirAll(targetDir, 0755));
  forgetListingsLocked(lib);
  std::string stem = lib.freeStem(target, frameStem(name, ms));

  std::string make, model, when, sub;
  // Clip data that can't be read is no error: the frame is saved without camera and date.
  if (auto v = videoInfoFor(clip)) {
    make = (*v)->Make;
    model = (*v)->Model;
    std::optional<int64_t> base;
    if (!(*v)->DTO.empty()) {
      auto [t, text] = captureTime((*v)->DTO, "");
      if (!text.empty()) base = t;
    } else if ((*v)->created) {
      // The creation time counts seconds, hence the factor; base is in milliseconds.
      base = int64_t((*v)->created->time_since_epoch().count()) * 1000;
    }
    if (base) {
      when = exifDate(*base + ms);
      // The remainder is taken from the floored second, so it is never negative: -250 ms gives
      // second -1 and "750".
      if (!when.empty()) sub = fmt::format("{:03d}", *base + ms - floorDiv(*base + ms, 1000) * 1000);
    }
  }
  std::string description = fmt::format("Frame at {}:{:02d}.{:03d} of {}", ms / 60000, ms / 1000 % 60, ms % 1000, name);
  std::string block = frameExif(make, model, when, sub, description);
  std::string out = insertAPP1(jpeg, block);
  BD_TRY(writeNew(targetDir, joinPath(targetDir, stem + ".jpg"), out));

  actionLog act;
  // Logged only after the write succeeded. The stem field holds the clip's full name, extension
  // included.
  act.action = "frame";
  act.folder = folder;
  act.stem = name;
  act.to = target + "/" + stem + ".jpg";
  lib.logAction(root, act);

  auto groups = lib.scanGroups(target);
  auto it = groups.find(stem);
  if (it == groups.end()) return notFound;
  FrameSaved saved{lib.item(it->second, target, stem, true), {}};
  saved.counts = lib.countsLocked();
  return saved;
}

}  // namespace brindlex

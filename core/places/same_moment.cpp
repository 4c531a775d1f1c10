/*
 * Matches two photos from one state of the library, records their time difference as a clock
 * correction for the camera and stores the located photo's coordinates as the other's position.
 * sameMoment makes all its checks on the photos before it stores anything, then goes on to the
 * clock, the position, the kept items and the message. momentText writes the time in that message,
 * and sameMomentJson turns the finished result into JSON.
 */
#include "core/places/same_moment.h"

#include <mutex>

#include "core/library/library.h"
#include "core/library/listing_cache.h"
#include "core/media/clock.h"
#include "core/places/geo_guess.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

Json sameMomentJson(const sameMomentResult& r) {
  Json j = Json::object();
  // Constant, because a failed sameMoment returns an Error and has no result to convert.
  j["ok"] = true;
  j["cam"] = r.cam;
  j["offset"] = r.offset;
  j["offsetMs"] = r.offsetMs;
  j["photos"] = r.photos;
  j["message"] = r.message;
  return j;
}

std::string momentText(int64_t t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  civilTime c = civilFromMillis(t);
  // Months count from 1, so May is kMonths[4]. The day isn't padded, and seconds are dropped.
  return fmt::format("{} {} {:04} {:02}:{:02}", c.d, kMonths[c.mo - 1], c.y, c.h, c.mi);
}

Result<sameMomentResult> sameMoment(Library& lib, const std::optional<PhotoRef>& photoRef,
                                    const std::optional<PhotoRef>& locatedRef,
                                    std::chrono::system_clock::time_point now) {
  if (!photoRef || !locatedRef) return Error("photo and located: {root, folder, stem}");
  LibraryState st = lib.State();
  if (!st.err.ok()) return st.err.error();
  // The pointers returned point into st.items, so st must stay alive and unchanged while photo and
  // located are in use.
  auto find = [&](const PhotoRef& r) -> const Item* {
    for (const Item& it : st.items)
      if (it.Root == r.Root && it.Folder == r.Folder && it.Stem == r.Stem) return &it;
    return nullptr;
  };
  const Item* photo = find(*photoRef);
  const Item* located = find(*locatedRef);
  if (!photo || !located) return Error("those photos aren't in this set");
  // After this, located has the GPS position if either has one. If neither has, the next check
  // fails; if both have, nothing is swapped and the one after it fails.
  if (photo->meta.Geo == "gps" && located->meta.Geo != "gps") std::swap(photo, located);
  if (located->meta.Geo != "gps") return Error("one of the two needs a GPS location (a phone's photo)");
  if (photo->meta.Geo == "gps") return Error("both have GPS: pick one photo without a location");
  if (photo->meta.T == 0 || located->meta.T == 0) return Error("both need a capture time");
  const std::string& cam = photo->meta.Cam;
  if (cam.empty())
    return Error("the camera of " + photo->Stem + " isn't recorded, so its clock can't be corrected");

  // What to add to the camera's time: a camera at 10:00 and a phone at 10:05 give +300000 ms.
  int64_t offset = located->meta.T - photo->meta.T;
  BD_TRY(addClock(cam, photo->meta.T, offset, now, photo->Stem + " = " + located->Stem));

  std::string folder;
  {
    // The lock covers only the folder lookup, not the file work that follows.
    std::lock_guard lock(lib.mu);
    folder = lib.dir(photo->Root, photo->Folder);
  }
  // An immutable library never writes its input folders: the correction is
  // kept, the position is not stored.
  const bool placed = lib.writable(folder);
  if (!placed) {
    logf("places: {}: {}", folder, "an immutable library doesn't write into its input folders");
  } else {
    auto old = geoOf(folder);
    // Starts from the guesses already there, so those of the folder's other photos survive the
    // write.
    geoGuesses next = old ? *old : geoGuesses{};
    next[photo->Stem] = {located->meta.Lat, located->meta.Lon, located->Stem, 0, "same",
                         rfc3339UTC(now)};
    BD_TRY(writeGeo(folder, next));
    // Comes after writeGeo, so that items read again can find the new position.
    std::lock_guard lock(lib.mu);
    if (lib.kept) lib.kept->forgetItems();
  }

  // st was taken before the write and photo has no GPS, so photo itself is counted; the message
  // takes one off for "the other".
  int64_t count = 0;
  for (const Item& it : st.items)
    if (it.meta.Cam == cam && it.meta.Geo != "gps") ++count;
  sameMomentResult r;
  r.cam = cam;
  r.offsetMs = offset;
  r.offset = fmtOffset(offset);
  r.photos = count;
  if (placed) {
    r.message = fmt::format("{} clock {} from {} on; {} placed. Infer locations (Map) to place the other {} {} photos",
                            cam, r.offset, momentText(photo->meta.T), photo->Stem,
                            std::max<int64_t>(count - 1, 0), cam);
  } else {
    // Nothing was stored, and inferring would store nothing either.
    r.message = fmt::format("{} clock {} from {} on; {}: not placed here: immutable mode keeps the input folders "
                            "unchanged",
                            cam, r.offset, momentText(photo->meta.T), photo->Stem);
  }
  return r;
}

}  // namespace brindlex

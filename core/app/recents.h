// The folder sets opened before (recents.json) and the folder browser's
// answers: sub-folders, photo counts and starting places.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "internal/base/json.h"

namespace brindlex {

struct recent {
  Options opts;
  std::string used;  // RFC 3339, local time, seconds
};
Json recentJson(const recent& r);

// dataDir joined with "recents.json", or empty when there is no settings folder.
std::string recentsPath();
// Empty on any failure.
std::vector<recent> loadRecents();
// Puts the set first (at most 20 kept, one per options key); write failures are ignored.
void addRecent(const Options& o);

struct Place {
  std::string path, label, kind;  // kind: home, pictures, downloads, volume, cloud
};
Json placeJson(const Place& p);

// Runs check in a background task and waits at most limit for it. A check
// with the same key still running from an earlier call is not started again
// and counts as not in time, so checks of a hung drive cannot pile up.
struct Answer {
  bool yes = false;
  bool inTime = false;
};
Answer within(const std::string& key, std::chrono::milliseconds limit, std::function<bool()> check);

// Whether folder holds a photo file, looking depth levels of sub-folders down
// (at most 2000 entries a folder).
bool hasPhotos(const std::string& folder, int depth);

// Mount points of removable and mounted drives: the folders directly under
// /media/USER, /run/media/USER and /mnt (and /mnt itself) that the mount
// table (the text of /proc/self/mounts) lists, in that order.
std::vector<std::string> volumeMounts(const std::string& mountTable, const std::string& user);

std::vector<Place> startPlaces();

// The browse reply for a folder (empty: the home folder), or the error to answer 400 with.
Result<Json> browseReply(const std::string& path);

}  // namespace brindlex

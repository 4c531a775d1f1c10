// What the state reply keeps between requests so that a listing redoes only
// the work of what changed: each folder's listing with the stat results of
// its photos' files, each pile's photos with their items already written as
// JSON, their order and the counts. Every refresh checks it against the
// disk: it stats every folder it looks into and every file of a photo, and
// lists a folder again when its time moved, when one of its sub-folders'
// times moved, or when its listing was made so soon after the folder's last
// change that a change in the same clock tick would not show.
//
// A kept item is built again when the names or stat results of its files
// change. What an item shows from elsewhere (state records, inferred
// places) must call forgetItems when it changes; a change of the camera
// clock corrections (their corrected times) is noticed by the refresh.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/library/item.h"
#include "internal/base/error.h"

namespace brindlex {

class Library;

class listingCache {
 public:
  listingCache();
  ~listingCache();
  listingCache(const listingCache&) = delete;
  listingCache& operator=(const listingCache&) = delete;

  // Every folder is listed again at the next refresh (the program moved files).
  void forgetListings();
  // Every item is built again at the next refresh.
  void forgetItems();

  // Brings everything up to date with the disk for lib, with up to threads
  // threads for the stat calls. The caller holds lib.mu. A root that cannot
  // be stat'ed is the error, as State gives it.
  Status refresh(Library& lib, int threads);
  // After a refresh: each item's JSON in listing order; the counts.
  void eachItemJson(const std::function<void(std::string_view)>& fn) const;
  const Counts& counts() const { return counts_; }

  struct folder;
  struct pile;

 private:
  void regroup(Library& lib, int p, const std::vector<std::pair<int, std::string>>& folders);
  void sortAndCount(Library& lib);

  std::unordered_map<std::string, std::unique_ptr<folder>> folders_;
  std::unique_ptr<pile[]> piles_;  // root pile, Good, Bad, Delete, Public
  std::vector<std::pair<uint8_t, uint32_t>> order_;  // (pile, photo) in listing order
  Counts counts_;
  bool itemsForgotten_ = true;
  uint64_t clockGen_ = 0;  // of the clock corrections the kept items show
  int threads_ = 1;  // of the refresh under way
};

// The library's kept listings, made on first use. The caller holds lib.mu.
listingCache& keptListings(Library& lib);
// forgetListings of the library's kept listings, when it has any. The caller holds lib.mu.
void forgetListingsLocked(Library& lib);

}  // namespace brindlex

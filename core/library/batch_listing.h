// What one culling action or batch knows of the piles it touches. Each
// pile's folders are listed and grouped once, and the listing follows the
// batch's own renames (a photo moved out of a pile leaves it, one moved in
// joins it), so that a batch costs one listing per folder instead of one per
// photo. What another program changes meanwhile is still seen where it
// matters: a photo's files are looked up on disk before it is acted on, and
// a new name is refused when any of its files is already taken on disk.
// The source folders' merged logs are read once per batch as well. Caller
// holds lib.mu for the listing's whole life.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/library/grouping.h"
#include "core/library/library.h"
#include "core/library/metadata_log.h"

namespace brindlex {

class batchListing {
 public:
  explicit batchListing(Library& lib) : lib_(lib) {}

  // The photo as it lies now, or nothing; files gone from disk since the
  // listing are dropped from it first.
  std::optional<group> groupOf(const std::string& pile, const std::string& stem);
  // The photo's files in listing order (by root, then as a folder lists them).
  std::vector<member> filesOf(const std::string& pile, const std::string& stem);
  // stem, or stem-1, stem-2... (before its rating and votes): the first that
  // no file of the pile bears and for which takenOnDisk says no.
  std::string freeStem(const std::string& pile, const std::string& stem,
                       const std::function<bool(const std::string&)>& takenOnDisk);
  // After files (members of from) were renamed to moved (members of to).
  void renamed(const std::string& from, const std::vector<member>& files, const std::string& to,
               const std::vector<member>& moved);
  // After a move that failed, perhaps half-way: the pile is listed again when next asked.
  void forget(const std::string& pile) { piles_.erase(pile); }

  // The merged logs read so far, by folder, kept up to date by logAction.
  heldLogs logs;

 private:
  struct entry {
    member m;
    const Format* format = nullptr;
  };
  struct pileListing {
    std::vector<std::pair<int, std::string>> folders;
    std::unordered_map<std::string, std::vector<entry>> byStem;  // in listing order
  };
  // The pile's listing, made (again) when its folders are not the ones listed.
  pileListing& listed(const std::string& pile);
  std::vector<std::pair<int, std::string>> foldersOf(const std::string& pile) const;
  static void insert(pileListing& l, member m);

  Library& lib_;
  std::map<std::string, pileListing> piles_;
};

#ifdef BRINDLEX_TEST_HOOKS
// How many folders culling actions have listed so far.
size_t actionFolderListingsForTest();
#endif

}  // namespace brindlex

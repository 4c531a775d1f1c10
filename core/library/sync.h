// The synchronisation of selections at opening: copies of one photo kept in
// several input folders are brought into line with the latest decision made
// on any of them (moved into its pile under its stem). In an immutable
// library the copies already made in the piles are completed instead with
// the member files that were added to the original later.
//
// Both run once per opening, under the library's lock, before any tab sees
// the library. Failures never stop them: each is a skipped line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brindlex {

// One file seen by the sync.
struct syncFile {
  int root = 0;
  std::string folder;  // pile name, "" for the input folder itself
  std::string stem;
  std::string name;  // as dirFiles gives it, possibly "sub-folder/name"
  int64_t modTimeNs = 0;
};

// One copy of a photo: every file with one (pile, stem) pair.
struct syncState {
  std::string folder;
  std::string stem;
  std::string folderName;  // the pile's folder as it is named on disk (the middle pile is OK or Bad)
  std::vector<syncFile> files;
  int64_t changed = 0;  // the latest modification time of its files, Unix nanoseconds

  // "Good, rated 3 anna5, tagged", "import folder" and the like.
  std::string label() const;
};

// Whether a copy carries a decision: it lies in a pile, or its stem carries
// a rating, votes or tags.
bool decided(const syncState& copy);

}  // namespace brindlex

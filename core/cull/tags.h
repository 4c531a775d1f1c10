// Tags of photos, kept twice so that they survive in any program and in a
// plain file listing: in the sidecars and at the end of the stem (which
// renames every file of the photo). The tag "best" doubles as a star, which
// also moves the photo to Good. A root photo of an immutable library keeps
// its tags in its state record instead.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/grouping.h"
#include "core/library/item.h"
#include "core/library/library.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"

namespace brindlex {

inline constexpr size_t kMaxTagBytes = 40;

// User input as a tag: one leading "#" dropped, underscores and runs of
// white space become one dash; Unicode letters, digits and dashes only, at
// most 40 bytes. Else "tags use letters, digits and dashes: %q".
Result<std::string> cleanTag(std::string_view text);
// The stem (without its rating and votes part) with "_" + tags joined by
// "_" + "_" cut from its end; unchanged when it does not end so.
std::string stripTags(const std::string& stem, const std::vector<std::string>& tags);

// The tags of the first sidecar of the group that has any. Caller holds lib.mu.
std::vector<std::string> tagsOfGroupXMP(const Library& lib, const group& g, const std::string& folder,
                                        const std::string& stem);

// Changes the tags of one photo and fills its undo record; on a failure
// after the photo's files were renamed the record holds those renames (and
// is worth keeping), else it stays empty. Caller holds lib.mu.
Result<Item> tagLocked(Library& lib, const std::string& folder, const std::string& stem, int root,
                       const std::vector<std::string>& add, const std::vector<std::string>& remove, undoOp& rec);

struct TagResult {
  std::vector<std::optional<Item>> items;  // one per photo; none where it failed
  std::vector<std::string> problems;       // "stem: message"
  Counts counts;
  bool moved = false;                      // starring moves photos to Good in this library
};

// Tags a selection: one undo step for all, one log entry per photo. Errors
// only for tags that can't be tags and for no tag at all, before any change.
Result<TagResult> SetTags(Library& lib, const std::vector<PhotoRef>& refs, const std::vector<std::string>& add,
                          const std::vector<std::string>& remove);
// Stars (on) or unstars a selection; a starred photo also moves to Good
// outside immutable and event mode.
TagResult SetBest(Library& lib, const std::vector<PhotoRef>& refs, bool on);

}  // namespace brindlex

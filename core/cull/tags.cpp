/*
 * Changes the tags of photos by renaming all files of a photo and rewriting its sidecar, or, for a
 * root photo of an immutable library, by writing its state record alone. SetTags and SetBest hand
 * a callback to tagBatch, which holds lib.mu, sets lib.intent and runs the callback per photo over
 * one shared batchListing; the work for a photo is done in tagListed. The order there matters:
 * plan, renames, undo record, sidecar, log. The listing has to be told of each rename, as later
 * lookups go through it. A photo that fails becomes a problem line and the batch goes on.
 */
#include "core/cull/tags.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "core/cull/sidecars.h"
#include "core/library/actions.h"
#include "core/library/batch_listing.h"
#include "core/library/culling_later.h"
#include "core/library/intent.h"
#include "core/library/listing_cache.h"
#include "core/library/name_grammar.h"
#include "core/library/piles.h"
#include "core/library/state_file.h"
#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// An underscore does not match, which keeps it free as the separator that tagPart puts around
// tags.
const RE2& tagPattern() {
  static const RE2 re(R"re(^[\p{L}\p{N}-]+$)re");
  return re;
}

// The code point at s[i] and its length; an invalid byte reads as itself (not white space).
int32_t runeAt(std::string_view s, size_t i, size_t* len) {
  // The top bits of the lead byte give the length: for 0xC3, c >> 5 is 6, so n is 2. A
  // continuation byte such as 0x80 fits no case and gives 0.
  unsigned char c = (unsigned char)s[i];
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + size_t(n) > s.size()) {
    *len = 1;
    return -1;
  }
  // The mask drops the length bits and each further byte adds six: 0xC3 0xA9 gives 3, then (3 <<
  // 6) | 0x29 = 0xE9.
  int32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char d = (unsigned char)s[i + size_t(k)];
    // A broken sequence counts as one byte, so that the caller resumes at the very next byte and
    // skips no valid character.
    if ((d >> 6) != 2) {
      *len = 1;
      return -1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  *len = size_t(n);
  return cp;
}

bool hasFold(const std::vector<std::string>& list, const std::string& t) {
  for (const std::string& x : list)
    if (equalFold(x, t)) return true;
  return false;
}

// {"red", "sky"} gives "_red_sky_". Without the early return an empty list would give "__".
std::string tagPart(const std::vector<std::string>& tags) {
  if (tags.empty()) return "";
  return fmt::format("_{}_", fmt::join(tags, "_"));
}

bool fileAt(const std::string& path) { return vfs::Lstat(path).ok(); }

// Whether a renamed file keeps its folder: judged on the joined, cleaned
// paths, so that no part of a name, whatever it holds, reaches elsewhere.
bool staysInFolder(const std::string& dir, const std::string& oldName, const std::string& newName) {
  // With dir /a/b and the new name ../x.jpg, the cleaned target is /a/x.jpg; its folder /a is not
  // /a/b, so the answer is false.
  std::string from = cleanPath(joinPath(dir, oldName)), to = cleanPath(joinPath(dir, newName));
  std::string base = baseName(to);
  return dirName(from) == dirName(to) && !base.empty() && base != "." && base != "..";
}

// tagLocked through the batch's listing.
Result<Item> tagListed(Library& lib, batchListing& seen, const std::string& folder, const std::string& stem,
                       const std::vector<std::string>& add, const std::vector<std::string>& remove, undoOp& rec) {
  if (!validPile(folder)) return Error(fmt::format("bad folder {}", goQuote(folder)));
  auto g = seen.groupOf(folder, stem);
  if (!g) return Error(kPhotoNotFound);
  rec.Folder = folder;
  rec.Stem = stem;
  rec.Root = g->disp.Root;
  // In an immutable library only photos with an empty folder use the state record; those in a pile
  // are renamed as elsewhere.
  bool stateMode = lib.immutable && folder.empty();

  SplitStem sv = splitVotes(stem);
  std::vector<std::string> sidecarTags, current;
  NameTags named{sv.base, {}};
  if (stateMode) {
    current = lib.stateGet(*g).value_or(stateRec{}).Tags;
  } else {
    // The name's tags count too: a sidecar that is missing or disagrees must
    // not leave them in the name for good.
    sidecarTags = lib.tagsOfGroup(*g, folder, stem);
    // named.plain is the base without its tag block: IMG_2_old_ gives IMG_2 and the tag old.
    named = nameTags(sv.base, sidecarTags);
    current = sidecarTags;
    for (const std::string& t : named.tags)
      if (!hasFold(current, t)) current.push_back(t);
  }
  // Kept tags stay in their order and new ones follow. A tag in both lists ends up removed, and
  // the check against next drops repeats within add. Current {old}, add {red, sky}, remove {old}
  // gives {red, sky}.
  std::vector<std::string> next;
  for (const std::string& t : current)
    if (!hasFold(remove, t)) next.push_back(t);
  for (const std::string& t : add)
    if (!hasFold(current, t) && !hasFold(next, t) && !hasFold(remove, t)) next.push_back(t);
  std::string note = fmt::format("{}", fmt::join(next, ","));

  if (stateMode) {
    // The old record is taken before the put and joins rec only after the put succeeded. The new
    // one starts as a copy of it, so that fields other than Tags survive.
    stateUndo before = stateUndoOf(lib, *g);
    stateRec r = before.Had ? before.Prev : stateRec{};
    r.Tags = next;
    BD_TRY(statePut(lib, *g, r));
    rec.State.push_back(std::move(before));
    actionLog log;
    log.action = "tag";
    log.mode = "state";
    log.folder = folder;
    log.stem = stem;
    log.note = note;
    lib.logAction(rec.Root, log, seen.logs);
    auto now = seen.groupOf(folder, stem);
    if (!now) return Error(kPhotoNotFound);
    return lib.item(*now, folder, stem, true);
  }

  // The text after the base is reused as it stands where possible, else rebuilt from the parsed
  // votes. Tags go in front of it: IMG_3__2 with red and sky becomes IMG_3_red_sky___2.
  std::string votesPart = stem.compare(0, sv.base.size(), sv.base) == 0 ? stem.substr(sv.base.size())
                                                                        : withVotes("", sv.rating, sv.votes);
  std::string newStem = named.plain + tagPart(next) + votesPart;
  std::vector<rename> renames;
  std::vector<filePair> pairs;
  // An unchanged stem skips the renames but still reaches the sidecar write, which can add tags
  // that stood only in the name.
  if (newStem != stem) {
    std::vector<member> files = seen.filesOf(folder, stem);
    // A candidate is taken if even one file of the photo would land on an existing file, since all
    // of them must move to the same stem.
    newStem = seen.freeStem(folder, newStem, [&](const std::string& c) {
      for (const member& m : files)
        if (fileAt(joinPath(lib.dir(m.Root, folder), renamedMember(m.Name, stem, c)))) return true;
      return false;
    });
    std::vector<member> moved;
    for (const member& m : files) {
      std::string dir = lib.dir(m.Root, folder);
      std::string newName = renamedMember(m.Name, stem, newStem);
      // Every target is checked before the first rename, so one bad name refuses the photo with
      // its files untouched.
      if (!staysInFolder(dir, m.Name, newName))
        return Error(fmt::format("tags may not lead out of the photo's folder: {}", goQuote(newName)),
                     ErrKind::Invalid);
      renames.push_back({joinPath(dir, m.Name), joinPath(dir, newName)});
      pairs.emplace_back(renames.back().From, renames.back().To);
      moved.push_back({m.Root, std::move(newName)});
    }
    actionLog planned;
    planned.action = "tag";
    planned.folder = folder;
    planned.stem = stem;
    planned.to = newStem;
    planned.files = pairs;
    planned.note = note;
    // Must come before applyRenames; if the plan can't be recorded, the photo fails here with
    // nothing renamed.
    BD_TRY(planIntent(lib, rec.Root, folder, stem, renames, {planned}));
    // After a failure the listing may no longer match the disk, so the folder is forgotten. The
    // renames that still stand are already in rec.
    if (Status s = applyRenames(renames, &rec.Renames); !s.ok()) {
      seen.forget(folder);
      return s.error();
    }
    // Without this the lookup of newStem below would still see the old names.
    seen.renamed(folder, files, folder, moved);
    rec.Renames = renames;
  }

  auto now = seen.groupOf(folder, newStem);
  if (!now) return Error(kPhotoNotFound);
  std::vector<std::string> created;
  std::vector<member> createdMembers;
  if (newStem != stem) {
    // The files of a photo can lie in several roots, and each root is looked at once. Only sidecar
    // paths with no file yet count as created, so that undo leaves older sidecars alone.
    std::set<int> roots;
    for (const member& m : now->files) {
      if (!roots.insert(m.Root).second) continue;
      std::string dir = lib.dir(m.Root, folder);
      if (dir.empty()) continue;
      std::string p = sidecarPathFor(dir, newStem);
      if (fileAt(p)) continue;
      created.push_back(p);
      createdMembers.push_back({m.Root, baseName(p)});
    }
  }
  // In the record before the write, so that undo also takes back a write
  // that stopped half-way once the renames stand.
  rec.Created = created;
  // Holds what the sidecars said, not the tags found only in the name; those come back when the
  // renames are undone.
  rec.Tags.push_back({folder, stem, rec.Root, sidecarTags});
  // The sidecar is written with rotation, crop and tags together, so the present edit is read
  // first and passed along unchanged.
  Edit e = lib.editOfGroup(*now, folder, newStem);
  Status written = writeSidecar(lib, *now, folder, newStem, e.Rot, e.Crop, next);
  // The sidecars just made are members now (the listing drops any that are not there).
  seen.renamed(folder, {}, folder, createdMembers);
  // Returned only after the listing was updated, as some sidecars may exist despite the error.
  if (!written.ok()) return written.error();

  actionLog log;
  log.action = "tag";
  log.folder = folder;
  log.stem = stem;
  log.to = newStem;
  log.files = std::move(pairs);
  log.note = note;
  lib.logAction(rec.Root, log, seen.logs);
  auto after = seen.groupOf(folder, newStem);
  if (!after) return Error(kPhotoNotFound);
  return lib.item(*after, folder, newStem, true);
}

// The first bad tag fails the whole list. Duplicates pass; tagListed drops them.
Result<std::vector<std::string>> cleanAll(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& t : in) {
    auto c = cleanTag(t);
    if (!c.ok()) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

Result<std::string> cleanTag(std::string_view text) {
  // Only one "#" goes: "##red" keeps the second, which the pattern then refuses.
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  std::string s(trimSpace(text));
  for (char& c : s)
    if (c == '_') c = ' ';
  std::string out;
  // A gap is written only between two characters, so runs shrink to one dash and none stands at
  // either end: "#blue _ sky" becomes "blue-sky".
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    int32_t cp = runeAt(s, i, &len);
    if (cp >= 0 && isSpaceRune(cp)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += '-';
      gap = false;
      out.append(s, i, len);
    }
    i += len;
  }
  // The limit is in bytes, after the clean-up: 20 two-byte letters fill it.
  if (out.empty() || out.size() > kMaxTagBytes || !validUTF8(out) || !RE2::FullMatch(out, tagPattern()))
    return Error(fmt::format("tags use letters, digits and dashes: {}", goQuote(out)), ErrKind::Invalid);
  return out;
}

std::string stripTags(const std::string& stem, const std::vector<std::string>& tags) {
  if (tags.empty()) return stem;
  // The match is exact in case and order: IMG_2_red_sky_ with {red, sky} gives IMG_2, but with
  // {sky, red} it stays whole.
  std::string end = tagPart(tags);
  if (stem.size() >= end.size() && stem.compare(stem.size() - end.size(), end.size(), end) == 0)
    return stem.substr(0, stem.size() - end.size());
  return stem;
}

std::vector<std::string> tagsOfGroupXMP(const Library& lib, const group& g, const std::string& folder,
                                        const std::string& stem) {
  for (const std::string& path : sidecarPaths(lib, g, folder, stem)) {
    auto tags = readTagsXMP(path);
    if (!tags.empty()) return tags;
  }
  return {};
}

Result<Item> tagLocked(Library& lib, const std::string& folder, const std::string& stem, int,
                       const std::vector<std::string>& add, const std::vector<std::string>& remove, undoOp& rec) {
  batchListing seen(lib);
  return tagListed(lib, seen, folder, stem, add, remove, rec);
}

namespace {

// What SetTags and SetBest share: the lock, the intent record of the renames,
// one listing for the whole selection and one batch step.
template <typename PerPhoto>
TagResult tagBatch(Library& lib, const std::vector<PhotoRef>& refs, bool starring, PerPhoto perPhoto) {
  // Held for the whole selection, so perPhoto may call only functions that expect the lock to be
  // held, such as actLocked.
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  IntentRecord intent(lib, true, nullptr);
  lib.intent = &intent;
  // lib.intent points at a local. Declared after it, this guard runs before the record is
  // destroyed, on every way out.
  ScopeExit noIntent([&] { lib.intent = nullptr; });
  TagResult out;
  out.moved = starring && !lib.immutable && lib.event.empty();
  undoOp batch;
  batch.Batch = true;
  // Stays true until a step is merged, and so also tells at the end whether there is anything to
  // undo.
  bool first = true;
  batchListing seen(lib);
  for (const PhotoRef& ref : refs) {
    undoOp step;
    auto r = perPhoto(seen, ref, step, out);
    // A photo whose renames stood before it failed keeps them in the step,
    // so that undo names it back; renames that applyRenames took back are in
    // no record.
    if (keepStep(r.ok(), step)) mergeStep(batch, step, first);
    if (!r.ok()) {
      out.problems.push_back(ref.Stem + ": " + r.error().message());
      // The empty entry keeps items in line with refs, index for index.
      out.items.emplace_back();
      continue;
    }
    out.items.push_back(std::move(*r));
  }
  // A request refused for every photo changed nothing: no step to take back.
  if (!first) lib.pushUndo(batch);
  out.counts = lib.countsLocked();
  return out;
}

}  // namespace

Result<TagResult> SetTags(Library& lib, const std::vector<PhotoRef>& refs, const std::vector<std::string>& add,
                          const std::vector<std::string>& remove) {
  auto a = cleanAll(add);
  if (!a.ok()) return a.error();
  auto r = cleanAll(remove);
  if (!r.ok()) return r.error();
  if (a->empty() && r->empty()) return Error("no tag given", ErrKind::Invalid);
  return tagBatch(lib, refs, false, [&](batchListing& seen, const PhotoRef& ref, undoOp& step, TagResult&) {
    return tagListed(lib, seen, ref.Folder, ref.Stem, *a, *r, step);
  });
}

TagResult SetBest(Library& lib, const std::vector<PhotoRef>& refs, bool on) {
  std::vector<std::string> best{"best"}, none;
  return tagBatch(lib, refs, on, [&](batchListing& seen, const PhotoRef& ref, undoOp& step, TagResult& out) -> Result<Item> {
    auto r = tagListed(lib, seen, ref.Folder, ref.Stem, on ? best : none, on ? none : best, step);
    // Unstarring ends here too, as moved is set only when starring; so does a photo already in
    // Good.
    if (!r.ok() || !out.moved || r->Folder == "Good") return r;
    undoOp move;
    // Uses the folder and stem of the returned item, since tagging may have renamed the photo.
    auto m = actLocked(lib, r->Folder, r->Stem, r->Root, "good", 0, "", move);
    // The move went past the batch's listing.
    seen.forget(r->Folder);
    seen.forget("Good");
    // A file renamed by the tag and then moved is one rename in the step:
    // undo looks at each file's first and last place. A failed move keeps
    // only what still stands.
    for (rename& x : move.Renames) {
      // The tag's x.jpg to x_best_.jpg and the move's x_best_.jpg to Good/x_best_.jpg become x.jpg
      // to Good/x_best_.jpg. A file that the tag did not rename gets its own entry.
      auto chained = std::find_if(step.Renames.begin(), step.Renames.end(), [&](const rename& t) { return t.To == x.From; });
      if (chained != step.Renames.end()) {
        chained->To = std::move(x.To);
      } else {
        step.Renames.push_back(std::move(x));
      }
    }
    // The star stands although the move failed, so the photo yields both an item and a problem.
    if (!m.ok()) {
      out.problems.push_back(ref.Stem + ": starred, but not moved to Good: " + m.error().message());
      return r;
    }
    for (std::string& x : move.Created) step.Created.push_back(std::move(x));
    for (stateUndo& x : move.State) step.State.push_back(std::move(x));
    // The move can succeed without giving an item; the one from tagging is returned then.
    if (*m) return std::move(**m);
    return r;
  });
}

}  // namespace brindlex

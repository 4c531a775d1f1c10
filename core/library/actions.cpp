/*
 * Moves, rates or copies photos on disk and gathers what undo needs. ActAt and ActMany take the
 * library's lock, set an intent record and hand photos to actListed, which calls movePhoto or
 * ratePhoto and collects the changes in an undoOp. Normally a rating is a rename, since it stands
 * in the file name; for the root photos of an immutable library it goes into the state record, and
 * a move becomes a copy. Renames are planned as an intent first, and a failure moves earlier files
 * back. Copies grow under a temporary name, and leftovers are swept by age.
 */
#include "core/library/actions.h"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "core/library/batch_listing.h"
#include "core/library/culling_later.h"
#include "core/library/intent.h"
#include "core/library/listing_cache.h"
#include "core/library/metadata_dir.h"
#include "core/library/name_grammar.h"
#include "core/library/piles.h"
#include "core/library/state_file.h"
#include "core/media/formats.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr std::string_view kPartPrefix = ".brindlex-part-";
constexpr size_t kCopyBuffer = 4 << 20;
// A younger temporary may belong to a copy that is still running, perhaps in another process.
constexpr int64_t kPartMaxAgeSeconds = 3600;

// The pile folder an action word moves a photo into; null for other words.
const char* pileOfAction(std::string_view action) {
  if (action == "good") return "Good";
  if (action == "bad") return "Bad";
  if (action == "delete") return "Delete";
  if (action == "public") return "Public";
  return nullptr;
}

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Swaps the stem and keeps the sub-folder and all that follows the stem: "dev/IMG_1.jpg" with
// "IMG_1" to "IMG_2" gives "dev/IMG_2.jpg". A name that does not begin with the old stem comes
// back unchanged.
std::string renamedMember(const std::string& name, const std::string& oldStem, const std::string& newStem) {
  size_t slash = name.rfind('/');
  std::string sub = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string base = name.substr(sub.size());
  if (base.compare(0, oldStem.size(), oldStem) != 0) return name;
  return sub + newStem + base.substr(oldStem.size());
}

// The creation time (Unix seconds) is written into the name: a copy keeps
// its source's modification time and so cannot tell its own age.
std::string partName() {
  // isPartName and partTime read this shape back, so the three must change together.
  return std::string(kPartPrefix) + std::to_string(unixSeconds()) + "-" + hexEncode(randomBytes(6));
}

// On success the caller takes over the open file and its path, and must finish or remove both, as
// copyFile does.
Result<partFile> createPart(const std::string& folder, unsigned mode) {
  partFile p{joinPath(folder, partName()), nullptr};
  auto out = vfs::CreateMarked(p.path, mode);
  if (!out.ok()) return out.error();
  p.file = std::move(*out);
  return p;
}

// Scans the pile afresh, so it also finds files made a moment ago, which a batch's listing may not
// have yet.
std::optional<Item> itemOf(Library& lib, const std::string& pile, const std::string& stem) {
  if (!validPile(pile)) return std::nullopt;
  auto groups = lib.scanGroups(pile);
  auto it = groups.find(stem);
  if (it == groups.end()) return std::nullopt;
  return lib.item(it->second, pile, stem, true);
}

namespace {

// preparePile, with the undo steps following a middle-pile folder it renamed.
void prepareMiddlePile(Library& lib, const std::string& base) {
  std::string ok = joinPath(base, "OK"), bad = joinPath(base, "Bad");
  // Looked up before preparePile runs, because a rename shows only as one folder gone and the
  // other one new.
  bool hadOK = isDirAt(ok), hadBad = isDirAt(bad);
  preparePile(base);
  // With both folders or neither there beforehand, no rename can be told from the outcome.
  if (hadOK == hadBad) return;
  if (hadOK && !isDirAt(ok) && isDirAt(bad)) lib.followFolderRename(ok, bad);
  if (hadBad && !isDirAt(bad) && isDirAt(ok)) lib.followFolderRename(bad, ok);
}

// The folder that holds the piles of a member's root.
std::string pileBaseOf(const Library& lib, int root) {
  // With an output folder all roots share its piles, whatever the member's root is.
  if (!lib.output.empty()) return lib.output;
  if (root >= 0 && root < int(lib.roots.size())) return lib.roots[size_t(root)];
  return "";
}

// Whether a regular file stands at path: a name another program took since the listing.
bool fileAt(const std::string& path) {
  // A link or folder of that name does not count here; applyRenames and copyFile still refuse it
  // later.
  auto st = vfs::Lstat(path);
  return st.ok() && st->isRegular();
}

// The item of a photo as the batch's listing has it now.
std::optional<Item> listedItem(Library& lib, batchListing& seen, const std::string& pile, const std::string& stem) {
  auto g = seen.groupOf(pile, stem);
  if (!g) return std::nullopt;
  return lib.item(*g, pile, stem, true);
}

// The photo as the state file knows it: its stem and display root are all
// that name its record.
group stateGroup(const std::string& stem, int root) {
  group g;
  g.stem = stem;
  g.disp.Root = root;
  return g;
}

// The stem of an immutable copy: the root photo's name with the decisions
// kept in its state record (in event mode those alone).
std::string copyStem(const Library& lib, const std::string& stem, const std::optional<stateRec>& rec) {
  SplitStem sv = splitVotes(stem);
  // In event mode the rating and votes in the name are dropped, so what the record holds is all
  // that the copy shows.
  if (!lib.event.empty()) {
    sv.base = plainBase(stem);
    sv.rating = 0;
    sv.votes.clear();
  }
  if (rec) {
    // A vote in the record replaces the same user's vote from the name; other votes in the name
    // stay.
    for (const auto& [user, v] : rec->votes) sv.votes[user] = v;
    // Tags go behind the base, closed by an underscore: base "a" with tags x and y becomes
    // "a_x_y_".
    if (!rec->Tags.empty()) sv.base += "_" + fmt::format("{}", fmt::join(rec->Tags, "_")) + "_";
    // A rating of 0 in the record leaves the one from the name in place.
    if (rec->Rating > 0) sv.rating = rec->Rating;
  }
  return withVotes(sv.base, sv.rating, sv.votes);
}

bool lowerEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, so the bytes are made unsigned first.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// The pile folders an action made for a move that did not happen, when
// they are still empty.
void removeEmptyFolders(const std::vector<std::string>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto list = vfs::ReadDir(*it); list.ok() && list->empty()) (void)vfs::Remove(*it);
}

// Takes back the copies, last one first. One that is already gone is not worth a log line.
void removeCreated(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    if (Status s = vfs::Remove(*it); !s.ok() && !s.error().is(ErrKind::NotExist))
      logf("couldn't remove the copy {}: {}", *it, s.error().message());
}

// Copies a root photo into a pile of an immutable library: the root stays as
// it is, the record is marked decided, and undo removes the copies.
Result<std::optional<Item>> copyPhoto(Library& lib, const std::vector<rename>& pairs, const std::string& pile,
                                      const std::string& stem, const std::string& target,
                                      const std::string& newStem, const std::string& action,
                                      const std::vector<actionLog>& skips, undoOp& step) {
  // The two lists run in step: sigs[i] is the signature of created[i], and every addition goes to
  // both.
  std::vector<std::string> created, sigs;
  for (const rename& p : pairs) {
    if (Status s = copyFile(p.From, p.To); !s.ok()) {
      removeCreated(created);
      return s.error();
    }
    created.push_back(p.To);
    sigs.push_back(createdSig(p.To));
  }
  group g = stateGroup(stem, step.Root);
  // Taken before the record changes, since this is the state that undo puts back.
  stateUndo before = stateUndoOf(lib, g);
  stateRec rec = before.Had ? before.Prev : stateRec{};
  rec.Decided = true;
  // Without the record the photo would not count as decided, so the copies go again when it cannot
  // be written.
  if (Status s = statePut(lib, g, rec); !s.ok()) {
    removeCreated(created);
    return s.error();
  }
  bool xmpCopied = false;
  for (const rename& p : pairs)
    xmpCopied = xmpCopied || (p.To.size() >= 4 && lowerEquals(std::string_view(p.To).substr(p.To.size() - 4), ".xmp"));
  // Rotation, crop and tags are not in the copied pixels, so a sidecar has to carry them. In event
  // mode a copied .xmp is written again as well.
  bool sidecar = rec.edit.Rot != 0 || rec.edit.Crop.size() == 4 || !rec.Tags.empty() ||
                 (!lib.event.empty() && xmpCopied);
  if (sidecar) {
    // Scanned from disk, because the copies were made only just now.
    auto groups = lib.scanGroups(target);
    if (auto it = groups.find(newStem); it != groups.end()) {
      // A sidecar that cannot be written leaves the copy as it is.
      if (writeSidecar(lib, it->second, target, newStem, rec.edit.Rot, rec.edit.Crop, rec.Tags).ok()) {
        // A copied sidecar that took the record's values is still the step's own copy.
        for (size_t i = 0; i < created.size(); ++i) sigs[i] = createdSig(created[i]);
        // A sidecar newly written beside the copies is not among the pairs. It joins the created
        // files here, or undo would leave it behind.
        for (const member& m : lib.filesOf(target, newStem)) {
          std::string path = joinPath(lib.dir(m.Root, target), m.Name);
          if (!lowerEquals(baseName(path), newStem + ".xmp")) continue;
          if (std::find(created.begin(), created.end(), path) != created.end()) continue;
          created.push_back(path);
          sigs.push_back(createdSig(path));
        }
      }
    }
  }
  actionLog log;
  log.action = action;
  log.mode = "copy";
  log.folder = pile;
  log.stem = stem;
  log.to = target + "/" + newStem;
  for (const rename& p : pairs) log.files.emplace_back(p.From, p.To);
  // Logged only now, when both the copies and the record stand.
  for (const actionLog& s : skips) lib.logAction(step.Root, s);
  lib.logAction(step.Root, log);
  step.State.push_back(std::move(before));
  step.Created = std::move(created);
  step.CreatedSig = std::move(sigs);
  return itemOf(lib, target, newStem);
}

// Works in stages: find a stem that is free for all files, pair each source with its destination,
// and only then touch the disk. In state mode copyPhoto takes over after the pairing; otherwise
// the intent is planned, the folders are made, the files renamed and the listing and log brought
// up to date.
Result<std::optional<Item>> movePhoto(Library& lib, batchListing& seen, const std::vector<member>& files,
                                      const std::string& pile, const std::string& stem, const std::string& target,
                                      const std::string& action, bool stateMode, undoOp& step) {
  // Already in that pile: a success without an item, and the step stays empty.
  if (target == pile) return std::optional<Item>();
  int n = int(lib.roots.size());
  bool hasOutput = !lib.output.empty();
  if (target == "Bad") {
    std::set<std::string> prepared;
    // Several files can share a base, and the set has each base prepared once.
    for (const member& m : files) {
      std::string base = pileBaseOf(lib, m.Root);
      if (!base.empty() && prepared.insert(base).second) prepareMiddlePile(lib, base);
    }
  }
  // The index one past the last root stands for the output folder.
  auto destRoot = [&](const member& m) { return hasOutput ? n : m.Root; };
  std::string base = stateMode ? copyStem(lib, stem, lib.stateGet(stateGroup(stem, step.Root))) : stem;
  // One stem must suit every file, because the files of a photo belong together by their stem. The
  // probe asks the disk too, for names that came up after the listing.
  std::string newStem = seen.freeStem(target, base, [&](const std::string& c) {
    for (const member& m : files) {
      std::string folder = lib.dir(destRoot(m), target);
      if (!folder.empty() && fileAt(joinPath(folder, renamedMember(m.Name, stem, c)))) return true;
    }
    return false;
  });

  std::vector<rename> renames;
  std::vector<filePair> pairs;
  std::vector<actionLog> skips;
  std::vector<member> movedFrom, movedTo;
  std::set<std::string> dests;
  std::vector<std::string> destFolders;
  for (const member& m : files) {
    std::string destFolder = lib.dir(destRoot(m), target);
    if (destFolder.empty()) return Error(kPhotoNotFound);
    if (std::find(destFolders.begin(), destFolders.end(), destFolder) == destFolders.end())
      destFolders.push_back(destFolder);
    std::string src = joinPath(lib.dir(m.Root, pile), m.Name);
    std::string newName = renamedMember(m.Name, stem, newStem);
    std::string dst = joinPath(destFolder, newName);
    // With an output folder, files from two roots can land on one name. If both hold IMG.xmp, the
    // first moves and the second stays where it is with a log record; for other kinds of file the
    // whole move is refused, before anything has changed.
    if (!dests.insert(dst).second) {
      const Format* f = formatOf(m.Name);
      if (f && f->Kind == Kind::Sidecar) {
        actionLog skip;
        skip.action = "skip";
        skip.folder = pile;
        skip.stem = stem;
        skip.note = "sidecar " + src + " not moved: " + baseName(dst) + " already comes from another folder";
        skips.push_back(std::move(skip));
        continue;
      }
      return errorf("two versions would both become {}", baseName(dst));
    }
    renames.push_back({src, dst});
    pairs.emplace_back(src, dst);
    movedFrom.push_back(m);
    movedTo.push_back({destRoot(m), std::move(newName)});
  }
  // Made only once the move is surely tried, so that a refused one leaves
  // no empty pile folder behind.
  std::vector<std::string> made;
  // Remembers in made only the folders that were missing, so that a cleanup leaves older ones
  // alone.
  auto makeFolders = [&]() -> Status {
    for (const std::string& d : destFolders) {
      if (isDirAt(d)) continue;
      BD_TRY(vfs::MkdirAll(d, 0755));
      made.push_back(d);
    }
    return {};
  };
  if (stateMode) {
    BD_TRY(makeFolders());
    auto r = copyPhoto(lib, renames, pile, stem, target, newStem, action, skips, step);
    // The copies are not in the batch's listing of the pile: it is listed again when next used.
    seen.forget(target);
    return r;
  }
  actionLog rec;
  rec.action = action;
  rec.folder = pile;
  rec.stem = stem;
  rec.to = target + "/" + newStem;
  rec.files = std::move(pairs);
  std::vector<actionLog> records = skips;
  records.push_back(rec);
  // Must come before the first change on disk: the intent tells what was about to happen if the
  // process stops halfway.
  BD_TRY(planIntent(lib, step.Root, pile, stem, renames, records));
  if (Status s = makeFolders(); !s.ok()) {
    removeEmptyFolders(made);
    return s.error();
  }
  if (Status s = applyRenames(renames, &step.Renames); !s.ok()) {
    // Some files may have stayed moved, and a name may have been taken meanwhile.
    seen.forget(pile);
    seen.forget(target);
    // An empty list means that every file is back in its old place, so the new folders are not
    // needed.
    if (step.Renames.empty()) removeEmptyFolders(made);
    return s.error();
  }
  seen.renamed(pile, movedFrom, target, movedTo);
  // Recorded once the move stands, so that a failed move leaves no record of a sidecar left behind.
  for (const actionLog& s : skips) lib.logAction(step.Root, s, seen.logs);
  lib.logAction(step.Root, rec, seen.logs);
  // applyRenames fills step.Renames only on failure, with the files that stayed moved. After a
  // success the whole list goes in here.
  step.Renames = std::move(renames);
  return listedItem(lib, seen, target, newStem);
}

Result<std::optional<Item>> ratePhoto(Library& lib, batchListing& seen, const std::vector<member>& files,
                                      const std::string& pile, const std::string& stem, int64_t rating,
                                      const std::string& user, bool stateMode, undoOp& step) {
  // The cast turns a negative rating into a huge number, so one comparison covers both ends.
  if (uint64_t(rating) > 9) return Error("rating must be 0-9", ErrKind::Invalid);
  if (stateMode) {
    group g = stateGroup(stem, step.Root);
    stateUndo before = stateUndoOf(lib, g);
    stateRec r = before.Had ? before.Prev : stateRec{};
    // Without a user the photo's own rating is set. With one it is that user's vote, and 0 takes
    // the vote away.
    if (user.empty()) {
      r.Rating = rating;
    } else if (rating == 0) {
      r.votes.erase(user);
    } else {
      r.votes[user] = rating;
    }
    BD_TRY(statePut(lib, g, r));
    actionLog rec;
    rec.action = "rate";
    rec.mode = "state";
    rec.folder = pile;
    rec.stem = stem;
    rec.rating = rating;
    rec.user = user;
    lib.logAction(step.Root, rec);
    // Joins the step only after the write succeeded, so a failed one leaves nothing to undo.
    step.State.push_back(std::move(before));
    return itemOf(lib, pile, stem);
  }
  SplitStem sv = splitVotes(stem);
  if (user.empty()) {
    sv.rating = rating;
  } else if (rating == 0) {
    sv.votes.erase(user);
  } else {
    sv.votes[user] = rating;
  }
  std::string newStem = withVotes(sv.base, sv.rating, sv.votes);
  std::vector<rename> renames;
  std::vector<filePair> pairs;
  std::vector<member> renamed;
  if (newStem != stem) {
    // Asked only for a changed stem: the photo's own files would make its present stem look taken.
    newStem = seen.freeStem(pile, newStem, [&](const std::string& c) {
      for (const member& m : files)
        if (fileAt(joinPath(lib.dir(m.Root, pile), renamedMember(m.Name, stem, c)))) return true;
      return false;
    });
    for (const member& m : files) {
      std::string folder = lib.dir(m.Root, pile);
      std::string newName = renamedMember(m.Name, stem, newStem);
      std::string src = joinPath(folder, m.Name), dst = joinPath(folder, newName);
      renames.push_back({src, dst});
      pairs.emplace_back(src, dst);
      renamed.push_back({m.Root, std::move(newName)});
    }
  }
  actionLog rec;
  rec.action = "rate";
  rec.folder = pile;
  rec.stem = stem;
  rec.to = newStem;
  rec.rating = rating;
  rec.user = user;
  rec.files = std::move(pairs);
  if (!renames.empty()) {
    // The intent comes before the renames, as in movePhoto.
    BD_TRY(planIntent(lib, step.Root, pile, stem, renames, {rec}));
    if (Status s = applyRenames(renames, &step.Renames); !s.ok()) {
      seen.forget(pile);
      return s.error();
    }
    seen.renamed(pile, files, pile, renamed);
  }
  // Logged even when the stem stays the same and no file was renamed.
  lib.logAction(step.Root, rec, seen.logs);
  step.Renames = std::move(renames);
  return listedItem(lib, seen, pile, newStem);
}

// One action on a photo found through the batch's listing; out is filled only on success.
Result<std::optional<Item>> actListed(Library& lib, batchListing& seen, const std::string& pile,
                                      const std::string& stem, const std::string& action, int64_t rating,
                                      const std::string& user, undoOp& out) {
  if (!validUser(user))
    return Error(fmt::format("user names are 1\u201312 lowercase letters: {}", goQuote(user)), ErrKind::Invalid);
  if (!validPile(pile)) return Error(fmt::format("bad folder {}", goQuote(pile)), ErrKind::Invalid);
  auto g = seen.groupOf(pile, stem);
  if (!g) return Error(kPhotoNotFound);
  std::vector<member> files = seen.filesOf(pile, stem);
  if (files.empty()) return Error(kPhotoNotFound);
  undoOp step;
  step.Folder = pile;
  step.Stem = stem;
  step.Root = g->disp.Root;
  // Only the root pile, whose name is empty, is spared. Photos already in a pile of an immutable
  // library are moved and renamed like others.
  bool stateMode = pile.empty() && lib.immutable;

  Result<std::optional<Item>> r = std::optional<Item>();
  if (const char* target = pileOfAction(action)) {
    r = movePhoto(lib, seen, files, pile, stem, target, action, stateMode, step);
  } else if (action == "rate") {
    r = ratePhoto(lib, seen, files, pile, stem, rating, user, stateMode, step);
  } else if (action == "private") {
    // Stand-in: sealing photos into the vault comes with the vault.
    r = Error("the private vault is not available in this build yet");
  } else {
    r = Error(fmt::format("unknown action {}", goQuote(action)), ErrKind::Invalid);
  }
  // Asked after a failure too, because step.Renames may then name files that could not be moved
  // back.
  if (keepStep(r.ok(), step)) out = std::move(step);
  return r;
}

}  // namespace

// Expects lib.mu to be held. The root recorded for undo is that of the listing's display file, not
// one given by the caller.
Result<std::optional<Item>> actLocked(Library& lib, const std::string& pile, const std::string& stem, int,
                                      const std::string& action, int64_t rating, const std::string& user,
                                      undoOp& out) {
  batchListing seen(lib);
  return actListed(lib, seen, pile, stem, action, rating, user, out);
}

Result<ActResult> ActAt(Library& lib, const PhotoRef& ref, const std::string& action, int64_t rating,
                        const std::string& user) {
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  IntentRecord intent(lib, false, nullptr);
  lib.intent = &intent;
  // The intent is a local object, so the pointer to it must be cleared on every way out. Declared
  // after it, this guard runs before the intent is destroyed.
  ScopeExit noIntent([&] { lib.intent = nullptr; });
  undoOp step;
  auto r = actLocked(lib, ref.Folder, ref.Stem, ref.Root, action, rating, user, step);
  if (keepStep(r.ok(), step)) lib.pushUndo(step);
  if (!r.ok()) return r.error();
  return ActResult{std::move(*r), lib.countsLocked()};
}

// Acts on the photos in order and goes on after a failure. The steps merge into one, so a single
// undo takes back the whole batch.
ActManyResult ActMany(Library& lib, const std::vector<PhotoRef>& refs, const std::string& action, int64_t rating,
                      const std::string& user) {
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  IntentRecord intent(lib, true, nullptr);
  lib.intent = &intent;
  ScopeExit noIntent([&] { lib.intent = nullptr; });
  ActManyResult out;
  undoOp batch;
  batch.Batch = true;
  bool first = true;
  // One listing of each folder for the whole batch.
  batchListing seen(lib);
  for (const PhotoRef& ref : refs) {
    undoOp step;
    auto r = actListed(lib, seen, ref.Folder, ref.Stem, action, rating, user, step);
    if (keepStep(r.ok(), step)) mergeStep(batch, step, first);
    if (!r.ok()) {
      out.errors.push_back(ref.Stem + ": " + r.error().message());
      // An empty entry keeps items in line with refs; errors holds just the failures.
      out.items.emplace_back();
      continue;
    }
    out.items.push_back(std::move(*r));
  }
  lib.pushUndo(batch);
  out.counts = lib.countsLocked();
  return out;
}

namespace {

// The longest file name the file system of folder (or of its nearest
// existing parent) takes.
size_t nameMax(std::string folder) {
  for (int i = 0; i < 3 && !vfs::IsVolume(folder); i++, folder = dirName(folder)) {
    // pathconf fails for a folder that is not made yet, and then its parent is asked, over three
    // levels at most.
    long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (n > 0) return size_t(n);
  }
  return 255;
}

}  // namespace

// Moves the contents of step into batch, so step is used up afterwards. The batch takes folder,
// stem and root from the first step merged.
void mergeStep(undoOp& batch, undoOp& step, bool& first) {
  if (first) {
    batch.Folder = step.Folder;
    batch.Stem = step.Stem;
    batch.Root = step.Root;
    first = false;
  }
  for (rename& x : step.Renames) batch.Renames.push_back(std::move(x));
  // Created files without a signature are removed by undo as they are; the
  // signatures, where a step has them, stay beside their files.
  if (!step.CreatedSig.empty() || !batch.CreatedSig.empty()) {
    // Must run before the files are appended. If batch has two files without signatures and step
    // one with, two empty entries are added first and the new signature lands at index 2, beside
    // its file.
    batch.CreatedSig.resize(batch.Created.size());
    step.CreatedSig.resize(step.Created.size());
  }
  for (std::string& x : step.Created) batch.Created.push_back(std::move(x));
  for (std::string& x : step.CreatedSig) batch.CreatedSig.push_back(std::move(x));
  for (stateUndo& x : step.State) batch.State.push_back(std::move(x));
  for (tagUndo& x : step.Tags) batch.Tags.push_back(std::move(x));
  for (privUndo& x : step.Private) batch.Private.push_back(std::move(x));
  batch.PrivateN += step.PrivateN;
}

Status applyRenames(const std::vector<rename>& renames) { return applyRenames(renames, nullptr); }

// Checks all names before touching a file, then renames in order. On a failure the files already
// moved go back, and those that cannot are added to standing if it is given.
Status applyRenames(const std::vector<rename>& renames, std::vector<rename>* standing) {
  for (const rename& r : renames) {
    std::string name = baseName(r.To);
    if (size_t most = nameMax(dirName(r.To)); name.size() > most)
      return Error(fmt::format("{} would be too long a file name for the file system (at most {} bytes): give the "
                               "photo a shorter name first",
                               name, most),
                   ErrKind::Invalid);
  }
  for (const rename& r : renames) {
    auto st = vfs::Lstat(r.To);
    if (st.ok()) return Error(fmt::format("{} already exists", r.To), ErrKind::Exist);
    // Any other error leaves open whether the name is free, so it stops the work as well.
    if (!st.error().is(ErrKind::NotExist)) return st.error();
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    Status s = moveFile(renames[i].From, renames[i].To);
    if (s.ok()) continue;
    // A destination that appeared after the check above was not touched.
    Error err = s.error();
    if (err.is(ErrKind::Exist)) {
      err = Error(fmt::format("{} already exists", renames[i].To), ErrKind::Exist);
    } else if (auto src = vfs::Lstat(renames[i].From); !src.ok() && src.error().is(ErrKind::NotExist)) {
      // Another program moved the photo first.
      err = Error(fmt::format("{} was moved or removed meanwhile, perhaps by another program: reload and try again",
                              renames[i].From),
                  ErrKind::NotExist);
    }
    std::vector<std::string> stuck;
    // Runs from i - 1 down to 0: if the third rename fails, the second is taken back and then the
    // first. With i at 0 the loop does nothing.
    for (size_t j = i; j-- > 0;) {
      const rename& r = renames[j];
      if (Status back = moveFile(r.To, r.From); !back.ok()) {
        logf("could not move {} back to {}: {}", r.To, r.From, back.error().message());
        stuck.push_back(r.To);
        // Put in front because the loop runs backwards, which keeps standing in the order of
        // renames.
        if (standing) standing->insert(standing->begin(), r);
      }
    }
    if (stuck.empty()) return err;
    return Error(fmt::format("{}; moving back failed, so {} {} still moved: {}", err.message(), stuck.size(),
                             stuck.size() == 1 ? "file is" : "files are", fmt::join(stuck, ", ")),
                 err);
  }
  return {};
}

// Renames where it can, and copies and then removes the source where the two paths lie on
// different file systems. An existing destination is not replaced either way.
Status moveFile(const std::string& from, const std::string& to) {
  (void)vfs::MkdirAll(dirName(to), 0755);
  Status s = vfs::RenameNoReplace(from, to);
  if (s.ok() || !s.error().is(ErrKind::CrossDevice)) return s;
  // copyFile returns success only after flushing data and name, so the source may go after this
  // line.
  BD_TRY(copyFile(from, to));
  Status rm = vfs::Remove(from);
  if (rm.ok()) return {};
  // Only a source that is surely still there lets the copy go: otherwise the
  // copy may be the only one left.
  auto still = vfs::Lstat(from);
  if (!still.ok()) {
    // The source is gone after all, so the move is complete.
    if (still.error().is(ErrKind::NotExist)) return {};
    return Error(fmt::format("{}; the copy {} is kept as well", rm.error().message(), to), rm.error());
  }
  // The source still stands, so the copy is removed, or the photo would exist twice.
  if (Status undo = vfs::Remove(to); !undo.ok()) {
    return Error(fmt::format("{}; the copy {} stays as well: {}", rm.error().message(), to, undo.error().message()),
                 rm.error());
  }
  return rm;
}

// Writes the copy under a temporary name in the target folder and gives it the final name at the
// end, so a reader does not meet a half-written photo. Permission bits and modification time are
// taken from the source.
Status copyFile(const std::string& from, const std::string& to) {
  std::string folder = dirName(to);
  (void)vfs::MkdirAll(folder, 0755);
  // An early look that spares copying a large file in vain. RenameNoReplace below settles it if
  // the name is taken meanwhile.
  if (vfs::Lstat(to).ok()) return vfs::pathErr("open", to, vfs::errExist());
  auto in = vfs::Open(from);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto fi = (*in)->Stat();
  if (!fi.ok()) return fi.error();
  // Made in the target folder, so that the final rename stays within one file system.
  auto made = createPart(folder, fi->mode & 0777);
  if (!made.ok()) return made.error();
  const std::string& part = made->path;
  std::unique_ptr<vfs::WFile>* out = &made->file;
  // Covers each early return from here on. It is dismissed after the rename, when the temporary
  // name no longer exists.
  ScopeExit dropPart([&] {
    (*out)->Discard();
    (void)vfs::Remove(part);
  });
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    BD_TRY((*out)->Write(buf.data(), *n));
  }
  BD_TRY((*out)->Sync());
  BD_TRY((*out)->Close());
  // Set after the last write and the close, since writing would change the time again. The access
  // time gets the same value.
  BD_TRY(vfs::Chtimes(part, fi->modTimeNs, fi->modTimeNs));
  // The data and the temporary's entry reach the disk before the final name
  // does, so that a power cut never leaves that name on a partial file; the
  // final name is flushed before the source may go.
  BD_TRY(vfs::SyncDir(folder));
  BD_TRY(vfs::RenameNoReplace(part, to));
  dropPart.dismiss();
  // A name that may not have reached the disk is not reported as a copy: it is removed, and the
  // failure makes moveFile keep the source.
  if (Status s = vfs::SyncDir(folder); !s.ok()) {
    (void)vfs::Remove(to);
    return s;
  }
  return {};
}

// Strict because sweepFolder deletes what matches: after the prefix come digits, one dash and
// lowercase hex digits. "100-0af" passes; "100-", "-0af" and "100-0a-f" do not.
bool isPartName(std::string_view name) {
  if (name.substr(0, kPartPrefix.size()) != kPartPrefix) return false;
  std::string_view rest = name.substr(kPartPrefix.size());
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool ok = i < dash ? (c >= '0' && c <= '9')
                       : i == dash || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

namespace {

// The creation time in a temporary name.
int64_t partTime(std::string_view name) {
  // Expects a name that isPartName has accepted; otherwise the characters need not be digits.
  std::string_view rest = name.substr(kPartPrefix.size());
  int64_t t = 0;
  for (char c : rest.substr(0, rest.find('-'))) {
    // A number too large for int64_t ends as the greatest value. sweepFolder takes that for a time
    // in the future and leaves the file.
    if (t > (INT64_MAX - 9) / 10) return INT64_MAX;
    t = t * 10 + (c - '0');
  }
  return t;
}

bool isPileFolder(const std::string& n) {
  return n == "Good" || n == "OK" || n == "Bad" || n == "Delete" || n == "Public";
}

// The folder and, with subfolders, its sub-folders one level down (where
// developer outputs lie), leaving out piles, Private and hidden ones.
void sweepFolder(const std::string& folder, bool subfolders, int64_t now) {
  auto list = vfs::ReadDir(folder);
  if (!list.ok()) return;
  for (const vfs::DirEntry& e : *list) {
    std::string path = joinPath(folder, e.name);
    if (e.isDir()) {
      // The call inside passes false, so the search ends one level down.
      if (subfolders && !e.name.empty() && e.name[0] != '.' && e.name != "Private" && !isPileFolder(e.name))
        sweepFolder(path, false, now);
      continue;
    }
    if (!isPartName(e.name)) continue;
    int64_t made = partTime(e.name);
    // A file dated in the future, as after the clock was set back, stays. One made at 1000 is kept
    // at 4599 and removed from 4600 on.
    if (made > now || now - made < kPartMaxAgeSeconds) continue;
    if (Status s = vfs::Remove(path); s.ok()) {
      logf("removed {}, left by an interrupted copy", path);
    } else {
      logf("couldn't remove {}: {}", path, s.error().message());
    }
  }
}

}  // namespace

// Looks at the files directly in the folder, not at those in its sub-folders.
void sweepPartFolder(const std::string& folder) { sweepFolder(folder, false, unixSeconds()); }

void sweepPartFiles(const Library& lib) {
  int64_t now = unixSeconds();
  std::vector<std::string> bases = lib.roots;
  if (!lib.output.empty()) bases.push_back(lib.output);
  // Where copies are made: the bases (undo moves photos back there), their
  // piles, and the developer sub-folders of both.
  for (const std::string& b : bases) {
    if (!lib.writable(b)) continue;
    sweepFolder(b, true, now);
    // The sweep of the base leaves the piles out, so they get their own here. A pile that does not
    // exist cannot be listed and is passed over.
    for (const char* pile : {"Good", "OK", "Bad", "Delete", "Public"}) sweepFolder(joinPath(b, pile), true, now);
  }
}

}  // namespace brindlex

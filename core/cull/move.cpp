#include "core/cull/move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/cull/organize.h"
#include "core/cull/verify.h"
#include "core/library/actions.h"
#include "core/library/library.h"
#include "core/library/listing_cache.h"
#include "core/library/no_links.h"
#include "core/library/piles.h"
#include "core/places/geo_guess.h"
#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/vfs/mount.h"
#include "internal/vfs/sample.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr size_t kMoveBuffer = size_t(4) << 20;

struct fileId {
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  bool ok = false;
  bool operator==(const fileId& o) const { return ok && o.ok && dev == o.dev && ino == o.ino; }
};

fileId idOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_nlink, true};
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct photoFiles {
  std::vector<std::string> files;
  std::string shown;  // the file the library shows for the photo
};

struct placed {
  PhotoRef ref;
  std::string shown;
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> made;
  bool keepOriginals = false;  // a source folder the library may not change
};

}  // namespace

std::string existingParent(const std::string& path) {
  std::string p = cleanPath(path);
  for (;;) {
    auto st = vfs::Stat(p);
    if (st.ok() || !st.error().is(ErrKind::NotExist)) return p;
    std::string up = dirName(p);
    if (up == p) return p;
    p = up;
  }
}

std::string mountOf(const std::string& path) {
  std::string shown = vfs::Display(path);
  return shown.substr(0, shown.find('/'));
}

bool sameStorage(const std::string& a, const std::string& b) {
  bool va = vfs::IsVolume(a), vb = vfs::IsVolume(b);
  if (!va && !vb) {
    // Linux paths carry no volume names: one device is one storage.
    struct stat sa {}, sb {};
    if (::stat(existingParent(a).c_str(), &sa) != 0 || ::stat(existingParent(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
  }
  if (va != vb) return false;
  if (vfs::Display(a).empty()) return false;
  return mountOf(a) == mountOf(b);
}

namespace {

// samePath of two local paths whose facts were read already.
bool sameName(const std::string& a, const std::string& b, const fileId& ia, const fileId& ib) {
  if (!(ia == ib)) return false;
  if (cleanPath(a) == cleanPath(b)) return true;
  // One file under two texts is one name unless the two are separate hard
  // links (a same-drive move between its phases): a symbolic link to the
  // file, or the file's own folder reached another way, is the same name.
  if (isSymlink(a) || isSymlink(b) || ia.links == 1) return true;
  return idOf(dirName(a)) == idOf(dirName(b)) && baseName(a) == baseName(b);
}

}  // namespace

bool samePath(const std::string& a, const std::string& b) {
  if (vfs::IsVolume(a) || vfs::IsVolume(b)) return a == b;
  return sameName(a, b, idOf(a), idOf(b));
}

Result<std::string> copySynced(const std::string& source, const std::string& folder) {
  auto in = vfs::Open(source);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto fi = (*in)->Stat();
  if (!fi.ok()) return fi.error();
  auto made = createPart(folder, fi->mode & 0777);
  if (!made.ok()) return made.error();
  const std::string part = made->path;
  ScopeExit dropPart([&] {
    made->file->Discard();
    (void)vfs::Remove(part);
  });
  std::vector<char> buf(kMoveBuffer);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    BD_TRY(made->file->Write(buf.data(), *n));
  }
  BD_TRY(made->file->Sync());
  BD_TRY(made->file->Close());
  BD_TRY(vfs::Chtimes(part, fi->modTimeNs, fi->modTimeNs));
  dropPart.dismiss();
  return part;
}

Status placeChecked(const std::string& source, const std::string& target, bool link) {
  if (link && !vfs::IsVolume(source) && !vfs::IsVolume(target) && sameStorage(source, target)) {
    if (vfs::Link(source, target)) {
      if (idOf(source) == idOf(target)) return {};
      ::unlink(target.c_str());
      return Error("the new name did not check out");
    }
  }
  auto part = copySynced(source, dirName(target));
  if (!part.ok()) return part.error();
  ScopeExit dropPart([&] { (void)vfs::Remove(*part); });
  BD_TRY(verifyCopy(source, *part, target));
  if (vfs::Lstat(target).ok()) return Error("its name was taken meanwhile");
  // A plain rename would replace a file that took the name since the check.
  if (Status s = vfs::RenameNoReplace(*part, target); !s) {
    if (s.error().is(ErrKind::Exist)) return Error("its name was taken meanwhile");
    return s;
  }
  dropPart.dismiss();
  return {};
}

void moveGeo(const std::string& stem, const std::string& sourceDir, const std::string& targetDir, bool keepSource) {
  auto from = geoOf(sourceDir);
  if (!from || vfs::IsVolume(targetDir)) return;
  auto entry = from->find(stem);
  if (entry == from->end()) return;
  geoGuesses to;
  if (auto have = geoOf(targetDir)) to = *have;
  to[stem] = entry->second;
  if (!writeGeo(targetDir, to)) return;
  if (keepSource) return;
  geoGuesses rest = *from;
  rest.erase(stem);
  (void)writeGeo(sourceDir, rest);
}

Result<moveResult> MovePhotos(Library& lib, const moveReq& req) {
  moveResult res;
  res.dest = req.dest;
  auto parsed = parseOrganize(req.org);
  if (!parsed.ok()) return parsed.error();
  std::optional<organize> plan = std::move(parsed->plan);
  // Files and the listing follow what lies on disk now, and so does the reload after the move.
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(lib.mu);
    forgetListingsLocked(lib);
  };
  forget();
  ScopeExit forgetAfter(forget);
  if (plan) {
    LibraryState st = lib.State();
    std::map<PhotoRef, const Item*, refLess> byRef;
    for (const Item& it : st.items) byRef[PhotoRef{it.Folder, it.Stem, it.Root}] = &it;
    std::vector<orgItem> photos;
    {
      std::lock_guard<std::mutex> lock(lib.mu);
      for (const PhotoRef& ref : req.items) {
        auto f = byRef.find(ref);
        photos.push_back(orgItemOf(&lib, f == byRef.end() ? Item{} : *f->second));
      }
    }
    plan->makePlan(photos);
  }

  // One listing per pile for the whole request, as Files would give each photo's files.
  std::map<std::string, std::unordered_map<std::string, photoFiles>> piles;
  const photoFiles none;
  auto filesOf = [&](const PhotoRef& ref) -> const photoFiles& {
    auto [at, fresh] = piles.try_emplace(ref.Folder);
    if (fresh && validPile(ref.Folder)) {
      std::lock_guard<std::mutex> lock(lib.mu);
      for (const auto& [stem, g] : lib.scanGroups(ref.Folder)) {
        photoFiles& f = at->second[stem];
        for (const member& m : g.files) f.files.push_back(joinPath(lib.dir(m.Root, ref.Folder), m.Name));
        if (g.prio != kNoDisplay) f.shown = joinPath(lib.dir(g.disp.Root, ref.Folder), g.disp.Name);
      }
    }
    auto f = at->second.find(ref.Stem);
    return f == at->second.end() ? none : f->second;
  };
  auto problem = [&](std::string line) { res.problems.push_back(std::move(line)); };
  std::vector<placed> complete;
  std::set<std::string> swept;
  for (const PhotoRef& ref : req.items) {
    const photoFiles& pf = filesOf(ref);
    const std::vector<std::string>& files = pf.files;
    if (files.empty()) {
      problem(ref.Stem + ": not found");
      res.kept++;
      continue;
    }
    placed p;
    p.ref = ref;
    p.shown = pf.shown;
    p.dir = req.dest;
    std::string sub;
    std::string reason;
    if (plan) {
      // A place name never leads out of the destination, nor through a link below it.
      if (auto f = plan->plan.find(ref); f != plan->plan.end() && safeRelPath(f->second)) {
        sub = f->second;
        p.dir = joinPath(req.dest, sub);
        if (Status s = walkBelow(req.dest, sub, false); !s && s.error().is(ErrKind::Invalid))
          reason = s.error().message();
      }
    }
    for (const std::string& file : files) {
      if (!reason.empty()) break;
      std::string target = joinPath(p.dir, baseName(file));
      if (req.rename && !sameStorage(file, target)) {
        reason = "rename works only within one drive or volume (use move)";
      } else if (samePath(file, target)) {
        reason = "already in " + p.dir;
      } else if (auto there = vfs::Lstat(target); there.ok()) {
        // Only a file of its own at the name can be the copy: a link would
        // leave the photo's one content to whatever it points at.
        if (!there->isRegular()) {
          reason = baseName(target) + " is there already, and is not a file of its own";
        } else if (!verifyCopy(file, target, target)) {
          reason = baseName(target) + " is there already, a different file";
        }
      }
      if (!reason.empty()) break;
      p.files.emplace_back(file, target);
      if (!lib.writable(dirName(file))) p.keepOriginals = true;
    }
    if (!reason.empty()) {
      problem(ref.Stem + ": " + reason + "; kept here");
      res.kept++;
      continue;
    }
    if (Status s = walkBelow(req.dest, sub, true); !s) {
      problem(p.dir + ": " + s.error().message());
      res.failed++;
      continue;
    }
    if (swept.insert(p.dir).second) sweepPartFolder(p.dir);
    for (const auto& [source, target] : p.files) {
      if (auto there = vfs::Lstat(target); there.ok()) {
        if (there->isRegular()) continue;  // the same content, there already
        reason = baseName(source) + ": " + baseName(target) + " is there already, and is not a file of its own";
        break;
      }
      // A second name of a protected original would let a change to the
      // copy change the original: such sources are always copied.
      if (Status s = placeChecked(source, target, !p.keepOriginals); !s) {
        reason = baseName(source) + ": " + s.error().message();
        break;
      }
      p.made.push_back(target);
    }
    if (!reason.empty()) {
      problem(reason + "; its original stays");
      for (const std::string& m : p.made) (void)vfs::Remove(m);
      res.failed++;
      continue;
    }
    res.copied++;
    complete.push_back(std::move(p));
  }

  int keptCopies = 0;
  if (res.failed > 0) {
    problem(fmt::format(
        "No originals were removed, since {} photo(s) could not be copied; the {} copied are in {}. Fix the "
        "problem and run the same move again to finish.",
        res.failed, res.copied, req.dest));
  } else {
    // The new names reach the disk before any original goes.
    std::map<std::string, Status> flushed;
    for (const placed& p : complete)
      if (!flushed.count(p.dir)) flushed[p.dir] = vfs::SyncDir(p.dir);
    for (const placed& p : complete) {
      if (const Status& s = flushed[p.dir]; !s) {
        problem(p.ref.Stem + ": " + p.dir + " could not be flushed to disk: " + s.error().message() +
                "; the original stays");
        res.kept++;
        continue;
      }
      std::string changed;
      for (const auto& [source, target] : p.files) {
        // Just before the removals: a source that is its own target is never removed.
        bool local = !vfs::IsVolume(source) && !vfs::IsVolume(target);
        fileId is = local ? idOf(source) : fileId{}, it = local ? idOf(target) : fileId{};
        if (local ? sameName(source, target, is, it) : source == target) {
          changed = p.ref.Stem + ": already in " + p.dir + "; kept here";
          break;
        }
        if (auto there = vfs::Lstat(target); !there.ok() || !there->isRegular()) {
          changed = baseName(source) + ": the copy changed; the original stays";
          break;
        }
        if (local && is == it) continue;  // one file under two names holds one content
        auto a = vfs::sampleFile(source);
        auto b = vfs::sampleFile(target);
        if (!a.ok() || !b.ok() || !(*a == *b)) {
          changed = baseName(source) + ": the copy changed; the original stays";
          break;
        }
      }
      if (!changed.empty()) {
        problem(changed);
        res.kept++;
        continue;
      }
      const std::string sourceDir = dirName(p.files.front().first);
      if (p.keepOriginals) {
        problem(p.ref.Stem + ": copied; immutable mode keeps the original");
        moveGeo(p.ref.Stem, sourceDir, p.dir, true);
        keptCopies++;
        continue;
      }
      // The shown file goes last and a failed removal ends the photo's: what
      // stays is still a photo of the library, so the same request finishes it.
      std::vector<std::string> sources;
      for (const auto& [source, target] : p.files)
        if (source != p.shown) sources.push_back(source);
      for (const auto& [source, target] : p.files)
        if (source == p.shown) sources.push_back(source);
      for (const std::string& source : sources) {
        if (Status s = vfs::Remove(source); !s && !s.error().is(ErrKind::NotExist)) {
          problem(baseName(source) + ": copied, but the original could not be removed: " + s.error().message());
          break;
        }
      }
      moveGeo(p.ref.Stem, sourceDir, p.dir, false);
      res.moved++;
    }
  }

  if (res.failed > 0) {
    res.message = fmt::format("Copied {} photo(s) to {}, but {} failed, so no originals were removed", res.copied,
                              req.dest, res.failed);
  } else if (keptCopies > 0 && res.moved == 0) {
    res.message = fmt::format("Copied {} photo(s) to {}; immutable mode keeps the originals", keptCopies, req.dest);
  } else {
    res.message = fmt::format("{} {} photo(s) to {}", req.rename ? "Renamed" : "Moved", res.moved, req.dest);
    if (keptCopies > 0)
      res.message += fmt::format("; {} copied, as immutable mode keeps their originals", keptCopies);
  }
  if (res.kept > 0) res.message += fmt::format("; {} kept", res.kept);
  return res;
}

}  // namespace brindlex

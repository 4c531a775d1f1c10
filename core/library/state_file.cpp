/*
 * Keeps the decisions about root photos and the erased signatures in one JSON file per base
 * folder, and tells from them which root photos are already copied into a pile. Readers go through
 * stateAt, which loads a file on first use and again once its size or time differs from what was
 * last seen. Writers hand a stateChange to stateFile::save, which reads, changes and replaces the
 * file under two locks. Warnings wait in the stateFile until takeWarnings moves them to the
 * library, and a save or reload drops the kept listing items built from older records.
 */
#include "core/library/state_file.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/library/culling_later.h"
#include "core/library/library.h"
#include "core/library/listing_cache.h"
#include "core/library/metadata_dir.h"
#include "core/library/name_grammar.h"
#include "core/library/piles.h"
#include "core/library/replace_file.h"
#include "core/media/formats.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr const char* kStateName = "state.json";
constexpr const char* kOlderStateName = ".brindlex-state.json";
constexpr size_t kMaxTagBytes = 40;

// The limit counts bytes, not letters: 40 times a passes and 41 fails, while a letter such as ö
// uses two. Spaces, dots, slashes and underscores are refused, so a tag cannot form a path.
bool validTag(const std::string& t) {
  static const RE2 rule("^[\\p{L}\\p{N}-]+$");
  return !t.empty() && t.size() <= kMaxTagBytes && RE2::FullMatch(t, rule);
}

struct parsed {
  std::map<std::string, stateRec> recs;
  std::vector<std::string> erased;
  int dropped = 0;
};

// Returns none when the text as a whole is unusable, which makes readInto move the file aside; a
// single record of the wrong shape is enough. Votes and tags with bad names are milder: cleanRec
// drops and counts them, and the rest stays. A missing or null field reads as empty.
std::optional<parsed> parseState(std::string_view text) {
  auto j = jsonDecode(text);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  parsed out;
  if (const Json* p = jsonField(*j, "photos"); p && !p->is_null()) {
    if (!p->is_object()) return std::nullopt;
    for (auto it = p->begin(); it != p->end(); ++it) {
      auto r = stateRecFromJson(*it);
      if (!r) return std::nullopt;
      out.recs[it.key()] = cleanRec(std::move(*r), &out.dropped);
    }
  }
  if (const Json* e = jsonField(*j, "erased"); e && !e->is_null()) {
    if (!e->is_array()) return std::nullopt;
    for (const Json& s : *e) {
      if (!s.is_string()) return std::nullopt;
      out.erased.push_back(s.get<std::string>());
    }
  }
  return out;
}

std::string encodeState(const std::map<std::string, stateRec>& recs, const std::vector<std::string>& erased) {
  Json j = Json::object();
  Json photos = Json::object();
  for (const auto& [k, r] : recs) photos[k] = stateRecJson(r);
  j["photos"] = std::move(photos);
  if (!erased.empty()) j["erased"] = erased;
  return jsonEncode(j, {1, false, true});
}

// One process-wide lock per state file, so that two libraries of this
// process never interleave their read-change-write.
std::mutex& pathLock(const std::string& path) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(mapMu);
  auto& m = locks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// flock on .brindlex/state.lock for other processes; a folder that takes no
// lock (a mounted backend) is written without it.
class fileLock {
 public:
  explicit fileLock(const std::string& metaDir) {
    std::string p = joinPath(metaDir, "state.lock");
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Waits until another holder lets go. On failure fd_ becomes -1 and the save goes on without
    // this lock; otherwise the close in the destructor releases it.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~fileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  fileLock(const fileLock&) = delete;
  fileLock& operator=(const fileLock&) = delete;

 private:
  int fd_ = -1;
};

// Reads the file at f.path into f. A missing file is empty; one that does
// not parse is moved aside so that no save overwrites it.
void readInto(stateFile& f) {
  f.Recs.clear();
  f.Erased.clear();
  f.size = -1;
  f.modNs = 0;
  // The stat comes before the read. If the file is replaced in between, the older size and time
  // are kept with the newer text, and stateAt just reads once more; the other order could hide a
  // change.
  auto st = vfs::Stat(f.path);
  if (!st.ok()) return;
  auto text = vfs::ReadFile(f.path);
  if (!text.ok()) {
    f.warnings.push_back(fmt::format("couldn't read {}: {}", f.path, text.error().message()));
    return;
  }
  auto p = parseState(*text);
  if (!p) {
    std::string bad = f.path + ".bad";
    // After the move size is still -1, the mark of a missing file, so stateAt does not take the
    // absence for a change.
    if (Status s = vfs::Rename(f.path, bad); s.ok()) {
      f.warnings.push_back(fmt::format("{} could not be read and was moved aside to {}", f.path, bad));
    } else {
      f.warnings.push_back(fmt::format("{} could not be read and could not be moved aside: {}", f.path,
                                       s.error().message()));
      f.size = st->size;
      f.modNs = st->modTimeNs;
    }
    return;
  }
  // warnedDropped outlives the read, unlike Recs: the bad names turn up again at every read until
  // a save writes the cleaned records.
  if (p->dropped > 0 && !f.warnedDropped) {
    f.warnedDropped = true;
    f.warnings.push_back(fmt::format("{}: left out {} votes or tags with names that are not allowed", f.path,
                                     p->dropped));
  }
  f.Recs = std::move(p->recs);
  f.Erased = std::move(p->erased);
  f.size = st->size;
  f.modNs = st->modTimeNs;
}

void takeWarnings(Library& lib, stateFile& f) {
  for (std::string& w : f.warnings) {
    logf("{}", w);
    lib.warnings.push_back(std::move(w));
  }
  f.warnings.clear();
}

void forgetKeptItems(Library& lib) {
  if (lib.kept) lib.kept->forgetItems();
}

// The output folder wins over the roots. Without one, a root index out of range falls back to the
// first root, and no roots at all give "", for which stateAt returns null.
std::string baseOf(const Library& lib, int root) {
  if (!lib.output.empty()) return lib.output;
  if (root >= 0 && root < int(lib.roots.size())) return lib.roots[size_t(root)];
  return lib.roots.empty() ? std::string() : lib.roots[0];
}

}  // namespace

bool emptyRec(const stateRec& r) {
  return r.Rating == 0 && r.edit.Rot == 0 && r.edit.Crop.size() != 4 && r.Tags.empty() && !r.Decided &&
         r.votes.empty();
}

// dropped is added to, not set, so parseState can total a whole file; it must not be null. The
// tags that stay keep their order.
stateRec cleanRec(stateRec r, int* dropped) {
  for (auto it = r.votes.begin(); it != r.votes.end();) {
    if (!it->first.empty() && validUser(it->first)) {
      ++it;
      continue;
    }
    it = r.votes.erase(it);
    ++*dropped;
  }
  std::vector<std::string> tags;
  for (std::string& t : r.Tags) {
    if (validTag(t)) {
      tags.push_back(std::move(t));
    } else {
      ++*dropped;
    }
  }
  r.Tags = std::move(tags);
  return r;
}

// Two seconds share one unit: times of 10 s and 11 s both end in :5, and 12 s in :6. A copy whose
// time was rounded down to an even second therefore still matches its original.
std::string fileSig(const std::string& path) {
  auto st = vfs::Stat(path);
  if (!st.ok()) return "";
  int64_t secs = st->modTimeNs / 1000000000;
  // Division truncates towards zero, so a time before 1970 with a fraction is moved down to its
  // whole second: -0.5 s becomes -1, not 0.
  if (st->modTimeNs < 0 && st->modTimeNs % 1000000000 != 0) --secs;
  return std::to_string(st->size) + ":" + std::to_string(secs / 2);
}

// Finer than fileSig: it keeps the full nanoseconds, and Lstat describes a link itself instead of
// its target.
std::string createdSig(const std::string& path) {
  auto st = vfs::Lstat(path);
  if (!st.ok()) return "";
  return std::to_string(st->size) + ":" + std::to_string(st->modTimeNs);
}

Status stateFile::save(const stateChange& c) {
  std::lock_guard<std::mutex> plock(pathLock(path));
  // The lock file lies in the metadata folder, so the folder has to exist before fileLock opens
  // it.
  BD_TRY(ensureMetaDir(base));
  fileLock flock(dirName(path));
  // The records in memory may be older than the file. Reading under the locks and then applying
  // just c keeps what others saved meanwhile.
  readInto(*this);
  // Applied in order, so the last put of a repeated key counts. An empty record removes the key,
  // as none does.
  for (const auto& [key, rec] : c.puts) {
    if (rec && !emptyRec(*rec)) {
      Recs[key] = *rec;
    } else {
      Recs.erase(key);
    }
  }
  std::unordered_set<std::string> had(Erased.begin(), Erased.end());
  for (const std::string& s : c.erased)
    if (!s.empty() && had.insert(s).second) Erased.push_back(s);
  Status s = writeReplace(path, encodeState(Recs, Erased), 0644);
  // Nothing of c may stay in memory when the write failed, so the file is read back.
  if (!s.ok()) {
    readInto(*this);
    return s;
  }
  // Noting the new size and time keeps stateAt from taking this save for one by somebody else. If
  // the stat fails, the old values stay and the next stateAt reads again.
  if (auto st = vfs::Stat(path); st.ok()) {
    size = st->size;
    modNs = st->modTimeNs;
  }
  return {};
}

stateFile* stateAt(Library& lib, const std::string& base) {
  if (base.empty()) return nullptr;
  bool known = base == lib.output && !lib.output.empty();
  // Roots count as base folders only without an output, so a root's path is refused once the
  // library has one.
  if (lib.output.empty())
    for (const std::string& r : lib.roots) known = known || r == base;
  if (!known) return nullptr;
  auto it = lib.states.find(base);
  if (it == lib.states.end()) {
    stateFile f;
    f.base = base;
    f.path = metaPath(base, kStateName, kOlderStateName);
    {
      std::lock_guard<std::mutex> plock(pathLock(f.path));
      readInto(f);
    }
    it = lib.states.emplace(base, std::move(f)).first;
    takeWarnings(lib, it->second);
    return &it->second;
  }
  // Another library or device may have saved since.
  stateFile& f = it->second;
  auto st = vfs::Stat(f.path);
  // A file that is gone counts as changed only if it was there at the last read. Other stat errors
  // leave the records in memory as they are.
  bool changed = st.ok() ? (st->size != f.size || st->modTimeNs != f.modNs)
                         : (st.error().is(ErrKind::NotExist) && f.size >= 0);
  if (changed) {
    {
      std::lock_guard<std::mutex> plock(pathLock(f.path));
      readInto(f);
    }
    takeWarnings(lib, f);
    forgetKeptItems(lib);
  }
  return &f;
}

// Never null, unlike stateAt: without a base folder it gives an empty state file with no path,
// reset on every such call, in which a lookup finds nothing.
stateFile& stateFor(Library& lib, int root) {
  static stateFile none;
  stateFile* f = stateAt(lib, baseOf(lib, root));
  if (!f) {
    none = stateFile{};
    return none;
  }
  return *f;
}

// The key is the input folder's path and the stem without its votes, as in /a/IMG_1. The folder is
// part of it because several roots share the output's state file, where /a/IMG_1 and /b/IMG_1 must
// stay apart.
std::string stateKey(const Library& lib, const group& g) {
  std::string root;
  if (g.disp.Root >= 0 && g.disp.Root < int(lib.roots.size())) root = lib.roots[size_t(g.disp.Root)];
  return root + "/" + splitVotes(g.stem).base;
}

std::optional<stateRec> Library::stateGet(const group& g) {
  if (!immutable || g.disp.Root < 0 || g.disp.Root >= int(roots.size())) return std::nullopt;
  stateFile& f = stateFor(*this, g.disp.Root);
  auto it = f.Recs.find(stateKey(*this, g));
  if (it == f.Recs.end()) return std::nullopt;
  return it->second;
}

Status statePut(Library& lib, const group& g, const stateRec& r) {
  stateFile* f = stateAt(lib, baseOf(lib, g.disp.Root));
  if (!f) return Error("no folder to keep the decisions about this photo in");
  stateChange c;
  c.puts.emplace_back(stateKey(lib, g), r);
  // Even a failed save has read the file again and may have brought in records of others, so the
  // warnings are taken and the kept items dropped in both cases.
  Status s = f->save(c);
  takeWarnings(lib, *f);
  forgetKeptItems(lib);
  return s;
}

// Has to be called before the change is put, since it copies the record as it stands. Had tells a
// photo without a record from one with a record, so that stateRestore can remove the key again.
stateUndo stateUndoOf(Library& lib, const group& g) {
  stateUndo u;
  u.Key = stateKey(lib, g);
  u.Dir = baseOf(lib, g.disp.Root);
  if (auto r = lib.stateGet(g)) {
    u.Prev = *r;
    u.Had = true;
  }
  return u;
}

Status stateRestore(Library& lib, const stateUndo& s) {
  // Dir comes from a logged step, which anything may have edited.
  stateFile* f = stateAt(lib, s.Dir);
  if (!f) return errorf("can't undo: {} is not a folder of this library", s.Dir);
  int dropped = 0;
  stateChange c;
  // The logged record passes the same name rules as one read from the file, because votes and tags
  // end up in file names.
  c.puts.emplace_back(s.Key, s.Had ? std::optional<stateRec>(cleanRec(s.Prev, &dropped)) : std::nullopt);
  if (dropped > 0) logf("undo: left out {} votes or tags of {} with names that are not allowed", dropped, s.Key);
  Status st = f->save(c);
  takeWarnings(lib, *f);
  forgetKeptItems(lib);
  return st;
}

Status stateAddErased(Library& lib, int root, const std::vector<std::string>& sigs) {
  stateFile* f = stateAt(lib, baseOf(lib, root));
  if (!f || sigs.empty()) return {};
  stateChange c;
  c.erased = sigs;
  Status s = f->save(c);
  takeWarnings(lib, *f);
  forgetKeptItems(lib);
  return s;
}

namespace {

// Calls fn with the signature of every regular file directly in a pile
// folder, then with the erased ones of the state files.
template <typename F>
void eachCopySig(Library& lib, F fn) {
  // To lib.dir the index n, one past the last root, means the output folder.
  int n = int(lib.roots.size());
  std::vector<int> bases;
  if (!lib.output.empty()) {
    bases.push_back(n);
  } else {
    for (int i = 0; i < n; ++i) bases.push_back(i);
  }
  for (int b : bases) {
    for (const char* pile : {"Good", "Bad", "Delete", "Public"}) {
      std::string folder = lib.dir(b, pile);
      if (folder.empty()) continue;
      auto list = vfs::ReadDir(folder);
      if (!list.ok()) continue;
      for (const vfs::DirEntry& e : *list) {
        if (e.isDir()) continue;
        auto fi = e.info();
        if (!fi.ok() || !fi->isRegular()) continue;
        // Must stay the same formula as in fileSig, as the strings are compared; here it works
        // from the directory entry.
        int64_t secs = fi->modTimeNs / 1000000000;
        if (fi->modTimeNs < 0 && fi->modTimeNs % 1000000000 != 0) --secs;
        fn(std::to_string(fi->size) + ":" + std::to_string(secs / 2));
      }
    }
  }
  // With an output folder all roots lead to one state file, so its erased signatures come once per
  // root. The set in copySigs ignores the repeats.
  for (int i = 0; i < n; ++i)
    for (const std::string& s : stateFor(lib, i).Erased) fn(s);
}

std::shared_ptr<std::unordered_set<std::string>> copySigs(Library& lib) {
  auto sigs = std::make_shared<std::unordered_set<std::string>>();
  eachCopySig(lib, [&](std::string s) { sigs->insert(std::move(s)); });
  return sigs;
}

}  // namespace

void noteCopiesLocked(Library& lib) {
  if (!lib.immutable || !lib.kept) return;
  // An order-free digest of the signatures (with repeats): a change in what
  // the piles hold changes it.
  uint64_t sum = 0, mix = 0, count = 0;
  // Sums and xors do not depend on the order of a folder listing. Two equal signatures cancel out
  // in mix, but still show in sum and count.
  eachCopySig(lib, [&](const std::string& s) {
    uint64_t h = std::hash<std::string>{}(s);
    sum += h;
    mix ^= h * 0x9e3779b97f4a7c15ull;
    ++count;
  });
  std::string seen = std::to_string(sum) + "/" + std::to_string(mix) + "/" + std::to_string(count);
  // What each library's kept listing was last built against; a listing made
  // since (another opening) counts as changed.
  static std::mutex mu;
  static std::map<const Library*, std::pair<std::weak_ptr<listingCache>, std::string>> last;
  std::lock_guard<std::mutex> lock(mu);
  auto& [cache, was] = last[&lib];
  // The weak pointer does not keep an old listing alive, and it cannot match once that listing is
  // gone, even if a new Library has the same address.
  if (cache.lock() == lib.kept && was == seen) return;
  cache = lib.kept;
  was = std::move(seen);
  lib.kept->forgetItems();
}

std::function<bool(const group&)> Library::copiedLocked() {
  if (!immutable) return [](const group&) { return false; };
  auto sigs = copySigs(*this);
  int n = int(roots.size());
  // The signatures are collected once, so the function judges many groups without listing the
  // piles again. Through stateGet it uses the state files, so lib.mu must be held when it is
  // called as well.
  return [this, sigs, n](const group& g) {
    auto rec = stateGet(g);
    // A matching file alone is not enough: the record must also say that the photo was decided.
    if (!rec || !rec->Decided) return false;
    for (const member& m : g.files) {
      if (m.Root < 0 || m.Root >= n) continue;
      const Format* f = formatOf(m.Name);
      // A copied sidecar does not count, so the photo is hidden only while one of its other files
      // has a match. Once a pile copy is edited, its signature differs and the original is listed
      // again.
      if (f && f->Kind == Kind::Sidecar) continue;
      std::string s = fileSig(joinPath(dir(m.Root, ""), m.Name));
      if (!s.empty() && sigs->count(s)) return true;
    }
    return false;
  };
}

}  // namespace brindlex

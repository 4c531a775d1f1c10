#include "core/library/listing_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_set>

#include "core/library/grouping.h"
#include "core/library/library.h"
#include "core/library/name_grammar.h"
#include "core/media/clock.h"
#include "core/media/formats.h"
#include "core/media/meta.h"
#include "internal/base/files.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

const char* const kPiles[5] = {"", "Good", "Bad", "Delete", "Public"};
const char* const kCountKeys[5] = {nullptr, "good", "bad", "delete", "public"};

// A listing younger than this, measured from the folder's time, is not
// trusted: a change in the same clock tick of the file system (two seconds
// on some) would leave the folder's time as it was.
constexpr int64_t kTrustAfterNs = 3'000'000'000;
// Files per stat task.
constexpr size_t kStatChunk = 1024;
// Items built (and their Meta read) per batch, which bounds the memory a
// first listing takes on the way.
constexpr size_t kBuildBatch = 16384;

int64_t wallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isPileOrPrivate(std::string_view n) {
  return n == "Good" || n == "Bad" || n == "OK" || n == "Delete" || n == "Public" || n == "Private";
}

bool isRegularEntry(const vfs::DirEntry& e) { return (e.type & S_IFMT) == S_IFREG; }

// Runs fn(i) for i in [0, n) on up to threads threads, this one included.
void parallelFor(size_t n, int threads, const std::function<void(size_t)>& fn) {
  size_t workers = std::min<size_t>(n, size_t(std::max(threads, 1)));
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

uint64_t mixBytes(uint64_t h, std::string_view s) {
  uint64_t f = 0xcbf29ce484222325ULL;  // FNV-1a, then mixed in with the length
  for (unsigned char c : s) f = (f ^ c) * 0x100000001b3ULL;
  return mix(mix(h, f), s.size());
}

// Where each pile's name comes in byte order: "", Bad, Delete, Good, Public.
const int kPileRank[5] = {0, 3, 1, 2, 4};

// The natural order of bases, then byte order, then pile, then stem: the
// order of sortItems.
bool listingLess(const std::string& baseA, int pileA, const std::string& stemA, const std::string& baseB,
                 int pileB, const std::string& stemB) {
  if (baseA != baseB) {
    if (naturalLess(baseA, baseB)) return true;
    if (naturalLess(baseB, baseA)) return false;
    return baseA < baseB;
  }
  if (pileA != pileB) return kPileRank[pileA] < kPileRank[pileB];
  return stemA < stemB;
}

}  // namespace

struct keptFile {
  std::string name;      // as dirFiles names it
  int64_t size = -1;     // -1: it could not be stat'ed as a regular file
  int64_t mtimeNs = 0;
  bool operator==(const keptFile&) const = default;
};

struct listingCache::folder {
  bool listed = false;   // the last listing succeeded
  bool trusted = false;  // old enough that any later change moves a time we compare
  int64_t mtimeNs = 0;
  std::vector<std::pair<std::string, int64_t>> subs;  // sub-folders looked into, with their times
  std::vector<keptFile> files;                        // files that have a stem, in dirFiles order

  // Work of one refresh.
  bool used = false;
  bool relisted = false;
  std::vector<keptFile> before;  // the files before a new listing
  std::atomic<bool> changed{false};
  std::atomic<bool> lost{false};  // a kept file is gone or is no longer a regular file
};

struct keptPhoto {
  std::string stem;
  uint64_t sig = 0;  // of its members' names and stat results
  std::string json;
};

struct listingCache::pile {
  bool built = false;
  std::vector<std::pair<int, std::string>> folders;  // (root index, folder) it was built from
  std::vector<keptPhoto> photos;                     // copied originals left out
};

listingCache::listingCache() : piles_(new pile[5]) {}
listingCache::~listingCache() = default;

void listingCache::forgetListings() {
  for (auto& [path, f] : folders_) f->trusted = false;
}

void listingCache::forgetItems() { itemsForgotten_ = true; }

namespace {

// Lists a folder as dirFiles does (regular files, then developer outputs one
// level down), keeping only files that have a stem, and notes the times of
// the sub-folders looked into. Stat results are filled in later.
void listFolder(listingCache::folder& f, const std::string& path, int64_t folderTime, int64_t now) {
  f.before.swap(f.files);
  f.files.clear();
  f.subs.clear();
  f.relisted = true;
  f.mtimeNs = folderTime;
  auto list = vfs::ReadDir(path);
  if (!list.ok()) {
    f.listed = false;
    f.trusted = false;
    return;
  }
  f.listed = true;
  bool young = folderTime > now - kTrustAfterNs;
  std::vector<keptFile> dxo;
  for (const vfs::DirEntry& e : *list) {
    if (isRegularEntry(e)) {
      if (stemOf(e.name).ok) f.files.push_back({e.name});
      continue;
    }
    if (!e.isDir() || e.name.empty() || e.name[0] == '.' || isPileOrPrivate(e.name)) continue;
    std::string subPath = joinPath(path, e.name);
    auto st = vfs::Stat(subPath);
    auto sub = vfs::ReadDir(subPath);
    if (!st.ok() || !sub.ok()) {
      young = true;  // whether it can be listed may change without any time moving
      continue;
    }
    f.subs.emplace_back(e.name, st->modTimeNs);
    if (st->modTimeNs > now - kTrustAfterNs) young = true;
    for (const vfs::DirEntry& s : *sub) {
      if (!isRegularEntry(s) || s.name.empty() || s.name[0] == '.' || !isDxO(s.name)) continue;
      std::string n = e.name + "/" + s.name;
      if (stemOf(n).ok) dxo.push_back({std::move(n)});
    }
  }
  for (keptFile& d : dxo) f.files.push_back(std::move(d));
  f.trusted = !young;
}

// Whether the folder's listing still holds: its time and its sub-folders'
// times are those it was listed with, and it was old enough then.
bool listingHolds(const listingCache::folder& f, const std::string& path, int64_t folderTime) {
  if (!f.listed || !f.trusted || folderTime != f.mtimeNs) return false;
  for (const auto& [name, time] : f.subs) {
    auto st = vfs::Stat(joinPath(path, name));
    if (!st.ok() || !st->isDir() || st->modTimeNs != time) return false;
  }
  return true;
}

// Checks one folder, listing it again when its listing no longer holds.
void checkFolder(listingCache::folder& f, const std::string& path, int64_t now) {
  f.relisted = false;
  f.changed = false;
  f.lost = false;
  auto st = vfs::Stat(path);
  if (!st.ok() || !st->isDir()) {
    // Nothing can be listed there, as ReadDir would find.
    if (f.listed || !f.files.empty()) f.changed = true;
    f.before.clear();
    f.files.clear();
    f.subs.clear();
    f.listed = false;
    f.trusted = false;
    return;
  }
  if (listingHolds(f, path, st->modTimeNs)) return;
  bool wasListed = f.listed;
  listFolder(f, path, st->modTimeNs, now);
  if (wasListed != f.listed) f.changed = true;
}

void statFile(listingCache::folder& f, const std::string& path, keptFile& k) {
  auto st = vfs::Lstat(joinPath(path, k.name));
  keptFile now{std::string(), -1, 0};
  if (st.ok() && st->isRegular()) {
    now.size = st->size;
    now.mtimeNs = st->modTimeNs;
  }
  if (f.relisted) {
    k.size = now.size;
    k.mtimeNs = now.mtimeNs;
    return;
  }
  if (now.size < 0) {
    f.lost = true;
    return;
  }
  if (k.size != now.size || k.mtimeNs != now.mtimeNs) {
    k.size = now.size;
    k.mtimeNs = now.mtimeNs;
    f.changed = true;
  }
}

// The (root index, folder) of every folder of a pile, as scanGroups scans them.
std::vector<std::pair<int, std::string>> pileFoldersOf(const Library& lib, const std::string& pile) {
  std::vector<std::pair<int, std::string>> out;
  int n = int(lib.roots.size());
  if (!pile.empty() && !lib.output.empty()) {
    out.emplace_back(n, lib.dir(n, pile));
    return out;
  }
  for (int i = 0; i < n; ++i) out.emplace_back(i, lib.dir(i, pile));
  return out;
}

}  // namespace

Status listingCache::refresh(Library& lib, int threads) {
  threads_ = threads;
  // Read before the items are built: a change during the build makes the next refresh build again.
  if (uint64_t gen = clockGeneration(); gen != clockGen_) {
    itemsForgotten_ = true;
    clockGen_ = gen;
  }
  for (const std::string& r : lib.roots) {
    auto st = vfs::Stat(r);
    if (!st.ok()) return st.error();
  }
  int64_t now = wallNowNs();

  std::vector<std::pair<int, std::string>> pileFolders[5];
  for (auto& [path, f] : folders_) f->used = false;
  std::vector<std::pair<const std::string*, folder*>> work;
  for (int p = 0; p < 5; ++p) {
    pileFolders[p] = pileFoldersOf(lib, kPiles[p]);
    for (const auto& [root, path] : pileFolders[p]) {
      auto& slot = folders_[path];
      if (!slot) slot = std::make_unique<folder>();
      if (slot->used) continue;
      slot->used = true;
      work.emplace_back(&folders_.find(path)->first, slot.get());
    }
  }
  for (auto it = folders_.begin(); it != folders_.end();) it = it->second->used ? std::next(it) : folders_.erase(it);

  // Every folder and sub-folder is stat'ed (and listed again when needed) in
  // parallel, then every file of a photo, in chunks across all folders.
  parallelFor(work.size(), threads, [&](size_t i) { checkFolder(*work[i].second, *work[i].first, now); });
  auto statAll = [&](const std::vector<std::pair<const std::string*, folder*>>& folders) {
    struct chunk {
      const std::string* path;
      folder* f;
      size_t from, to;
    };
    std::vector<chunk> chunks;
    for (const auto& [path, f] : folders)
      for (size_t i = 0; i < f->files.size(); i += kStatChunk)
        chunks.push_back({path, f, i, std::min(f->files.size(), i + kStatChunk)});
    parallelFor(chunks.size(), threads, [&](size_t c) {
      const chunk& k = chunks[c];
      for (size_t i = k.from; i < k.to; ++i) statFile(*k.f, *k.path, k.f->files[i]);
    });
  };
  statAll(work);
  // A file gone from a folder whose time did not move: list that one again.
  std::vector<std::pair<const std::string*, folder*>> lost;
  for (const auto& w : work)
    if (w.second->lost) {
      listFolder(*w.second, *w.first, w.second->mtimeNs, now);
      w.second->trusted = false;
      lost.push_back(w);
    }
  statAll(lost);
  for (const auto& [path, f] : work) {
    if (f->relisted && f->files != f->before) f->changed = true;
    f->before.clear();
    f->before.shrink_to_fit();
  }

  bool anyRegrouped = false;
  for (int p = 0; p < 5; ++p) {
    pile& pl = piles_[size_t(p)];
    bool stale = !pl.built || itemsForgotten_ || pl.folders != pileFolders[p];
    for (const auto& [root, path] : pileFolders[p]) stale = stale || folders_[path]->changed;
    if (!stale) continue;
    regroup(lib, p, pileFolders[p]);
    anyRegrouped = true;
  }
  itemsForgotten_ = false;
  if (anyRegrouped) sortAndCount(lib);
  return {};
}

void listingCache::regroup(Library& lib, int p, const std::vector<std::pair<int, std::string>>& folders) {
  const std::string pileName = kPiles[p];
  pile& pl = piles_[size_t(p)];
  struct fileRef {
    int root;
    const keptFile* k;
  };
  struct building {
    group g;
    std::vector<fileRef> refs;
    const keptFile* disp = nullptr;
  };
  size_t files = 0;
  for (const auto& [root, path] : folders) files += folders_[path]->files.size();
  std::deque<building> groups;  // never moves its elements, so byStem's keys stay in place
  std::unordered_map<std::string_view, size_t> byStem;
  byStem.reserve(files);
  for (const auto& [root, path] : folders) {
    const folder& f = *folders_[path];
    if (!f.listed) continue;
    // The stems first, on several threads; the grouping itself keeps the listing's order.
    std::vector<StemOf> stems(f.files.size());
    parallelFor((stems.size() + kStatChunk - 1) / kStatChunk, threads_, [&](size_t c) {
      for (size_t i = c * kStatChunk; i < std::min(stems.size(), (c + 1) * kStatChunk); ++i)
        stems[i] = stemOf(f.files[i].name);
    });
    for (size_t i = 0; i < f.files.size(); ++i) {
      const keptFile& k = f.files[i];
      StemOf& s = stems[i];
      if (!s.ok) continue;
      auto found = byStem.find(s.stem);
      if (found == byStem.end()) {
        groups.emplace_back();
        groups.back().g.stem = std::move(s.stem);
        found = byStem.emplace(groups.back().g.stem, groups.size() - 1).first;
      }
      building& b = groups[found->second];
      const Format& row = *s.format;
      if (row.Displayable()) {
        int w = row.Priority + (k.name.find('/') != std::string::npos ? kSubfolderWeight : 0);
        if (w < b.g.prio) {
          b.g.disp = member{root, k.name};
          b.g.prio = w;
          b.disp = &k;
        }
      }
      if (!b.g.raw && row.Kind == Kind::RAW && (row.Preview || row.Full)) b.g.raw = member{root, k.name};
      b.refs.push_back({root, &k});
    }
  }
  byStem = {};

  std::unordered_map<std::string_view, size_t> old;
  old.reserve(pl.photos.size());
  for (size_t i = 0; i < pl.photos.size(); ++i) old.emplace(pl.photos[i].stem, i);

  auto copied = p == 0 ? lib.copiedLocked() : std::function<bool(const group&)>();
  std::vector<keptPhoto> photos;
  std::vector<size_t> toBuild;  // indexes into photos, with the group beside
  std::vector<building*> toBuildFrom;
  photos.reserve(groups.size());
  for (building& b : groups) {
    if (b.g.prio >= kNoDisplay) continue;
    std::sort(b.refs.begin(), b.refs.end(), [](const fileRef& x, const fileRef& y) {
      return x.root != y.root ? x.root < y.root : x.k->name < y.k->name;
    });
    b.g.files.reserve(b.refs.size());
    uint64_t sig = 0;
    for (const fileRef& r : b.refs) {
      b.g.files.push_back({r.root, r.k->name});
      sig = mix(mixBytes(mix(sig, uint64_t(r.root)), r.k->name), uint64_t(r.k->size));
      sig = mix(sig, uint64_t(r.k->mtimeNs));
    }
    if (copied && copied(b.g)) {
      b = {};
      continue;
    }
    keptPhoto kp;
    kp.stem = b.g.stem;
    kp.sig = sig;
    if (auto o = old.find(kp.stem); o != old.end() && !itemsForgotten_ && pl.photos[o->second].sig == sig) {
      kp.json = std::move(pl.photos[o->second].json);
      b = {};  // only the groups still to be built are needed from here on
    } else {
      toBuild.push_back(photos.size());
      toBuildFrom.push_back(&b);
    }
    photos.push_back(std::move(kp));
  }

  for (size_t from = 0; from < toBuild.size(); from += kBuildBatch) {
    size_t to = std::min(toBuild.size(), from + kBuildBatch);
    std::vector<Item> items;
    std::vector<std::string> paths, dirs;
    items.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
      const building& b = *toBuildFrom[i];
      Item it = itemOfGroup(lib, b.g, pileName, b.g.stem);
      if (b.disp->size >= 0) it.V = b.disp->mtimeNs / 1000000;
      dirs.push_back(lib.dir(b.g.disp.Root, pileName));
      paths.push_back(joinPath(dirs.back(), b.g.disp.Name));
      items.push_back(std::move(it));
    }
    std::vector<Meta> metas = fillMeta(paths);
    for (size_t i = 0; i < items.size(); ++i) {
      if (i < metas.size()) items[i].meta = std::move(metas[i]);
      applyGeo(items[i], dirs[i]);
    }
    // Writing the JSON touches nothing but the item.
    parallelFor((items.size() + kStatChunk - 1) / kStatChunk, threads_, [&](size_t c) {
      for (size_t i = c * kStatChunk; i < std::min(items.size(), (c + 1) * kStatChunk); ++i) {
        std::string& json = photos[toBuild[from + i]].json;
        appendItemJson(json, items[i]);
        json.shrink_to_fit();
      }
    });
  }
  pl.photos = std::move(photos);
  pl.photos.shrink_to_fit();
  pl.folders = folders;
  pl.built = true;
}

void listingCache::sortAndCount(Library& lib) {
  size_t n = 0;
  for (int p = 0; p < 5; ++p) n += piles_[size_t(p)].photos.size();
  std::vector<std::string> bases;
  std::vector<std::pair<uint8_t, uint32_t>> order;
  bases.reserve(n);
  order.reserve(n);
  std::vector<size_t> baseAt[5];
  for (int p = 0; p < 5; ++p) {
    const auto& photos = piles_[size_t(p)].photos;
    for (uint32_t i = 0; i < photos.size(); ++i) {
      baseAt[p].push_back(bases.size());
      bases.push_back(splitVotes(photos[i].stem).base);
      order.emplace_back(uint8_t(p), i);
    }
  }
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    auto [pa, ia] = order[a];
    auto [pb, ib] = order[b];
    return listingLess(bases[a], pa, piles_[pa].photos[ia].stem, bases[b], pb, piles_[pb].photos[ib].stem);
  });
  order_.clear();
  order_.reserve(n);
  for (size_t i : idx) order_.push_back(order[i]);
  order_.shrink_to_fit();

  counts_.clear();
  std::unordered_set<std::string> decided;
  for (int p = 1; p < 5; ++p) {
    const auto& photos = piles_[size_t(p)].photos;
    counts_[kCountKeys[p]] = int64_t(photos.size());
    if (!lib.immutable)
      for (const keptPhoto& k : photos) decided.insert(plainBase(k.stem));
  }
  int64_t original = 0;
  for (const keptPhoto& k : piles_[0].photos)
    if (!decided.count(plainBase(k.stem))) ++original;
  if (original >= 1) counts_["original"] = original;
}

void listingCache::eachItemJson(const std::function<void(std::string_view)>& fn) const {
  for (const auto& [p, i] : order_) fn(piles_[p].photos[i].json);
}

listingCache& keptListings(Library& lib) {
  if (!lib.kept) lib.kept = std::make_shared<listingCache>();
  return *lib.kept;
}

void forgetListingsLocked(Library& lib) {
  if (lib.kept) lib.kept->forgetListings();
}

}  // namespace brindlex

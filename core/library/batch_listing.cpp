/*
 * Answers which files a photo has from one cached listing per pile, grouped by stem. Every query
 * goes through listed(), which reads the disk only when the pile is new or its folders have
 * changed. groupOf checks the photo's files on disk and drops vanished ones, while filesOf returns
 * the listing as it stands, so call groupOf first. After renames, renamed() must be told, or later
 * photos of the batch see old names.
 */
#include "core/library/batch_listing.h"

#include <algorithm>
#include <atomic>
#include <tuple>

#include "core/library/name_grammar.h"
#include "internal/base/files.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<size_t> folderListings{0};
#endif

// The place a folder listing gives a file: by name, the developer outputs
// of sub-folders after the folder's own files, by sub-folder then name.
auto listingKey(const member& m) {
  // "a.jpg" gives (root, false, "", "a.jpg") and "DxO/a.jpg" gives (root, true, "DxO", "a.jpg");
  // false sorts first. The key holds views into m.Name, so m must outlive it.
  size_t slash = m.Name.find('/');
  std::string_view name = m.Name;
  bool sub = slash != std::string::npos;
  return std::make_tuple(m.Root, sub, sub ? name.substr(0, slash) : std::string_view(),
                         sub ? name.substr(slash + 1) : name);
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
size_t actionFolderListingsForTest() { return folderListings.load(); }
#endif

// Root numbers run from 0, and the output gets the next one: with two inputs it is 2. Without an
// output each root has its own pile folder.
std::vector<std::pair<int, std::string>> batchListing::foldersOf(const std::string& pile) const {
  std::vector<std::pair<int, std::string>> out;
  int n = int(lib_.roots.size());
  if (!pile.empty() && !lib_.output.empty()) {
    out.emplace_back(n, lib_.dir(n, pile));
    return out;
  }
  for (int i = 0; i < n; ++i) out.emplace_back(i, lib_.dir(i, pile));
  return out;
}

batchListing::pileListing& batchListing::listed(const std::string& pile) {
  // The middle pile's folder may have been renamed, or its name looked up
  // again, since the listing.
  auto folders = foldersOf(pile);
  auto it = piles_.find(pile);
  if (it != piles_.end() && it->second.folders == folders) return it->second;
  pileListing l;
  for (const auto& [root, folder] : folders) {
#ifdef BRINDLEX_TEST_HOOKS
    ++folderListings;
#endif
    auto files = dirFiles(folder);
    // A folder that can't be listed, such as a pile not yet created, counts as empty.
    if (!files.ok()) continue;
    for (dirFile& f : *files) {
      StemOf s = stemOf(f.name);
      if (s.ok) l.byStem[s.stem].push_back({member{root, std::move(f.name)}, s.format});
    }
  }
  l.folders = std::move(folders);
  return piles_.insert_or_assign(pile, std::move(l)).first->second;
}

void batchListing::insert(pileListing& l, member m) {
  StemOf s = stemOf(m.Name);
  if (!s.ok) return;
  auto& list = l.byStem[s.stem];
  // A pile listed after the rename holds the file already.
  for (const entry& e : list)
    if (e.m == m) return;
  auto key = listingKey(m);
  auto at = std::upper_bound(list.begin(), list.end(), key,
                             [](const auto& k, const entry& e) { return k < listingKey(e.m); });
  // Moving m is left until the search is over, because key still looks into its name.
  list.insert(at, entry{std::move(m), s.format});
}

std::optional<group> batchListing::groupOf(const std::string& pile, const std::string& stem) {
  pileListing& l = listed(pile);
  auto it = l.byStem.find(stem);
  if (it == l.byStem.end()) return std::nullopt;
  std::vector<entry>& list = it->second;
  // Another program may have moved files away since the listing; as in a
  // listing, only regular files count.
  std::erase_if(list, [&](const entry& e) {
    auto st = vfs::Lstat(joinPath(lib_.dir(e.m.Root, pile), e.m.Name));
    return !st.ok() || !st->isRegular();
  });
  if (list.empty()) {
    l.byStem.erase(it);
    return std::nullopt;
  }
  group g;
  g.stem = stem;
  for (const entry& e : list) {
    const Format& row = *e.format;
    if (row.Displayable()) {
      // The lowest weight wins, and a tie keeps the earlier file. The added weight puts outputs in
      // sub-folders behind equal formats in the folder itself.
      int w = row.Priority + (e.m.Name.find('/') != std::string::npos ? kSubfolderWeight : 0);
      if (w < g.prio) {
        g.disp = e.m;
        g.prio = w;
      }
    }
    if (!g.raw && row.Kind == Kind::RAW && (row.Preview || row.Full)) g.raw = e.m;
    g.files.push_back(e.m);
  }
  // A stem with nothing to display, such as a lone sidecar, is no photo, yet its files stay listed
  // and keep the stem taken.
  if (g.prio >= kNoDisplay) return std::nullopt;
  // This is plain name order, unlike the listing's: "DxO/IMG_1_DxO.jpg" comes before "IMG_1.NEF".
  std::sort(g.files.begin(), g.files.end(),
            [](const member& a, const member& b) { return a.Root != b.Root ? a.Root < b.Root : a.Name < b.Name; });
  return g;
}

std::vector<member> batchListing::filesOf(const std::string& pile, const std::string& stem) {
  pileListing& l = listed(pile);
  std::vector<member> out;
  if (auto it = l.byStem.find(stem); it != l.byStem.end())
    for (const entry& e : it->second) out.push_back(e.m);
  return out;
}

std::string batchListing::freeStem(const std::string& pile, const std::string& stem,
                                   const std::function<bool(const std::string&)>& takenOnDisk) {
  pileListing& l = listed(pile);
  auto taken = [&](const std::string& c) { return l.byStem.count(c) > 0 || takenOnDisk(c); };
  if (!taken(stem)) return stem;
  SplitStem sv = splitVotes(stem);
  // The number goes before rating and votes: with IMG_1__3 taken, base IMG_1 and suffix __3 give
  // IMG_1-1__3.
  std::string suffix = stem.substr(sv.base.size());
  for (uint64_t n = 1;; ++n) {
    std::string c = sv.base + "-" + std::to_string(n) + suffix;
    if (!taken(c)) return c;
  }
}

void batchListing::renamed(const std::string& from, const std::vector<member>& files, const std::string& to,
                           const std::vector<member>& moved) {
  pileListing& src = listed(from);
  for (const member& m : files) {
    StemOf s = stemOf(m.Name);
    auto it = s.ok ? src.byStem.find(s.stem) : src.byStem.end();
    if (it == src.byStem.end()) continue;
    std::erase_if(it->second, [&](const entry& e) { return e.m == m; });
    if (it->second.empty()) src.byStem.erase(it);
  }
  // For a rating, from and to are the same pile, so the old names must be out before the new ones
  // go in; otherwise a name that stayed the same would be lost.
  pileListing& dst = listed(to);
  for (const member& m : moved) insert(dst, m);
}

}  // namespace brindlex

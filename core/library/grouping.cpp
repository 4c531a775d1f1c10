/*
 * Turns folder listings into photos by giving each file name a stem and gathering the files that
 * share one. dirFiles lists a folder and the developer outputs one level below it, stemOf reduces
 * each name, and pileFolders says which folders make up a pile. On these rest scanGroups, which
 * builds the photos and picks the file to show, filesOf, which collects one stem, and freeStem,
 * which finds an unused one. The Library methods here read roots and output without locking; the
 * tests call them with mu held. Folders that cannot be read are passed over.
 */
#include "core/library/grouping.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/library/library.h"
#include "core/library/name_grammar.h"
#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

bool asciiIEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strictly longer than the suffix, so that cutting it off never leaves an empty stem: "_DxO" stays
// as it is, "a_DxO" becomes "a".
bool endsWithDxO(std::string_view s) { return s.size() > 4 && asciiIEqual(s.substr(s.size() - 4), "_dxo"); }

// The name without its extension (the text from the last dot of the last element).
std::string_view withoutExt(std::string_view name) {
  // Stops at a slash, so a dot in a folder name is not taken for an extension: "a.b/c" comes back
  // whole.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(0, i - 1);
  }
  return name;
}

bool isPileOrPrivate(std::string_view n) {
  return n == "Good" || n == "Bad" || n == "OK" || n == "Delete" || n == "Public" || n == "Private";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Links, devices and the like are not files of photos.
bool isRegular(const vfs::DirEntry& e) { return (e.type & S_IFMT) == S_IFREG; }

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// a and b are already lower case.
template <bool kLower>
bool naturalLessLowered(std::string_view a, std::string_view b) {
  // With kLower the ASCII letters are folded as they are read, which spares two string copies;
  // without it the bytes are compared as given.
  auto at = [](std::string_view s, size_t i) { return kLower ? lowerASCII(s[i]) : s[i]; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char x = at(a, i), y = at(b, j);
    if (!isDigit(x) || !isDigit(y)) {
      // Compared as unsigned, so the bytes of a UTF-8 sequence sort after the ASCII characters.
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      ++i;
      ++j;
      continue;
    }
    size_t ie = i, je = j;
    while (ie < a.size() && isDigit(a[ie])) ++ie;
    while (je < b.size() && isDigit(b[je])) ++je;
    // Numbers are compared as text, so their length has no limit. Without leading zeros the longer
    // run is the larger number, and equal lengths are decided by the first digit that differs:
    // 0010 against 9 is two digits against one. 007 and 7 tie, and the comparison goes on behind
    // them.
    size_t is = i, js = j;
    while (is < ie && a[is] == '0') ++is;
    while (js < je && b[js] == '0') ++js;
    size_t la = ie - is, lb = je - js;
    if (la != lb) return la < lb;
    for (size_t k = 0; k < la; ++k)
      if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
    i = ie;
    j = je;
  }
  // At least one name is used up here and the one with less left comes first. Two used-up names
  // give false both ways, as a sort needs.
  return a.size() - i < b.size() - j;
}

}  // namespace

bool isDxO(std::string_view name) { return endsWithDxO(withoutExt(name)); }

StemOf stemOf(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.empty() || base[0] == '.') return {};
  const Format* f = formatOf(base);
  if (!f) return {};
  std::string_view stem = base.substr(0, base.rfind('.'));
  // A sidecar may carry the name of the file it belongs to: IMG_1.CR2.xmp loses .xmp and then
  // .CR2. A second sidecar extension stays, so IMG_1.xmp.xmp gives IMG_1.xmp.
  if (f->Kind == Kind::Sidecar) {
    if (const Format* inner = formatOf(stem); inner && inner->Kind != Kind::Sidecar)
      stem = stem.substr(0, stem.rfind('.'));
  }
  // Comes after the extensions are gone, so the sidecar IMG_1_DxO.jpg.xmp joins IMG_1 as well.
  if (endsWithDxO(stem)) stem.remove_suffix(4);
  if (stem.empty()) return {};
  return {std::string(stem), f, true};
}

Result<std::vector<dirFile>> dirFiles(const std::string& folder) {
  auto list = vfs::ReadDir(folder);
  if (!list.ok()) return list.error();
  // Outputs are collected apart so that they follow all files of the folder itself, wherever their
  // sub-folder stands in the listing.
  std::vector<dirFile> out, dxo;
  out.reserve(list->size());
  for (vfs::DirEntry& e : *list) {
    if (isRegular(e)) {
      std::string n = e.name;
      out.push_back({std::move(n), std::move(e)});
      continue;
    }
    if (!e.isDir() || e.name.empty() || e.name[0] == '.' || isPileOrPrivate(e.name)) continue;
    auto sub = vfs::ReadDir(joinPath(folder, e.name));
    // An unreadable sub-folder costs just its own outputs; only a failure of folder itself is an
    // error.
    if (!sub.ok()) continue;
    for (vfs::DirEntry& s : *sub) {
      if (!isRegular(s) || s.name.empty() || s.name[0] == '.' || !isDxO(s.name)) continue;
      std::string n = e.name + "/" + s.name;
      dxo.push_back({std::move(n), std::move(s)});
    }
  }
  for (dirFile& d : dxo) out.push_back(std::move(d));
  return out;
}

bool naturalLess(std::string_view a, std::string_view b) {
  if (isASCII(a) && isASCII(b)) return naturalLessLowered<true>(a, b);
  std::string la = lowerUnicode(a), lb = lowerUnicode(b);
  return naturalLessLowered<false>(la, lb);
}

std::vector<std::pair<int, std::string>> Library::pileFolders(const std::string& pile) const {
  std::vector<std::pair<int, std::string>> out;
  int n = int(roots.size());
  // With an output folder a named pile is one folder, under the index one past the last root: 2
  // for two roots. The empty pile name always means the roots themselves.
  if (!pile.empty() && !output.empty()) {
    out.emplace_back(n, dir(n, pile));
    return out;
  }
  for (int i = 0; i < n; ++i) out.emplace_back(i, dir(i, pile));
  return out;
}

std::unordered_map<std::string, group> Library::scanGroups(const std::string& pile) const {
  std::unordered_map<std::string, group> groups;
  for (const auto& [root, folder] : pileFolders(pile)) {
    auto files = dirFiles(folder);
    if (!files.ok()) continue;
    for (dirFile& f : *files) {
      StemOf s = stemOf(f.name);
      if (!s.ok) continue;
      auto [it, fresh] = groups.try_emplace(s.stem);
      group& g = it->second;
      if (fresh) g.stem = s.stem;
      member m{root, std::move(f.name)};
      const Format& row = *s.format;
      if (row.Displayable()) {
        // An output in a sub-folder weighs 1 << 20 more, so a displayable file beside the RAW
        // wins: 10 against 1048586 for two JPEGs. The strict comparison keeps the first file on a
        // tie, and so the lower root.
        int w = row.Priority + (m.Name.find('/') != std::string::npos ? kSubfolderWeight : 0);
        if (w < g.prio) {
          g.disp = m;
          g.prio = w;
        }
      }
      if (!g.raw && row.Kind == Kind::RAW && (row.Preview || row.Full)) g.raw = m;
      // Moves m, so it must stay behind the copies into disp and raw.
      g.files.push_back(std::move(m));
    }
  }
  // Stems without a displayable file are dropped. erase returns the next element, hence no
  // increment on that path.
  for (auto it = groups.begin(); it != groups.end();) {
    if (it->second.prio >= kNoDisplay) {
      it = groups.erase(it);
      continue;
    }
    std::sort(it->second.files.begin(), it->second.files.end(), [](const member& a, const member& b) {
      return a.Root != b.Root ? a.Root < b.Root : a.Name < b.Name;
    });
    ++it;
  }
  return groups;
}

std::vector<member> Library::filesOf(const std::string& pile, const std::string& stem) const {
  std::vector<member> out;
  for (const auto& [root, folder] : pileFolders(pile)) {
    auto files = dirFiles(folder);
    if (!files.ok()) continue;
    for (dirFile& f : *files) {
      // No test for a displayable file, so this also finds stems that scanGroups drops, such as a
      // lone sidecar. The order is that of the scan, not sorted.
      StemOf s = stemOf(f.name);
      if (s.ok && s.stem == stem) out.push_back({root, std::move(f.name)});
    }
  }
  return out;
}

std::string Library::freeStem(const std::string& pile, const std::string& stem) const {
  // One scan answers every candidate.
  std::unordered_set<std::string> taken;
  for (const auto& [root, folder] : pileFolders(pile)) {
    auto files = dirFiles(folder);
    if (!files.ok()) continue;
    for (const dirFile& f : *files)
      if (StemOf s = stemOf(f.name); s.ok) taken.insert(std::move(s.stem));
  }
  if (!taken.count(stem)) return stem;
  SplitStem sv = splitVotes(stem);
  // The counter goes between the base and what splitVotes cut off: with IMG_5__3 and IMG_5-1__3
  // taken, the result is IMG_5-2__3. The loop ends because taken is finite.
  std::string suffix = stem.substr(sv.base.size());
  for (uint64_t n = 1;; ++n) {
    std::string c = sv.base + "-" + std::to_string(n) + suffix;
    if (!taken.count(c)) return c;
  }
}

}  // namespace brindlex

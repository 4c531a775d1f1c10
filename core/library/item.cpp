/*
 * Builds what the interface is told about photos: their items, the pile counts and the lists of
 * files behind them. State scans pile after pile under mu, makes an item of each group, fetches
 * the Metas in one batch, then sorts and counts. itemOfGroup fills in what the names and the
 * stored records say, and Library::item adds the display file's time and, on request, its Meta. An
 * item becomes JSON in two ways, through a Json tree or straight into a string, and both must
 * change together. State, Files and FilesByStem take mu themselves, so a caller that holds it must
 * use item and countsLocked instead.
 */
#include "core/library/item.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_set>

#include "core/media/clock.h"
#include "core/media/meta.h"
#include "core/library/library.h"
#include "core/library/piles.h"
#include "core/media/formats.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The empty name stands for the photos that lie in the roots without a pile. State recognises it
// by its first character.
const char* const kPiles[5] = {"", "Good", "Bad", "Delete", "Public"};

// Pairs a key of the counts with the name of its pile. The two are not interchangeable: a request
// for the pile "good" gets no files.
struct pileKey {
  const char* key;
  const char* pile;
};
const pileKey kCountKeys[4] = {{"good", "Good"}, {"bad", "Bad"}, {"delete", "Delete"}, {"public", "Public"}};

// Bytes decide only where natural order ties, so two different bases never count as equal. IMG_02
// and IMG_2 tie naturally; the byte '0' sorts before '2', so IMG_02 comes first.
bool baseLess(const std::string& a, const std::string& b) {
  if (naturalLess(a, b)) return true;
  if (naturalLess(b, a)) return false;
  return a < b;
}

}  // namespace

Json photoRefJson(const PhotoRef& r) { return Json{{"folder", r.Folder}, {"stem", r.Stem}, {"root", r.Root}}; }

// Json keeps keys in the order they are put in, so the order of these statements is the order of
// the reply. Fields left out at their zero or empty value have to be read as that value.
Json itemJson(const Item& it) {
  Json j = Json::object();
  j["folder"] = it.Folder;
  j["stem"] = it.Stem;
  j["root"] = it.Root;
  j["file"] = it.File;
  j["files"] = it.Files;
  j["rating"] = it.Rating;
  if (!it.votes.empty()) {
    Json v = Json::object();
    for (const auto& [user, n] : it.votes) v[user] = n;
    j["votes"] = std::move(v);
  }
  j["v"] = it.V;
  if (it.IsRaw) j["isRaw"] = true;
  if (it.RawRoot != 0) j["rawRoot"] = it.RawRoot;
  if (!it.RawFile.empty()) j["rawFile"] = it.RawFile;
  Json m = metaJson(it.meta);
  // A Meta key that shares its name with a key set above would replace that value, so new names
  // must not collide.
  for (auto e = m.begin(); e != m.end(); ++e) j[e.key()] = e.value();
  if (int64_t ct = correctedTime(it.meta); ct != it.meta.T) j["ct"] = ct;
  putEditKeys(j, it.edit);
  if (!it.Tags.empty()) j["tags"] = it.Tags;
  if (!it.NameTags.empty()) j["nameTags"] = it.NameTags;
  return j;
}

namespace {

// The longest int64_t takes 20 characters with its sign, so 24 bytes are enough and the conversion
// cannot run out of room.
void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// ,"key": with the comma unless first.
void appendKey(std::string& out, std::string_view key) {
  // The comma is written each time, so the object must already hold a member when this is called.
  out += ",\"";
  out += key;  // the keys are plain ASCII
  out += "\":";
}

void appendStrs(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, v[i]);
  }
  out += ']';
}

// Keys, their order and the conditions for leaving one out must match what metaJson gives, or the
// two forms of an item differ.
void appendMetaKeys(std::string& out, const Meta& m) {
  // The comma operator keeps both calls under the one if. With a semicolon between them the value
  // would be written even when its key is not.
  if (m.W) appendKey(out, "w"), appendInt(out, m.W);
  if (m.H) appendKey(out, "h"), appendInt(out, m.H);
  if (m.T) appendKey(out, "t"), appendInt(out, m.T);
  if (!m.TS.empty()) appendKey(out, "ts"), appendJsonString(out, m.TS);
  if (!m.AF.empty()) {
    appendKey(out, "af");
    out += '[';
    for (size_t i = 0; i < m.AF.size(); ++i) {
      const AFBox& b = m.AF[i];
      if (i) out += ',';
      out += "{\"x\":" + jsonFloat(b.X) + ",\"y\":" + jsonFloat(b.Y) + ",\"w\":" + jsonFloat(b.W) +
             ",\"h\":" + jsonFloat(b.H) + "}";
    }
    out += ']';
  }
  if (!m.Cam.empty()) appendKey(out, "cam"), appendJsonString(out, m.Cam);
  if (!m.Shot.empty()) appendKey(out, "shot"), appendJsonString(out, m.Shot);
  if (m.Video) appendKey(out, "video"), out += "true";
  if (m.Dur != 0) appendKey(out, "dur"), out += jsonFloat(m.Dur);
  if (m.FPS != 0) appendKey(out, "fps"), out += jsonFloat(m.FPS);
  if (!m.Codec.empty()) appendKey(out, "codec"), appendJsonString(out, m.Codec);
  if (!m.Mime.empty()) appendKey(out, "mime"), appendJsonString(out, m.Mime);
  if (m.Lat != 0) appendKey(out, "lat"), out += jsonFloat(m.Lat);
  if (m.Lon != 0) appendKey(out, "lon"), out += jsonFloat(m.Lon);
  if (!m.Geo.empty()) appendKey(out, "geo"), appendJsonString(out, m.Geo);
  if (m.Doc) appendKey(out, "doc"), out += "true";
  if (m.Pages) appendKey(out, "pages"), appendInt(out, m.Pages);
}

}  // namespace

void appendItemJson(std::string& out, const Item& it) {
  // The first key is written by hand because appendKey would put a comma right after the brace.
  out += "{\"folder\":";
  appendJsonString(out, it.Folder);
  appendKey(out, "stem");
  appendJsonString(out, it.Stem);
  appendKey(out, "root");
  appendInt(out, it.Root);
  appendKey(out, "file");
  appendJsonString(out, it.File);
  appendKey(out, "files");
  appendStrs(out, it.Files);
  appendKey(out, "rating");
  appendInt(out, it.Rating);
  if (!it.votes.empty()) {
    appendKey(out, "votes");
    out += '{';
    bool first = true;
    for (const auto& [user, n] : it.votes) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, user);
      out += ':';
      appendInt(out, n);
    }
    out += '}';
  }
  appendKey(out, "v");
  appendInt(out, it.V);
  if (it.IsRaw) appendKey(out, "isRaw"), out += "true";
  if (it.RawRoot != 0) appendKey(out, "rawRoot"), appendInt(out, it.RawRoot);
  if (!it.RawFile.empty()) appendKey(out, "rawFile"), appendJsonString(out, it.RawFile);
  appendMetaKeys(out, it.meta);
  if (int64_t ct = correctedTime(it.meta); ct != it.meta.T) appendKey(out, "ct"), appendInt(out, ct);
  // rot and crop are spelled out here, while itemJson gets them from putEditKeys; a new edit key
  // needs a line in both paths.
  if (it.edit.Rot != 0) appendKey(out, "rot"), appendInt(out, it.edit.Rot);
  if (!it.edit.Crop.empty()) {
    appendKey(out, "crop");
    out += '[';
    for (size_t i = 0; i < it.edit.Crop.size(); ++i) {
      if (i) out += ',';
      out += jsonFloat(it.edit.Crop[i]);
    }
    out += ']';
  }
  if (!it.Tags.empty()) appendKey(out, "tags"), appendStrs(out, it.Tags);
  if (!it.NameTags.empty()) appendKey(out, "nameTags"), appendStrs(out, it.NameTags);
  out += '}';
}

// Counts is a sorted map, so the keys come out alphabetically, and a pile with 0 photos keeps its
// key.
Json countsJson(const Counts& c) {
  Json j = Json::object();
  for (const auto& [key, n] : c) j[key] = n;
  return j;
}

// sortItems repeats this rule over bases it has split beforehand. A change to one must be made in
// the other.
bool itemLess(const Item& a, const Item& b) {
  std::string x = splitVotes(a.Stem).base, y = splitVotes(b.Stem).base;
  if (x != y) return baseLess(x, y);
  if (a.Folder != b.Folder) return a.Folder < b.Folder;
  return a.Stem < b.Stem;
}

// Splits each stem once and sorts indexes, instead of splitting two stems at each comparison and
// swapping whole items.
void sortItems(std::vector<Item>& items) {
  std::vector<std::string> bases;
  bases.reserve(items.size());
  for (const Item& it : items) bases.push_back(splitVotes(it.Stem).base);
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (bases[a] != bases[b]) return baseLess(bases[a], bases[b]);
    if (items[a].Folder != items[b].Folder) return items[a].Folder < items[b].Folder;
    return items[a].Stem < items[b].Stem;
  });
  // Items are moved only after the sort, since the comparison reads them through their indexes and
  // would otherwise meet emptied strings.
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// A root index equal to the number of roots means the output folder. With two roots and the output
// "out", a member with index 2 in Good shows as "out/Good/" and its name. This test has to come
// first, as the next line would return the bare name for that index.
std::string Library::shownName(const member& m, const std::string& pile) const {
  int n = int(roots.size());
  if (m.Root == n && !output.empty()) return baseName(output) + "/" + pile + "/" + m.Name;
  if (n == 1 || m.Root < 0 || m.Root >= n) return m.Name;
  return baseName(roots[size_t(m.Root)]) + "/" + m.Name;
}

// The item is named by the group's own stem; the stem passed in gives only rating and votes. V
// stays 0 when the display file cannot be read, and is otherwise cut from nanoseconds to
// milliseconds.
Item Library::item(const group& g, const std::string& pile, const std::string& stem, bool withMeta) {
  Item it = itemOfGroup(*this, g, pile, stem);
  std::string folder = dir(g.disp.Root, pile);
  std::string path = joinPath(folder, g.disp.Name);
  if (auto st = vfs::Stat(path); st.ok()) it.V = st->modTimeNs / 1000000;
  if (withMeta) {
    it.meta = metaFor(path);
    applyGeo(it, folder);
  }
  return it;
}

Item itemOfGroup(Library& lib, const group& g, const std::string& pile, const std::string& stem) {
  SplitStem sv = splitVotes(stem);
  Item it;
  it.Folder = pile;
  it.Stem = g.stem;
  it.Root = g.disp.Root;
  it.File = g.disp.Name;
  it.Rating = sv.rating;
  it.votes = sv.votes;
  const Format* f = formatOf(g.disp.Name);
  it.IsRaw = f && f->Kind == Kind::RAW;
  if (g.raw) {
    it.RawRoot = g.raw->Root;
    it.RawFile = g.raw->Name;
  }
  it.Files.reserve(g.files.size());
  for (const member& m : g.files) it.Files.push_back(lib.shownName(m, pile));
  it.edit = lib.editOfGroup(g, pile, g.stem);
  it.Tags = lib.tagsOfGroup(g, pile, g.stem);
  it.NameTags = nameTags(sv.base, it.Tags).tags;
  // For root photos of an immutable library the stored record goes over what the name says. Its
  // edit and tags replace the name's outright, but a rating of 0 or an empty vote list does not: a
  // photo named with rating 4 keeps the 4. In event mode the name's values are cleared first and
  // the record's count even when empty. NameTags is worked out above and stays.
  if (lib.immutable && pile.empty()) {
    bool eventMode = !lib.event.empty();
    if (eventMode) {
      it.Rating = 0;
      it.votes.clear();
      it.edit = {};
      it.Tags.clear();
    }
    if (auto rec = lib.stateGet(g)) {
      if (rec->Rating > 0 || eventMode) it.Rating = rec->Rating;
      if (!rec->votes.empty() || eventMode) it.votes = rec->votes;
      it.edit = rec->edit;
      it.Tags = rec->Tags;
    }
  }
  return it;
}

LibraryState Library::State() {
  std::lock_guard<std::mutex> lock(mu);
  LibraryState out;
  out.roots = roots;
  // One unreadable root fails the whole listing, so that a part of the library is never taken for
  // all of it.
  for (const std::string& r : roots) {
    auto st = vfs::Stat(r);
    if (!st.ok()) {
      out.err = st.error();
      return out;
    }
  }
  auto copied = copiedLocked();
  std::vector<std::string> paths, folders;
  for (const char* pile : kPiles) {
    for (auto& [stem, g] : scanGroups(pile)) {
      if (*pile == '\0' && copied(g)) continue;
      // Meta is left out here and fetched for all photos together below. items, folders and paths
      // grow in step, one entry each per photo.
      out.items.push_back(item(g, pile, g.stem, false));
      folders.push_back(dir(g.disp.Root, pile));
      paths.push_back(joinPath(folders.back(), g.disp.Name));
    }
  }
  std::vector<Meta> metas = fillMeta(paths);
  // Metas belong to items by position, so the sort must wait until after this loop. applyGeo comes
  // after the Meta because it depends on whether the photo has a position of its own.
  for (size_t i = 0; i < out.items.size() && i < metas.size(); ++i) {
    out.items[i].meta = std::move(metas[i]);
    applyGeo(out.items[i], folders[i]);
  }
  sortItems(out.items);
  out.counts = countsLocked();
  return out;
}

// The four piles are always in the result, even at 0, but "original" only from 1 up. Unless the
// library is immutable, a root photo whose plain base also lies in a pile is not counted: IMG_1
// drops out once Good holds IMG_1__3. State still lists such a photo unless copied says otherwise,
// so this count can be lower than the number of root items.
Counts Library::countsLocked() {
  Counts c;
  std::unordered_set<std::string> decided;
  for (const pileKey& k : kCountKeys) {
    auto groups = scanGroups(k.pile);
    c[k.key] = int64_t(groups.size());
    if (!immutable)
      for (const auto& [stem, g] : groups) decided.insert(plainBase(g.stem));
  }
  auto copied = copiedLocked();
  int64_t original = 0;
  for (const auto& [stem, g] : scanGroups("")) {
    if (copied(g) || decided.count(plainBase(g.stem))) continue;
    ++original;
  }
  if (original >= 1) c["original"] = original;
  return c;
}

std::vector<std::string> Library::Files(const std::string& pile, const std::string& stem, int) {
  std::lock_guard<std::mutex> lock(mu);
  if (!validPile(pile)) return {};
  auto groups = scanGroups(pile);
  // Only a stem that forms a group has files here; a sidecar without its photo forms none.
  if (!groups.count(stem)) return {};
  std::vector<std::string> out;
  for (const member& m : filesOf(pile, stem)) out.push_back(joinPath(dir(m.Root, pile), m.Name));
  return out;
}

// Scans the pile once for all stems, where calling Files for each photo would scan it each time. A
// folder that cannot be listed is passed over and the others still count.
std::unordered_map<std::string, std::vector<std::string>> Library::FilesByStem(const std::string& pile) {
  std::lock_guard<std::mutex> lock(mu);
  std::unordered_map<std::string, std::vector<std::string>> out;
  if (!validPile(pile)) return out;
  auto groups = scanGroups(pile);
  // In filesOf's order (as the folders list them), not the groups' sorted one.
  for (const auto& [root, folder] : pileFolders(pile)) {
    auto files = dirFiles(folder);
    if (!files.ok()) continue;
    for (const dirFile& f : *files) {
      StemOf s = stemOf(f.name);
      // The group test drops sidecars without a photo, as Files does, and the path is joined to
      // the pile's folder as there, so both give equal lists.
      if (s.ok && groups.count(s.stem)) out[s.stem].push_back(joinPath(dir(root, pile), f.name));
    }
  }
  return out;
}

}  // namespace brindlex

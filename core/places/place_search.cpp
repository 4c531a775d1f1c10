/*
 * Builds the JSON answers for choosing map regions and towns: the list of regions, the download
 * sizes of some of them, and a search over both. Names are compared in folded form, lower case and
 * without accents, so "sao" finds "São Paulo". Regions come from the Geofabrik index and towns
 * from the gazetteer, which is read under its lock for the whole search. Work that could grow
 * large is bounded by the constants at the top, with town scans and size requests spread over a
 * few threads.
 */
#include "core/places/place_search.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_set>

#include "core/frame/threads.h"
#include "core/media/unicase.h"
#include "core/places/gazetteer.h"
#include "core/places/place_fetch.h"
#include "core/places/trip_areas.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

constexpr size_t kSizesIDs = 80;
constexpr int kSizesAtOnce = 8;
constexpr size_t kRegionsPerTerm = 12;
constexpr size_t kTownsPerTerm = 8;
constexpr int kPathAncestors = 8;
constexpr size_t kTownsPerSlice = 25000;
constexpr int kScanThreads = 4;

// The table is built on first use and deliberately never freed, so a thread still running at exit
// can read it. It holds lower-case letters only, which is why fold lowers the text first. Each
// entry gives one plain letter, so "ß" becomes a single "s".
const std::unordered_map<char32_t, char>& foldTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, char>;
    const std::pair<char, std::u32string_view> rows[] = {
        {'a', U"áàâäãåā"}, {'c', U"çćč"},    {'e', U"éèêëēė"}, {'i', U"íìîïī"},
        {'n', U"ñń"},      {'o', U"óòôöõøō"}, {'u', U"úùûüū"},  {'y', U"ýÿ"},
        {'s', U"śšß"},     {'z', U"źżž"},     {'l', U"ł"},       {'g', U"ğ"},
    };
    for (const auto& [plain, forms] : rows)
      for (char32_t c : forms) (*t)[c] = plain;
    return t;
  }();
  return *table;
}

bool isASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Folding goes character by character, so it stops at the first difference
// instead of folding the whole name.
bool foldStartsWith(std::string_view name, std::string_view f) {
  // f must already be folded; name is taken as written. An empty f matches every name.
  size_t k = 0, at = 0;  // bytes of f matched, bytes of name used
  while (k < f.size()) {
    if (at >= name.size()) return false;
    unsigned char c = static_cast<unsigned char>(name[at]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (char(c) != f[k]) return false;
      k++;
      at++;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + at),
                              utf8proc_ssize_t(name.size() - at), &cp);
    // An invalid byte is used up on its own, so the loop keeps moving forward.
    if (n <= 0) n = 1;
    std::string piece = fold(name.substr(at, size_t(n)));
    // One character may fold to several bytes, or to none for a combining mark. With none, m is 0
    // and the comparison passes, so an "e" followed by a separate accent still matches a plain
    // "e".
    size_t m = std::min(piece.size(), f.size() - k);
    if (f.compare(k, m, piece, 0, m) != 0) return false;
    k += m;
    at += size_t(n);
  }
  return true;
}

namespace {

// A scan of a large town list is bound by memory, not by folding, so it
// goes in a few slices side by side; the matches keep the list's order.
std::vector<const gPlace*> townsBeginningWith(const std::vector<gPlace>& towns, std::string_view f) {
  // There is one slice for each full 25000 towns, at least one and at most four or the allowed
  // number of threads. 60000 towns give 2 slices; 200000 would give 8 and are held to 4.
  size_t slices = std::clamp<size_t>(towns.size() / kTownsPerSlice, 1, size_t(std::min(allowedThreads(), kScanThreads)));
  std::vector<std::vector<const gPlace*>> found(slices);
  auto scan = [&](size_t s) {
    // Each slice ends where the next begins, so no town is skipped or scanned twice even when the
    // division leaves a remainder.
    size_t from = towns.size() * s / slices, to = towns.size() * (s + 1) / slices;
    for (size_t i = from; i < to; i++)
      if (foldStartsWith(towns[i].Name, f)) found[s].push_back(&towns[i]);
  };
  {
    // Each task fills its own found[s] and needs no lock. The calling thread takes slice 0 itself,
    // and the closing brace joins the helpers before the parts are put together. The pointers
    // refer to elements of towns, so the caller has to keep that list unchanged while using them.
    std::vector<std::jthread> helpers;
    for (size_t s = 1; s < slices; s++) helpers.emplace_back(scan, s);
    scan(0);
  }
  for (size_t s = 1; s < slices; s++) found[0].insert(found[0].end(), found[s].begin(), found[s].end());
  return std::move(found[0]);
}

int64_t roundHalfAway(double x) { return int64_t(std::round(x)); }

Json areasJson(const std::vector<tripArea>& areas) {
  // Without areas the value is null, not an empty array.
  if (areas.empty()) return nullptr;
  Json out = Json::array();
  for (const tripArea& a : areas)
    out.push_back(Json{{"file", a.File}, {"name", a.Name}, {"box", Json::array({a.Box[0], a.Box[1], a.Box[2], a.Box[3]})}});
  return out;
}

}  // namespace

std::string fold(std::string_view s) {
  // Most names are plain ASCII, where folding is lower-casing alone.
  if (isASCII(s)) return asciiLower(s);
  // lowerUnicode has already turned invalid bytes into U+FFFD, so every
  // step below sees whole characters.
  std::string low = lowerUnicode(s);
  const auto& table = foldTable();
  std::string out;
  out.reserve(low.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(low.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(low.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // The step is never less than one byte, so left shrinks on each round and the loop ends.
    if (n <= 0) n = 1, cp = 0xFFFD;
    if (auto it = table.find(char32_t(cp)); it != table.end()) {
      out += it->second;
    } else if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string placeSlug(std::string_view s) {
  // Byte by byte is enough: every byte of a longer character is outside
  // a-z0-9, and a run of them gives one "-" all the same.
  std::string out;
  // "São Paulo (SP)" folds to "sao paulo (sp)" and gives "sao-paulo-sp": the blank and the bracket
  // share one hyphen, and the one made by the closing bracket is removed at the end. Text without
  // a usable letter or digit gives an empty slug.
  for (char c : fold(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

double townKM(double population) {
  // A negative or unknown population counts as none rather than giving NaN.
  if (!(population > 0)) population = 0;
  // A radius in kilometres that grows with the square root of the population: 50,000 people give
  // about 7.5, a million gives 23, and the cap of 40 is reached at 3,422,500.
  return std::min(std::max(3 + std::sqrt(population) / 50, 3.0), 40.0);
}

Json regionRowJson(const regionRow& r) {
  Json j;
  j["id"] = r.ID;
  // Empty, false and zero values are left out, so a reader has to treat an absent key as that
  // value.
  if (!r.Parent.empty()) j["parent"] = r.Parent;
  j["name"] = r.Name;
  if (!r.Path.empty()) j["path"] = r.Path;
  if (r.Have) j["have"] = true;
  if (r.Kids) j["kids"] = r.Kids;
  return j;
}

std::pair<std::vector<regionRow>, std::unordered_map<std::string, const gfRegion*>> regionRows(
    const std::vector<gfRegion>& regions) {
  // The returned map points into regions, so it is valid only as long as the caller keeps that
  // vector alive and unchanged.
  std::unordered_map<std::string, const gfRegion*> byID;
  std::unordered_map<std::string, int> kids;
  for (const gfRegion& r : regions) {
    // On a repeated ID the first region stays in the map, though every region still gets its own
    // row.
    byID.emplace(r.ID, &r);
    if (!r.Parent.empty()) kids[r.Parent]++;
  }
  std::vector<regionRow> rows;
  rows.reserve(regions.size());
  for (const gfRegion& r : regions) {
    // The cap on ancestors also ends a loop of parents.
    std::vector<const std::string*> names;
    std::string parent = r.Parent;
    while (!parent.empty() && int(names.size()) < kPathAncestors) {
      auto it = byID.find(parent);
      if (it == byID.end()) break;
      names.push_back(&it->second->Name);
      parent = it->second->Parent;
    }
    std::string path;
    // The names were collected from the nearest parent upwards, so they are added in reverse to
    // read from the outermost region down to this one, as in "Europe › Malta".
    for (auto n = names.rbegin(); n != names.rend(); ++n) path += **n + " › ";
    path += r.Name;
    regionRow row;
    row.ID = r.ID;
    row.Parent = r.Parent;
    row.Name = r.Name;
    row.Path = std::move(path);
    // This looks at the disk for every region, which is why placesSizes doesn't go through these
    // rows.
    row.Have = haveFile(regionFile(r));
    if (auto it = kids.find(r.ID); it != kids.end()) row.Kids = it->second;
    rows.push_back(std::move(row));
  }
  // Sorting is by the bytes of the name, and regions of the same name keep the order of the index.
  std::stable_sort(rows.begin(), rows.end(), [](const regionRow& a, const regionRow& b) { return a.Name < b.Name; });
  return {std::move(rows), std::move(byID)};
}

Json placesRegions() {
  auto regions = loadGeofabrik();
  // Without a usable index the answer is an offer to download it, in place of the lists.
  if (!regions.ok()) return Json{{"needIndex", placeDLJson(gfIndexOffer())}};
  Json rows = Json::array();
  for (const regionRow& r : regionRows(**regions).first) rows.push_back(regionRowJson(r));
  return Json{{"regions", std::move(rows)}, {"areas", areasJson(loadAreas())}};
}

Result<Json> placesSizes(const std::vector<std::string>& ids) {
  auto regions = loadGeofabrik();
  if (!regions.ok()) return regions.error();
  // Only the regions asked for are needed: no rows, no look at their files.
  std::unordered_map<std::string_view, const gfRegion*> byID;
  // The keys are views of the IDs inside regions, which therefore has to outlive this map.
  for (const gfRegion& r : **regions) byID.emplace(r.ID, &r);
  std::vector<const gfRegion*> wanted;
  std::unordered_set<std::string> seen;
  // The cap counts positions in the request, so unknown and repeated ids among the first 80 use up
  // places too. Both are passed over without an error.
  for (size_t i = 0; i < ids.size() && i < kSizesIDs; i++) {
    auto it = byID.find(ids[i]);
    if (it != byID.end() && seen.insert(ids[i]).second) wanted.push_back(it->second);
  }
  std::mutex mu;
  // The vector has its full size before any task starts, and each task fills the slot of its own
  // index, so the order follows the request and not the speed of the answers.
  std::vector<placeDL> offers(wanted.size());
  std::counting_semaphore<kSizesAtOnce> slots(kSizesAtOnce);
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(wanted.size());
    for (size_t i = 0; i < wanted.size(); i++) {
      tasks.emplace_back([&, i] {
        const gfRegion& r = *wanted[i];
        // Each region has its own thread, but at most eight ask a server at the same time; the
        // slot is given back as soon as the size is known.
        slots.acquire();
        int64_t bytes = remoteSize(r.PBF);
        slots.release();
        placeDL d;
        d.Kind = "osm";
        d.ID = r.ID;
        d.Name = "OpenStreetMap: " + r.Name;
        d.URL = r.PBF;
        d.File = regionFile(r);
        d.Bytes = bytes;
        d.Size = humanSize(bytes);
        std::lock_guard lk(mu);
        offers[i] = std::move(d);
      });
    }
  }  // every task joined here
  Json out = Json::object();
  for (const placeDL& d : offers) out[d.ID] = placeDLJson(d);
  return out;
}

Json placesSearch(std::string_view q) {
  std::vector<regionRow> rows;
  // A failed index leaves rows empty and the search goes on with towns alone.
  if (auto regions = loadGeofabrik(); regions.ok()) rows = regionRows(**regions).first;
  std::vector<std::string> rowFolds;
  rowFolds.reserve(rows.size());
  for (const regionRow& r : rows) rowFolds.push_back(fold(r.Name));

  // Loading comes before the read lock, which is then held to the end because found points into
  // the town list.
  loadGazetteer();
  gazetteerReadLock lock;
  const gazetteer& g = theGazetteer();
  const std::vector<gPlace>& towns = g.towns.places;
  Json results = Json::array();
  std::string_view rest = q;
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma the length is npos, and substr takes all that is left.
    std::string_view term = trimSpace(rest.substr(0, comma));
    std::string f = fold(term);
    // The length is in bytes of the folded term. Empty terms and single ASCII letters are passed
    // over and get no entry, so "Malta, , x" gives one result.
    if (f.size() >= 2) {
      // Equal names first, the rest in name order.
      std::vector<size_t> equal, other;
      // The blank in front lets a term match the start of a later word: "york" finds "New York"
      // but not "Newyork".
      std::string blankF = " " + f;
      for (size_t i = 0; i < rows.size(); i++) {
        const std::string& rf = rowFolds[i];
        if (rf == f)
          equal.push_back(i);
        else if (rf.starts_with(f) || rf.find(blankF) != std::string::npos)
          other.push_back(i);
      }
      equal.insert(equal.end(), other.begin(), other.end());
      // The cut comes after the lists are joined, so equal names are the last to be lost.
      if (equal.size() > kRegionsPerTerm) equal.resize(kRegionsPerTerm);
      Json regionList = Json::array();
      for (size_t i : equal) regionList.push_back(regionRowJson(rows[i]));

      std::vector<const gPlace*> found = townsBeginningWith(towns, f);
      size_t keep = std::min(found.size(), kTownsPerTerm);
      // Only the eight largest towns need to be in order, which spares sorting every match of a
      // short term. Towns of equal population may come in any order.
      std::partial_sort(found.begin(), found.begin() + ptrdiff_t(keep), found.end(),
                        [](const gPlace* a, const gPlace* b) { return a->Pop > b->Pop; });
      found.resize(keep);
      Json townList = Json::array();
      for (const gPlace* t : found) {
        std::string where;
        // The result reads "Bavaria, Germany". When the division is unknown it begins with ", ",
        // which is removed below.
        if (auto it = g.admin1Names.find(t->CC + "." + t->Admin1); it != g.admin1Names.end()) where = it->second;
        if (!t->CC.empty()) {
          auto c = g.countryNames.find(t->CC);
          where += ", " + (c != g.countryNames.end() && !c->second.empty() ? c->second : t->CC);
        }
        if (where.starts_with(", ")) where.erase(0, 2);
        Json tj;
        tj["name"] = t->Name;
        tj["where"] = where;
        tj["lat"] = double(t->Lat);
        tj["lon"] = double(t->Lon);
        tj["pop"] = t->Pop;
        // Whole kilometres for display: 50,000 people give 7.47, shown as 7.
        tj["km"] = roundHalfAway(townKM(t->Pop));
        if (inArea(t->Lat, t->Lon)) tj["have"] = true;
        townList.push_back(std::move(tj));
      }
      results.push_back(Json{{"q", std::string(term)}, {"regions", std::move(regionList)}, {"towns", std::move(townList)}});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The two flags tell whether there was any data to search, so a reader can tell "no match" from
  // "nothing loaded yet".
  return Json{{"results", std::move(results)}, {"towns", !towns.empty()}, {"regions", !rows.empty()}};
}

}  // namespace brindlex

/*
 * Turns filter expressions into predicates over photos, and keeps named expressions in a JSON
 * file. parseFilter checks each word up front and builds one small test per word, so a bad number
 * or date is refused before a photo is looked at. Views::list compiles the saved expressions and
 * runs them over the items of a library state. Capture time and camera are looked up lazily
 * through the filterSubject, which remembers them, while pileFiles remembers the folder listings
 * behind them. SaveFilter rereads and rewrites the whole store under a lock that copies of a Views
 * share.
 */
#include "core/cull/filters.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/library/replace_file.h"
#include "core/media/meta.h"
#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// Go's strconv.Atoi: an optional sign and decimal digits, in 64 bits.
Result<int64_t> atoi64(const std::string& s) {
  auto fail = [&](const char* why) { return Error("strconv.Atoi: parsing " + goQuote(s) + ": " + why); };
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return fail("invalid syntax");
  unsigned long long v = 0;
  // Overflow is only noted here and reported after the loop, so a stray character further on still
  // gives "invalid syntax": 99999999999999999999x is a syntax error, not a range error.
  bool over = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return fail("invalid syntax");
    unsigned d = unsigned(s[i] - '0');
    // Tests v * 10 + d > ULLONG_MAX without computing it, since the product itself could wrap.
    if (v > (ULLONG_MAX - d) / 10) over = true;
    else v = v * 10 + d;
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  unsigned long long lim = neg ? (unsigned long long)INT64_MAX + 1 : (unsigned long long)INT64_MAX;
  if (over || v > lim) return fail("value out of range");
  // Negating while still unsigned keeps the lowest value, whose magnitude does not fit in int64_t,
  // free of signed overflow.
  return neg ? int64_t(0 - v) : int64_t(v);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The month must already be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900
// is not.
int daysIn(unsigned m, int64_t y) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return 29;
  return days[m - 1];
}

// Go's time.Parse("2006-01-02", v) in UTC, as Unix milliseconds, with its messages.
Result<int64_t> parseDay(const std::string& v) {
  const std::string layout = "2006-01-02";
  auto cannot = [&](std::string_view rest, const char* elem) {
    return Error("parsing time " + goQuote(v) + " as " + goQuote(layout) + ": cannot parse " + goQuote(rest) +
                 " as " + goQuote(elem));
  };
  auto said = [&](const std::string& msg) { return Error("parsing time " + goQuote(v) + msg); };
  // The view shrinks as parts are consumed, so an error quotes exactly what was left: "2026-1-01"
  // fails at "1-01".
  std::string_view rest = v;
  if (rest.size() < 4 || !digit(rest[0]) || !digit(rest[1]) || !digit(rest[2]) || !digit(rest[3]))
    return cannot(rest, "2006");
  int64_t y = std::strtoll(std::string(rest.substr(0, 4)).c_str(), nullptr, 10);
  rest.remove_prefix(4);
  // Two fixed digits, as Go's getnum(s, true).
  auto two = [](std::string_view s, int* out) {
    if (s.size() < 2 || !digit(s[0]) || !digit(s[1])) return false;
    *out = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
  };
  if (rest.empty() || rest[0] != '-') return cannot(rest, "-");
  rest.remove_prefix(1);
  int m = 0, d = 0;
  if (!two(rest, &m)) return cannot(rest, "01");
  rest.remove_prefix(2);
  // The month's range is checked before the day is read, but the day's range only after the check
  // for extra text. That order decides which message wins: "2026-02-30x" reports the extra text,
  // not the day.
  if (m < 1 || m > 12) return said(": month out of range");
  if (rest.empty() || rest[0] != '-') return cannot(rest, "-");
  rest.remove_prefix(1);
  if (!two(rest, &d)) return cannot(rest, "02");
  rest.remove_prefix(2);
  if (!rest.empty()) return said(": extra text: " + goQuote(rest));
  if (d < 1 || d > daysIn(unsigned(m), y)) return said(": day out of range");
  return daysFromCivil(y, unsigned(m), unsigned(d)) * 86400000;
}

// A positive rating of the photo's own wins over the votes. Otherwise the votes are averaged with
// halves rounded up: 3 and 4 give (7 + 1) / 2 = 4. The early return for no votes also keeps n from
// being zero in the division.
int64_t ratingOf(const Item& it) {
  if (it.Rating > 0 || it.votes.empty()) return it.Rating;
  int64_t sum = 0, n = int64_t(it.votes.size());
  for (const auto& [who, v] : it.votes) sum += v;
  return (sum + n / 2) / n;
}

// "No capture time" is stored as an answer too: the outer optional is then set and the inner one
// empty, so the files of an undated photo are not read again for the next filter.
std::optional<int64_t> takenOf(filterSubject& s) {
  if (!s.takenMs) s.takenMs = s.views ? s.views->taken(*s.item, s.files) : std::nullopt;
  return *s.takenMs;
}

// The fallback is the same text Views::camera gives, so camera:unknown finds photos whose files
// name no camera. The reference points into the subject and lives as long as it does.
const std::string& cameraOf(filterSubject& s) {
  if (!s.cameraName) s.cameraName = s.views ? s.views->camera(*s.item, s.files) : std::string("Unknown camera");
  return *s.cameraName;
}

// The words are views into expr, so they must not outlive its text.
std::vector<std::string_view> words(std::string_view expr) {
  std::vector<std::string_view> out;
  // Go's strings.Fields: runs of Unicode white space.
  size_t i = 0;
  while (i < expr.size()) {
    std::string_view rest = expr.substr(i);
    std::string_view trimmed = trimSpace(rest);
    if (trimmed.empty()) break;
    size_t start = i + size_t(trimmed.data() - rest.data());
    size_t end = start;
    while (end < expr.size()) {
      std::string_view tail = expr.substr(end);
      // A word ends where trimming the tail would move its start. In "#a  b" that happens at 2,
      // and the next round trims forward to 4.
      if (trimSpace(tail).data() != tail.data()) break;  // white space starts here
      end++;
    }
    out.push_back(expr.substr(start, end - start));
    i = end;
  }
  return out;
}

}  // namespace

Result<filterPredicate> parseFilter(std::string_view expr) {
  // Keys are case-sensitive and the value needs at least one character, so "Rating>=4" and "user:"
  // are both refused.
  static const RE2 wordRe("^(rating|camera|after|before|folder|user)(>=|<=|=|:)(.+)$");
  std::vector<filterPredicate> tests;
  for (std::string_view w : words(expr)) {
    if (w[0] == '#') {
      std::string tag(w.substr(1));
      // The predicate may outlive the expression, so it holds its own copy of the tag. A bare #
      // parses but matches nothing; other tags are compared exactly, case included.
      tests.push_back([tag](filterSubject& s) {
        if (tag.empty()) return false;
        for (const auto* list : {&s.item->Tags, &s.item->NameTags})
          for (const auto& t : *list)
            if (t == tag) return true;
        return false;
      });
      continue;
    }
    std::string key, op, val;
    if (!RE2::FullMatch(w, wordRe, &key, &op, &val))
      return Error("filter word " + goQuote(w) +
                   ": use #tag rating>=4 camera:Z7 after:2026-01-01 before:\u2026 folder:Good user:quentin");
    if (key == "rating") {
      auto n = atoi64(val);
      if (!n.ok()) return n.error();
      int64_t want = *n;
      // For a rating, = and : mean the same. The other keys do not look at the operator.
      if (op == ">=") tests.push_back([want](filterSubject& s) { return ratingOf(*s.item) >= want; });
      else if (op == "<=") tests.push_back([want](filterSubject& s) { return ratingOf(*s.item) <= want; });
      else tests.push_back([want](filterSubject& s) { return ratingOf(*s.item) == want; });
    } else if (key == "camera") {
      // Lowered once here, then sought as a substring: z7 is in "nikon z7" but not in "nikon z 7".
      std::string low = lowerUnicode(val);
      tests.push_back([low](filterSubject& s) { return lowerUnicode(cameraOf(s)).find(low) != std::string::npos; });
    } else if (key == "after" || key == "before") {
      auto day = parseDay(val);
      if (!day.ok()) return day.error();
      int64_t at = *day;
      bool after = key == "after";
      tests.push_back([at, after](filterSubject& s) {
        auto t = takenOf(s);
        if (!t) return false;
        // The day's first millisecond belongs to after, not to before, so the same date in both
        // splits the dated photos without overlap. Undated photos match neither.
        return after ? *t >= at : *t < at;
      });
    } else if (key == "folder") {
      // Outer slashes are dropped, so /Good/ means Good. A value of slashes alone becomes the
      // empty name, which matches items whose Folder is empty.
      size_t a = val.find_first_not_of('/');
      std::string want = a == std::string::npos ? "" : val.substr(a, val.find_last_not_of('/') - a + 1);
      tests.push_back([want](filterSubject& s) { return equalFold(s.item->Folder, want); });
    } else {
      std::string user = val;
      tests.push_back([user](filterSubject& s) { return s.item->votes.count(user) > 0; });
    }
  }
  // Without words the loop has nothing to refuse and every photo matches. Tests run in written
  // order and stop at the first miss, so a tag or rating placed first can spare the file reads of
  // a later camera or date.
  return filterPredicate([tests = std::move(tests)](filterSubject& s) {
    for (const auto& t : tests)
      if (!t(s)) return false;
    return true;
  });
}

Json savedFilterJson(const savedFilter& f) {
  Json items = Json::array();
  for (const auto& it : f.Items) {
    Json one = Json::object();
    one["r"] = it.r;
    one["f"] = it.f;
    one["s"] = it.s;
    items.push_back(std::move(one));
  }
  Json j = Json::object();
  j["name"] = f.Name;
  j["expr"] = f.Expr;
  j["items"] = std::move(items);
  if (!f.Error.empty()) j["error"] = f.Error;
  return j;
}

// The default lib is callable and returns null, so a Views without a library can still list. The
// mutex is behind a shared_ptr because copies must lock the same one.
Views::Views(std::string d)
    : lib([] { return std::shared_ptr<Library>(); }), dir(std::move(d)), mu_(std::make_shared<std::mutex>()) {}

Views Views::forRequest(std::shared_ptr<Library> l) const {
  Views v = *this;
  v.lib = [l] { return l; };
  return v;
}

std::string Views::path() const { return joinPath(dir, "views.json"); }

namespace {

std::map<std::string, std::string> readStore(const std::string& path) {
  std::map<std::string, std::string> out;
  auto data = vfs::ReadFile(path);
  if (!data.ok()) return out;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return out;
  for (auto it = j->begin(); it != j->end(); ++it) {
    // One value that is not a string discards the entries already read as well.
    if (!it.value().is_string()) return {};  // not the store's shape: as malformed
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> Views::saved() const { return readStore(path()); }

Status Views::SaveFilter(const std::string& name, const std::string& expr) {
  if (!expr.empty()) {
    auto p = parseFilter(expr);
    if (!p.ok()) return p.error();
  }
  // One writer at a time, so that two saves never drop each other's entry.
  std::lock_guard l(*mu_);
  // Read again inside the lock; a copy read earlier could miss another save's entry and write it
  // away.
  auto store = readStore(path());
  if (expr.empty()) store.erase(name);
  else store[name] = expr;
  (void)vfs::MkdirAll(dir, 0700);  // a failure shows in the write
  Json j = Json::object();
  for (const auto& [k, v] : store) j[k] = v;  // the map's order: sorted keys
  return writeReplace(path(), jsonEncode(j, {2, true, true}), 0600);
}

const std::vector<std::string>& pileFiles::of(const Item& it) {
  static const std::vector<std::string> none;
  if (!lib_) return none;
  auto p = piles_.find(it.Folder);
  // An empty listing is remembered too. The reference returned stays valid while this object
  // lives, as later folders do not move earlier map entries.
  if (p == piles_.end()) p = piles_.emplace(it.Folder, lib_->FilesByStem(it.Folder)).first;
  auto f = p->second.find(it.Stem);
  return f == p->second.end() ? none : f->second;
}

namespace {

std::vector<std::string> filesOfItem(const Views& v, const Item& it, pileFiles* files) {
  if (files) return files->of(it);
  auto l = v.lib ? v.lib() : nullptr;
  if (!l) return {};
  return l->Files(it.Folder, it.Stem, it.Root);
}

}  // namespace

std::optional<int64_t> Views::taken(const Item& it, pileFiles* files) const {
  for (const auto& f : filesOfItem(*this, it, files)) {
    Meta m = metaFor(f);
    // A time of 0 counts as none, and the search goes on to the photo's next file.
    if (m.T != 0) return m.T;
  }
  return std::nullopt;
}

std::string Views::camera(const Item& it, pileFiles* files) const {
  for (const auto& f : filesOfItem(*this, it, files)) {
    Meta m = metaFor(f);
    if (!m.Cam.empty()) return m.Cam;
  }
  return "Unknown camera";
}

std::vector<savedFilter> Views::list(const LibraryState& state) const {
  struct compiled {
    savedFilter out;
    filterPredicate pred;
  };
  std::vector<compiled> fs;
  // An expression that no longer parses keeps its place in the answer, with its message and no
  // items, instead of failing the whole list.
  for (const auto& [name, expr] : saved()) {
    compiled c;
    c.out.Name = name;
    c.out.Expr = expr;
    auto p = parseFilter(expr);
    if (p.ok()) c.pred = std::move(*p);
    else c.out.Error = p.error().message();
    fs.push_back(std::move(c));
  }
  pileFiles files(lib ? lib() : nullptr);
  for (const Item& it : state.items) {
    if (!it.Folder.empty() && it.Folder != "Good" && it.Folder != "Public") continue;
    // One subject per photo, shared by all filters in the inner loop; making it per filter would
    // repeat the metadata lookups.
    filterSubject s{this, &it, std::nullopt, std::nullopt, &files};
    for (auto& c : fs)
      if (c.pred && c.pred(s)) c.out.Items.push_back({it.Root, it.Folder, it.Stem});
  }
  std::vector<savedFilter> out;
  for (auto& c : fs) out.push_back(std::move(c.out));
  // Names that differ only in case compare equal here and keep the store's key order, so the
  // result does not vary between calls.
  std::stable_sort(out.begin(), out.end(),
                   [](const savedFilter& a, const savedFilter& b) { return lowerUnicode(a.Name) < lowerUnicode(b.Name); });
  return out;
}

bool validFilterName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  size_t runes = 0;
  // Counts the bytes that do not continue a UTF-8 sequence, so the limit is in characters: a
  // two-byte letter counts once.
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) runes++;
  return runes <= 80;
}

}  // namespace brindlex

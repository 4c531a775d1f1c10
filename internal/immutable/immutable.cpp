/*
 * Decides whether a path may be changed, from the rules files in its folder and the folders above.
 * Guard asks Protected, which gets the parsed files through chain, rulesIn and readRules and goes
 * through them outermost first, so that inner ones overrule outer ones. Parse turns a pattern line
 * into a rule by way of globRE, and rule::match tries it on the path and its parent folders.
 * Threads share the cache under mu_; a changed rules file is noticed once the cached copy is older
 * than ttl_.
 */
#include "internal/immutable/immutable.h"

#include <unistd.h>

#include <algorithm>

#include <re2/re2.h>

#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex::immutable {

namespace {

constexpr std::string_view kBase = ".immutable";
constexpr int kMaxDepth = 32;

std::string_view cut(std::string_view s, size_t n) { return n >= s.size() ? std::string_view() : s.substr(n); }

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8Len(std::string_view s, size_t i) {
  // The caller must pass i below s.size(), because b(i) is read before the length is checked.
  auto b = [&](size_t k) { return (unsigned char)s[k]; };
  unsigned char c = b(i);
  // For "é", bytes C3 A9, C3 >> 5 is 6 and gives n = 2; below, cp becomes 3 << 6 | 0x29 = 0xE9. A
  // continuation byte in first place gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; k++) cp = (cp << 6) | (b(i + k) & 0x3F);
  // Refuses overlong forms, surrogates and values past 0x10FFFF: C0 AF decodes to 0x2F, which has
  // a one-byte form.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Linux names may hold bytes that are no UTF-8, which no expression in UTF-8
// mode matches; each such byte is matched as one U+FFFD, so "*" and "?" still
// cover it and such a name stays protected.
std::string matchable(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8Len(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i++;
    }
  }
  return out;
}

bool fullMatch(const rule& r, std::string_view text) {
  if (!r.re) return true;
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *r.re);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !space(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

// The cleaned, absolute form of a path: a relative one is taken from the
// current folder, so rules above that folder count too.
std::string absClean(const std::string& path) {
  if (isAbs(path)) return cleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return cleanPath(std::string(buf) + "/" + path);
  return cleanPath(path);
}

Error fileError(std::string_view op, const std::string& path, Error detail) {
  return pathError(op, path, std::move(detail));
}

Error protectedBy(const std::string& why) {
  Error base = ErrProtected();
  std::string msg = base.message() + " (" + why + ")";
  return Error(std::move(msg), std::move(base));
}

}  // namespace

bool IsRulesFile(std::string_view name) {
  if (name.substr(0, kBase.size()) != kBase) return false;
  std::string_view rest = cut(name, kBase.size());
  if (rest.empty()) return true;
  if (rest[0] == '+' || rest[0] == '-') rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string globRE(std::string_view p) {
  std::string out;
  auto quote = [&](std::string_view s) { out += RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      size_t n = utf8Len(p, i + 1);
      if (n == 0) n = 1;
      quote(p.substr(i + 1, n));
      i += 1 + n;
    } else if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      if (i + 2 < p.size() && p[i + 2] == '/') {
        out += "(?:.*/)?";
        i += 3;
      } else {
        out += ".*";
        i += 2;
      }
    } else if (c == '/' && p.substr(i) == "/**") {
      out += "/.*";
      i += 3;
    } else if (c == '*') {
      out += "[^/]*";
      i++;
    } else if (c == '?') {
      out += "[^/]";
      i++;
    } else if (c == '[') {
      // The first "]" closes the class, even after a backslash. Without one the "[" is taken
      // literally and the scan goes on right behind it, so "[ab" becomes "\[ab".
      size_t end = p.find(']', i + 1);
      if (end == std::string_view::npos) {
        out += "\\[";
        i++;
        continue;
      }
      std::string_view cls = p.substr(i + 1, end - i - 1);
      out += '[';
      if (!cls.empty() && cls[0] == '!') {
        out += '^';
        cls.remove_prefix(1);
      }
      for (char k : cls) {
        // RE2 would take a lone backslash in a class as an escape; doubled, it is a plain member.
        // A "-" passes through and still forms a range.
        if (k == '\\') out += '\\';
        out += k;
      }
      out += ']';
      i = end + 1;
    } else {
      size_t n = utf8Len(p, i);
      // Without this, a byte that is no UTF-8 would add 0 to i and the loop would never end.
      if (n == 0) n = 1;
      quote(p.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A rule that matches a folder also covers what lies below it, so the path is tried one "/" at a
// time. An anchored rule is tried on the growing prefix ("a", then "a/b.jpg"), any other on the
// single component ("d", "raw", then "y.nef").
bool rule::match(std::string_view rel, bool isDir) const {
  std::string text = matchable(rel);
  std::string_view s = text;
  size_t start = 0;
  for (;;) {
    size_t end = s.find('/', start);
    bool last = end == std::string_view::npos;
    if (last) end = s.size();
    // Components before the last are folders by position, so only the last one needs isDir: "raw/"
    // covers "raw/x.nef" but not a file named "raw".
    if (last && dirOnly && !isDir) return false;
    std::string_view cand = anchored ? s.substr(0, end) : s.substr(start, end - start);
    if (fullMatch(*this, cand)) return true;
    if (last) return false;
    start = end + 1;
  }
}

// The last matching rule wins, so the order of lines matters: with "*.jpg" and then "!keep.jpg",
// "keep.jpg" goes to +1 and ends at -1.
int Rules::decide(std::string_view rel, bool isDir) const {
  int d = 0;
  for (const rule& r : rules)
    if (r.match(rel, isDir)) d = r.neg ? -1 : +1;
  return d;
}

Rules Parse(std::string dir, std::string file, std::string_view content) {
  Rules out;
  out.Dir = std::move(dir);
  out.File = std::move(file);
  std::string text;
  for (size_t i = 0; i < content.size(); i++) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    text += content[i];
  }
  std::string_view all = text;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) nl = all.size();
    std::string_view line = all.substr(pos, nl - pos);
    pos = nl + 1;
    // Must come before the "#" check, which would drop the directive as a comment. Directive lines
    // add no rule.
    if (line.substr(0, 2) == "#!") {
      std::string_view rest = trimSpace(line.substr(2));
      if (rest.substr(0, 9) == "brindlex:") {
        for (std::string_view w : fields(rest.substr(9)))
          if (w == "immutable-mode") out.Mode = true;
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t') &&
           !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    rule r;
    if (line[0] == '!') {
      r.neg = true;
      line.remove_prefix(1);
    } else if (line.substr(0, 2) == "\\!" || line.substr(0, 2) == "\\#") {
      line.remove_prefix(1);
    }
    // The trailing slash goes before the search for an inner one; otherwise "raw/" would count as
    // anchored and miss "d/raw".
    if (!line.empty() && line.back() == '/') {
      r.dirOnly = true;
      while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    }
    if (!line.empty() && line[0] == '/') {
      r.anchored = true;
      while (!line.empty() && line[0] == '/') line.remove_prefix(1);
    } else if (line.find('/') != std::string_view::npos) {
      r.anchored = true;
    }
    if (line.empty()) continue;
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<const RE2>("^" + globRE(line) + "$", opts);
    if (!re->ok()) continue;
    r.re = std::move(re);
    out.rules.push_back(std::move(r));
  }
  // No rule at all (empty, only comments, unreadable): everything is protected.
  if (out.rules.empty()) out.rules.push_back(rule{});
  return out;
}

Error ErrProtected() {
  Error denied("permission denied", ErrKind::Permission);
  return wrapf(denied,
               "protected by .immutable (new files may be added; existing ones can't be changed, renamed or "
               "deleted): {}",
               denied.message())
      .withKind(ErrKind::Permission);
}

Error ErrRulesFile() {
  Error denied("permission denied", ErrKind::Permission);
  return wrapf(denied, ".immutable files are added by their owner on that computer, not through Brindlex: {}",
               denied.message())
      .withKind(ErrKind::Permission);
}

Checker::Checker(FS fs, std::chrono::nanoseconds ttl, Clock now)
    : fs_(std::move(fs)), ttl_(ttl.count() > 0 ? ttl : std::chrono::seconds(5)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

std::shared_ptr<const Rules> Checker::readRules(const std::string& dir) {
  // Tests whether the lookup succeeded, not what it found. Without the plain ".immutable" the
  // numbered ones don't count.
  if (!fs_.Stat(join(dir, kBase))) return nullptr;
  std::string name(kBase);
  for (int i = 1;; i++) {
    std::string next = std::string(kBase) + std::to_string(i);
    // The first gap ends the sequence: with ".immutable" and ".immutable2" but no ".immutable1",
    // the plain ".immutable" counts.
    if (!fs_.Stat(join(dir, next))) break;
    name = next;
  }
  auto content = fs_.ReadFile(join(dir, name));
  return std::make_shared<const Rules>(Parse(dir, name, content ? *content : std::string()));
}

std::shared_ptr<const Rules> Checker::rulesIn(const std::string& dir) {
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(dir);
    // An absent rules file is cached too, as a null pointer, so one added later is seen only after
    // ttl_.
    if (it != cache_.end() && now_() - it->second.at < ttl_) return it->second.rules;
  }
  // Read outside the lock: many threads guard at once and a slow volume
  // must not hold the others up.
  std::shared_ptr<const Rules> r = readRules(dir);
  std::lock_guard lock(mu_);
  cache_[dir] = cached{r, now_()};
  return r;
}

std::vector<std::shared_ptr<const Rules>> Checker::chain(const std::string& path) {
  std::vector<std::shared_ptr<const Rules>> out;
  std::string dir = dirName(absClean(path));
  for (;;) {
    if (auto r = rulesIn(dir)) out.push_back(std::move(r));
    std::string parent = dirName(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Checker::Protection Checker::Protected(const std::string& path, bool isDir) {
  std::string p = absClean(path);
  // Comes before the ".brindlex" exemption and the rules, so no pattern can free a rules file.
  if (IsRulesFile(baseName(p))) return {true, p};
  for (size_t i = 0; i < p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (std::string_view(p).substr(i, j - i) == ".brindlex") return {};
    i = j + 1;
  }
  int decision = 0;
  std::string by;
  for (const auto& r : chain(p)) {
    std::string_view rel = p;
    // For "/p/in/b.tmp" and Dir "/p/in" this leaves "/b.tmp", then "b.tmp". With Dir "/" the slash
    // is already gone, hence the separate check.
    if (rel.substr(0, r->Dir.size()) == r->Dir) rel.remove_prefix(r->Dir.size());
    if (!rel.empty() && rel[0] == '/') rel.remove_prefix(1);
    // A 0 keeps the answer of the outer folders, while an inner -1 or +1 replaces it together with
    // the file named as the reason.
    int d = r->decide(rel, isDir);
    if (d != 0) {
      decision = d;
      by = join(r->Dir, r->File);
    }
  }
  if (decision == 1) return {true, by};
  return {};
}

Checker::ModeAnswer Checker::Mode(const std::string& folder) {
  // chain starts at the parent of its path, so a made-up child "x" brings in the folder's own
  // rules.
  for (const auto& r : chain(join(absClean(folder), "x")))
    if (r->Mode) return {true, join(r->Dir, r->File)};
  return {};
}

Status Checker::Guard(std::string_view op, const std::string& path) {
  // On Linux a backslash is an ordinary character of a name, so the
  // "/"-separated copy is the path itself.
  const std::string& p = path;
  if (op == "create") {
    if (IsRulesFile(baseName(p))) return fileError(op, path, ErrRulesFile());
    return {};
  }
  auto isDir = fs_.Stat(p);
  // This tests for a failed lookup; *isDir holds the answer itself. Writing to a missing path
  // makes a new file and so follows the "create" rule.
  if (!isDir) {
    if (op == "write" && isDir.error().is(ErrKind::NotExist)) return Guard("create", path);
    return {};
  }
  // A temporary of the program's own would otherwise be protected the moment
  // it exists under a rule such as "*", and could neither take its final
  // name nor be cleaned away.
  if (!*isDir && (op == "rename" || op == "remove") && fs_.Marked && fs_.Marked(p)) return {};
  Protection pr = Protected(p, *isDir);
  if (pr.isProtected) return fileError(op, path, protectedBy(pr.rulesFile));
  // Renaming or removing a folder takes its contents along, so a folder that is free itself is
  // still searched for protected entries.
  if (!*isDir || op == "write") return {};
  Inside in = protectedInside(p, 0);
  if (!in.entry.empty()) return fileError(op, path, protectedBy(in.entry + ", by " + in.rulesFile));
  return {};
}

Checker::Inside Checker::protectedInside(const std::string& folder, int depth) {
  if (depth > kMaxDepth) return {};
  auto entries = fs_.ReadDir(folder);
  if (!entries) return {};
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const Entry& e : *entries) {
    std::string child = base == "/" ? "/" + e.name : base + "/" + e.name;
    // A rules file counts as protected itself, so finding one in here ends the search whatever its
    // patterns say.
    Protection pr = Protected(child, e.isDir);
    if (pr.isProtected) return {child, pr.rulesFile};
    if (e.isDir) {
      Inside in = protectedInside(child, depth + 1);
      if (!in.entry.empty()) return in;
    }
  }
  return {};
}

}  // namespace brindlex::immutable

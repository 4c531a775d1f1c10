/*
 * Reads rating, votes and tags off the end of a file stem, and writes rating and votes back.
 * splitVotes cuts at the place voteRunStart finds, and nameTags works on the base that is left.
 * plainBase depends on that order: "IMG_1_beach___2" ends in the underscore that marks tags only
 * once "__2" is gone.
 */
#include "core/library/name_grammar.h"

#include <limits>

namespace brindlex {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits as a decimal number, held at the largest value once it would overflow.
int64_t parseSaturated(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. 922337203685477580 followed
    // by 7 still fits; followed by 8 it gives kMax.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

// Where the rating and vote run begins: the smallest index i such that
// stem[i:] is one or more groups "__" [a-z]{0,12} [0-9]+. Each group's digit
// and letter runs are maximal, so walking groups back from the end finds it.
size_t voteRunStart(std::string_view s) {
  size_t start = s.size();
  size_t i = s.size();
  for (;;) {
    size_t d = i;
    while (d > 0 && isDigit(s[d - 1])) --d;
    if (d == i) break;
    size_t l = d;
    while (l > 0 && isLower(s[l - 1])) --l;
    if (d - l > 12) break;
    // The length test comes first, so that s[l - 2] is not read before the start of the stem.
    if (l < 2 || s[l - 1] != '_' || s[l - 2] != '_') break;
    // Moves only after a whole group has matched, so "IMG__x__Y1__3" keeps just "__3" as its run.
    start = i = l - 2;
  }
  return start;
}

}  // namespace

bool validUser(std::string_view name) {
  if (name.size() > 12) return false;
  for (char c : name)
    if (!isLower(c)) return false;
  return true;
}

SplitStem splitVotes(std::string_view stem) {
  SplitStem out;
  size_t start = voteRunStart(stem);
  out.base = std::string(stem.substr(0, start));
  if (start == stem.size()) {
    out.base = std::string(stem);
    return out;
  }
  // Skips the first "__". voteRunStart let only letters and digits into the groups, so each
  // further "__" separates two of them.
  std::string_view run = stem.substr(start + 2);
  while (!run.empty()) {
    size_t next = run.find("__");
    std::string_view g = run.substr(0, next);
    run = next == std::string_view::npos ? std::string_view{} : run.substr(next + 2);
    size_t l = 0;
    while (l < g.size() && isLower(g[l])) ++l;
    std::string_view user = g.substr(0, l);
    int64_t v = parseSaturated(g.substr(l));
    if (user.empty()) {
      out.rating = v;
    } else if (v > 0) {
      out.votes[std::string(user)] = v;
    }
  }
  return out;
}

std::string withVotes(std::string_view base, int64_t rating, const Votes& votes) {
  std::string s(base);
  if (rating >= 1) s += "__" + std::to_string(rating);
  for (const auto& [user, v] : votes)
    if (v > 0) s += "__" + user + std::to_string(v);
  return s;
}

NameTags nameTags(std::string_view base, const std::vector<std::string>& given) {
  if (!given.empty()) {
    std::string end = "_";
    for (size_t i = 0; i < given.size(); ++i) {
      if (i) end += "_";
      end += given[i];
    }
    end += "_";
    // Given tags match only as a complete ending: {"2024", "x"} needs "_2024_x_".
    if (base.size() >= end.size() && base.substr(base.size() - end.size()) == end)
      return {std::string(base.substr(0, base.size() - end.size())), given};
  }
  NameTags none{std::string(base), {}};
  if (base.empty() || base.back() != '_') return none;
  std::vector<std::string_view> parts;
  std::string_view rest = base.substr(0, base.size() - 1);
  for (;;) {
    size_t u = rest.find('_');
    parts.push_back(rest.substr(0, u));
    if (u == std::string_view::npos) break;
    rest = rest.substr(u + 1);
  }
  // The last part is never taken as the end of the plain base.
  long found = -1;
  // Looks backwards for the last part with a digit, which ends the plain base: in "IMG_1_2024_x_"
  // that is "2024".
  for (long i = long(parts.size()) - 2; i >= 0 && found < 0; --i)
    for (char c : parts[size_t(i)])
      if (isDigit(c)) {
        found = i;
        break;
      }
  if (found < 0) {
    if (parts.size() < 2) return none;
    // Without a digit the first part alone is the base: "holiday_beach_" gives "holiday" and the
    // tag "beach".
    found = 0;
  }
  NameTags out;
  for (size_t i = size_t(found) + 1; i < parts.size(); ++i)
    if (!parts[i].empty()) out.tags.emplace_back(parts[i]);
  // "IMG_1__" has only an empty part after the "1", so the base is returned whole, underscores
  // included.
  if (out.tags.empty()) return none;
  for (size_t i = 0; i <= size_t(found); ++i) {
    if (i) out.plain += "_";
    out.plain += parts[i];
  }
  return out;
}

std::string plainBase(std::string_view stem) { return nameTags(splitVotes(stem).base).plain; }

}  // namespace brindlex

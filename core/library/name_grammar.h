// Ratings, per-user votes and tags written into a photo's file stem, so that
// they travel with the files to any other program or disk.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// User name -> vote (always above 0); sorted by name, as the stem writes them.
using Votes = std::map<std::string, int64_t>;

struct SplitStem {
  std::string base;
  int64_t rating = 0;
  Votes votes;
};

struct NameTags {
  std::string plain;
  std::vector<std::string> tags;
};

// Empty, or 1 to 12 letters a to z.
bool validUser(std::string_view name);
// Splits the trailing "__3__ann2" run off a stem. A digit run too long for
// int64_t reads as the largest value instead of wrapping.
SplitStem splitVotes(std::string_view stem);
// base, then "__rating" when it is 1 or more, then "__userN" per vote above 0 by name.
std::string withVotes(std::string_view base, int64_t rating, const Votes& votes);
// The tags written at the end of a base ("IMG_1_beach_sunset_"); given are
// the sidecar's tags, recognised exactly when the name ends with them.
NameTags nameTags(std::string_view base, const std::vector<std::string>& given = {});
// The stem without rating, votes and name tags.
std::string plainBase(std::string_view stem);

}  // namespace brindlex

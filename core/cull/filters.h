// Saved filters: named expressions in views.json of the data folder, and the
// small language they are written in (#tag rating>=4 camera:z7 after:… …).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Views;

// The files of the photos one request looks at, each pile listed once
// however many of its photos are asked about; without a library, none.
class pileFiles {
 public:
  explicit pileFiles(std::shared_ptr<Library> lib) : lib_(std::move(lib)) {}
  const std::vector<std::string>& of(const Item& it);

 private:
  std::shared_ptr<Library> lib_;
  std::map<std::string, std::unordered_map<std::string, std::vector<std::string>>> piles_;
};

// One photo as the predicates see it, with its capture time and camera read
// at most once however many filters test it.
struct filterSubject {
  const Views* views = nullptr;
  const Item* item = nullptr;
  std::optional<std::optional<int64_t>> takenMs;  // outer: not looked up yet
  std::optional<std::string> cameraName;
  pileFiles* files = nullptr;  // the request's listing; none: Files per photo
};

using filterPredicate = std::function<bool(filterSubject&)>;

// The predicate of an expression; every word must match. Errors are the
// user's to fix ("filter word …", Go's integer and date parser messages).
Result<filterPredicate> parseFilter(std::string_view expr);

struct filterItem {
  int r = 0;
  std::string f;
  std::string s;
};

struct savedFilter {
  std::string Name;
  std::string Expr;
  std::vector<filterItem> Items;
  std::string Error;
};
Json savedFilterJson(const savedFilter& f);

class Views {
 public:
  explicit Views(std::string dir);

  std::function<std::shared_ptr<Library>()> lib;  // the current library, or none
  std::string dir;                                // the data folder

  // A copy that lists for lib (one request's library); it shares the store's lock.
  Views forRequest(std::shared_ptr<Library> l) const;

  // Name -> expression; a missing, unreadable or malformed file gives none.
  std::map<std::string, std::string> saved() const;
  // Sets name to expr (which must parse), or deletes name when expr is empty,
  // and writes the store back whole.
  Status SaveFilter(const std::string& name, const std::string& expr);
  // The capture time (Unix ms) of the first file of the photo that has one.
  // With files, the photo's files come from that listing.
  std::optional<int64_t> taken(const Item& it, pileFiles* files = nullptr) const;
  // The first camera named by the photo's files, else "Unknown camera".
  std::string camera(const Item& it, pileFiles* files = nullptr) const;

  // Every saved filter with its matches among state's items (input folder,
  // Good and Public only), sorted by lower-cased name.
  std::vector<savedFilter> list(const LibraryState& state) const;

  std::string path() const;

 private:
  std::shared_ptr<std::mutex> mu_;  // read-change-write of views.json
};

// The check of a filter's name (already trimmed); false: refuse it.
bool validFilterName(std::string_view name);
inline constexpr const char* kFilterNameRule = "a filter's name: 1\u201380 characters, no / or \\";

}  // namespace brindlex

// The content inventory of the culling tests: what photo files lie where and
// what they hold, so that a test can show that nothing was lost and nothing
// changed but names and places.
#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/library/actions.h"
#include "core/library/test_tree.h"
#include "internal/base/crypto.h"

namespace brindlex::testing {

// Path -> SHA-256 (hex) of every file below the folders, leaving out the
// metadata folders and copy temporaries.
inline std::map<std::string, std::string> inventory(const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const std::string& f : folders) {
    std::error_code ec;
    if (!fs::exists(f, ec)) continue;
    auto end = fs::recursive_directory_iterator();
    for (auto it = fs::recursive_directory_iterator(f, ec); it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (it->is_directory() && name == ".brindlex") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || isPartName(name)) continue;
      std::string data = slurp(it->path().string());
      Sha256Digest d = sha256(data);
      out[it->path().string()] = hexEncode(d.data(), d.size());
    }
  }
  return out;
}

// The copy temporaries below the folders.
inline std::vector<std::string> partFiles(const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (const std::string& f : folders) {
    std::error_code ec;
    if (!fs::exists(f, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(f, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (isPartName(it->path().filename().string())) out.push_back(it->path().string());
  }
  return out;
}

inline std::multiset<std::string> contents(const std::map<std::string, std::string>& inv) {
  std::multiset<std::string> out;
  for (const auto& [path, hash] : inv) out.insert(hash);
  return out;
}

// What is wrong with now against was: a content missing (or, unless
// duplicates are allowed, one more often than before), or a file holding
// content that no photo file held (a partial or changed file). Empty when
// nothing is.
inline std::string inventoryProblems(const std::map<std::string, std::string>& was,
                                     const std::map<std::string, std::string>& now, bool duplicatesAllowed) {
  std::multiset<std::string> a = contents(was), b = contents(now);
  std::map<std::string, std::string> pathOf;
  for (const auto& [p, h] : was) pathOf[h] = p;
  std::string out;
  for (const std::string& h : std::set<std::string>(a.begin(), a.end())) {
    size_t x = a.count(h), y = b.count(h);
    if (y < x) out += "missing: " + pathOf[h] + "\n";
    if (y > x && !duplicatesAllowed) out += "duplicated: " + pathOf[h] + "\n";
  }
  for (const auto& [p, h] : now)
    if (!a.count(h)) out += "unknown content: " + p + "\n";
  return out;
}

}  // namespace brindlex::testing

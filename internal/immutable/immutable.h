// Rules files that protect a folder's existing files against change by the
// program: ".immutable" (or its newest numbered version) lists, in a syntax
// close to ignore files, which files and folders below it may not be changed,
// renamed or deleted. New files may always be added. The Checker is the file
// layer's write guard and tells the library which folders ask for immutable
// mode.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace re2 {
class RE2;
}

namespace brindlex::immutable {

// ".immutable", or ".immutable" followed by a signed decimal integer.
bool IsRulesFile(std::string_view name);

// The regular-expression text of one glob pattern (without anchors).
std::string globRE(std::string_view pattern);

// One pattern line of a rules file.
struct rule {
  bool neg = false;       // the line began with "!"
  bool dirOnly = false;   // the line ended with "/"
  bool anchored = false;  // matched from the rules file's folder
  std::shared_ptr<const re2::RE2> re;  // none: matches every path

  // rel is relative to the rules file's folder, "/"-separated.
  bool match(std::string_view rel, bool isDir) const;
};

// One parsed rules file; never changed after Parse, shared freely.
struct Rules {
  std::string Dir;   // its folder, "/"-separated
  std::string File;  // its name
  std::vector<rule> rules;
  bool Mode = false;  // asks for immutable mode

  // +1 protected, -1 explicitly free, 0 when no rule matches.
  int decide(std::string_view rel, bool isDir) const;
};

Rules Parse(std::string dir, std::string file, std::string_view content);

// The refusals; both wrap an error of kind Permission, "permission denied".
Error ErrProtected();
Error ErrRulesFile();

// The file access of a Checker. Stat must fail with kind NotExist for a
// missing path.
struct Entry {
  std::string name;
  bool isDir = false;
};
struct FS {
  std::function<Result<std::vector<Entry>>(const std::string& dir)> ReadDir;
  std::function<Result<std::string>(const std::string& path)> ReadFile;
  // Whether the path is a folder; an error when it can't be looked up.
  std::function<Result<bool>(const std::string& path)> Stat;
  // Whether the path is a temporary file the program itself has just made
  // (it did not exist before): its rename and removal are let through. None:
  // no path is.
  std::function<bool(const std::string& path)> Marked;
};

class Checker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // ttl: how long a folder's rules are reused (zero: 5 s); now: the clock
  // (the steady clock when empty).
  explicit Checker(FS fs, std::chrono::nanoseconds ttl = {}, Clock now = {});

  // The rules file that counts in dir, or none.
  std::shared_ptr<const Rules> rulesIn(const std::string& dir);
  // The rules of the path's folder and every ancestor, outermost first.
  std::vector<std::shared_ptr<const Rules>> chain(const std::string& path);

  struct Protection {
    bool isProtected = false;
    std::string rulesFile;  // folder joined with file name by "/"
  };
  Protection Protected(const std::string& path, bool isDir);

  struct ModeAnswer {
    bool immutable = false;
    std::string rulesFile;
  };
  // Whether the folder's own rules or those of a folder above it ask for
  // immutable mode (the outermost one that does).
  ModeAnswer Mode(const std::string& folder);

  // The file layer's write guard: op is "write", "rename", "remove" or
  // "create"; a refusal is a path error naming op and path as given. A
  // marked file (FS::Marked) may be renamed and removed; the rename's target
  // is still guarded as "write".
  Status Guard(std::string_view op, const std::string& path);

  struct Inside {
    std::string entry;      // empty when nothing inside is protected
    std::string rulesFile;
  };
  // The first protected entry below folder, searched down to depth 32.
  Inside protectedInside(const std::string& folder, int depth);

 private:
  struct cached {
    std::shared_ptr<const Rules> rules;
    std::chrono::steady_clock::time_point at;
  };
  std::shared_ptr<const Rules> readRules(const std::string& dir);

  FS fs_;
  std::chrono::nanoseconds ttl_;
  Clock now_;
  std::mutex mu_;
  std::map<std::string, cached> cache_;
};

}  // namespace brindlex::immutable

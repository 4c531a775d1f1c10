// Command-line flags with Go's rules: one or two hyphens, "=value" or the next
// argument (taken even when it starts with "-"), switches with "=true/false",
// parsing stops at the first non-flag or after a lone "--".
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

class FlagSet {
 public:
  enum class Outcome { Ok, Help, Error };
  struct Parsed {
    Outcome outcome = Outcome::Ok;
    std::string complaint;           // the one-line complaint, for Outcome::Error
    std::vector<std::string> rest;   // arguments after the flags (for Help and Error: after the one that stopped it)
  };

  // A switch.
  void boolVar(bool* p, std::string name, bool def, std::string help);
  // With showDefault, a non-empty default is shown quoted, as Go shows a text flag's.
  void stringVar(std::string* p, std::string name, std::string def, std::string help, bool showDefault = false);
  void intVar(int* p, std::string name, int def, std::string help, bool showDefault = false);
  // A text flag whose every occurrence is handed to add (which may refuse it).
  void funcVar(std::string name, std::string help, std::function<Status(const std::string&)> add);

  Parsed parse(const std::vector<std::string>& args);
  // One entry per flag in alphabetical order: "  -name value\n    \thelp\n".
  std::string defaults() const;
  // Whether the named flag was given.
  bool given(const std::string& name) const;

 private:
  struct Flag {
    std::string name, help;
    bool isBool = false;
    bool isInt = false;
    bool showDefault = false;
    std::string defText;
    std::function<Status(const std::string&)> set;
  };
  Flag* find(const std::string& name);
  std::vector<Flag> flags_;
  std::vector<std::string> given_;
};

// Go's strconv.ParseBool.
Result<bool> parseBool(const std::string& s);
// Go's strconv.ParseInt(s, 0, 64): decimal, 0x, 0o, 0b and leading-0 octal, with underscores after a prefix.
Result<int64_t> parseIntBase0(const std::string& s);

}  // namespace brindlex

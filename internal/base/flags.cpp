/*
 * Parses command-line flags in the style of Go's flag package and prints their help. Each xxxVar
 * call writes the default to its target and registers a Flag whose set function parses a text and
 * stores the result. parse walks the arguments, finds the Flag by name and calls set, stopping at
 * the first argument that is no flag or at the first error. Registration therefore has to come
 * before parse, and the target variables must live at least as long as parse may run.
 */
#include "internal/base/flags.h"

#include <algorithm>

#include "internal/base/gofmt.h"

namespace brindlex {

Result<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Error("parse error");
}

// Reads an integer whose prefix picks the base, as in Go: "0x1F" is 31, "0b101" is 5, and "010"
// and "0o10" are both 8. Underscores may separate digits only after a prefix, so "0x_ff" passes
// and "1_000" does not.
Result<int64_t> parseIntBase0(const std::string& in) {
  std::string s = in;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s.empty()) return Error("parse error");
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 lower-cases a letter, so "0X" and "0x" are the same.
    char c = char(s[1] | 0x20);
    if (c == 'x') {
      base = 16;
      s = s.substr(2);
      prefixed = true;
    } else if (c == 'o') {
      base = 8;
      s = s.substr(2);
      prefixed = true;
    } else if (c == 'b') {
      base = 2;
      s = s.substr(2);
      prefixed = true;
    } else {
      // A bare leading zero means octal, and only that zero is removed. "08" then fails, as 8 is
      // no octal digit.
      base = 8;
      s = s.substr(1);
      prefixed = true;
    }
  }
  if (s.empty() && !prefixed) return Error("parse error");
  // A lone "0" is empty by now with base 8 and goes on to give 0, whereas "0x" has no digits and
  // is an error.
  if (s.empty() && base != 8) return Error("parse error");
  unsigned __int128 v = 0;
  bool lastUnderscore = false, any = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      if (!prefixed || lastUnderscore) return Error("parse error");
      lastUnderscore = true;
      continue;
    }
    lastUnderscore = false;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return Error("parse error");
    if (d >= base) return Error("parse error");
    v = v * unsigned(base) + unsigned(d);
    any = true;
    // Checked after each digit, so v cannot outgrow its 128 bits. One past INT64_MAX is let
    // through here because "-9223372036854775808" needs it; without the minus it is refused after
    // the loop.
    if (v > (unsigned __int128)INT64_MAX + 1) return Error("value out of range");
  }
  if (lastUnderscore) return Error("parse error");
  (void)any;
  if (!neg && v > (unsigned __int128)INT64_MAX) return Error("value out of range");
  return neg ? int64_t(-(__int128)v) : int64_t(v);
}

void FlagSet::boolVar(bool* p, std::string name, bool def, std::string help) {
  *p = def;
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.isBool = true;
  f.set = [p](const std::string& v) -> Status {
    auto b = parseBool(v);
    // Tests whether parsing worked, not the value: a parsed false passes.
    if (!b) return b.error();
    *p = *b;
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::stringVar(std::string* p, std::string name, std::string def, std::string help, bool showDefault) {
  *p = def;
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  // An empty default is not worth printing, so it is left out of the help.
  f.showDefault = showDefault && !def.empty();
  f.defText = def;
  f.set = [p](const std::string& v) -> Status {
    *p = v;
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::intVar(int* p, std::string name, int def, std::string help, bool showDefault) {
  *p = def;
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.isInt = true;
  f.showDefault = showDefault;
  f.defText = std::to_string(def);
  f.set = [p](const std::string& v) -> Status {
    auto n = parseIntBase0(v);
    if (!n) return n.error();
    // The parser works in 64 bits; without this check 4294967297 would be stored as 1.
    if (*n < INT32_MIN || *n > INT32_MAX) return Error("value out of range");
    *p = int(*n);
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::funcVar(std::string name, std::string help, std::function<Status(const std::string&)> add) {
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  // Runs once for each time the flag appears, so add can collect repeated values.
  f.set = std::move(add);
  flags_.push_back(std::move(f));
}

FlagSet::Flag* FlagSet::find(const std::string& name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

bool FlagSet::given(const std::string& name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) {
  Parsed out;
  size_t i = 0;
  auto fail = [&](std::string msg) {
    out.outcome = Outcome::Error;
    out.complaint = std::move(msg);
    // The rest starts at the current i: a badly formed flag is still in it, while an unknown flag
    // has already been passed.
    out.rest.assign(args.begin() + long(i), args.end());
    return out;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" counts as an ordinary argument and ends the flags.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        // "--" ends the flags and is itself dropped; what follows goes to rest even if it starts
        // with a dash.
        i++;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    i++;
    bool hasValue = false;
    std::string value;
    // Splits at the first "=", so "-o=a=b" gives o the value "a=b", and "-o=" gives it an empty
    // one.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (!f) {
      // Reached only when no such flag is registered, so a program may define its own -h or -help.
      if (name == "help" || name == "h") {
        out.outcome = Outcome::Help;
        out.rest.assign(args.begin() + long(i), args.end());
        return out;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->isBool) {
      // A boolean never takes the next argument: in "-v false" v becomes true, and "false" ends
      // the flags. Turning it off needs "-v=false".
      if (!hasValue) value = "true";
      if (auto st = f->set(value); !st)
        return fail("invalid boolean value " + goQuote(value) + " for -" + name + ": " + st.error().message());
    } else {
      if (!hasValue && i < args.size()) {
        // Takes the next argument whatever it looks like, so "-n -5" sets n to -5.
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return fail("flag needs an argument: -" + name);
      if (auto st = f->set(value); !st)
        return fail("invalid value " + goQuote(value) + " for flag -" + name + ": " + st.error().message());
    }
    // Recorded only after set succeeded. Flags handled before a later error keep their new values
    // and stay recorded.
    given_.push_back(name);
  }
  out.rest.assign(args.begin() + long(i), args.end());
  return out;
}

std::string FlagSet::defaults() const {
  std::vector<const Flag*> sorted;
  for (auto& f : flags_) sorted.push_back(&f);
  // Sorts pointers, so the flags themselves keep their order of registration.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string help = f->help, valueName;
    // A word in backquotes names the value: "write to `file`" prints as "-o file" with the help
    // "write to file". A single backquote without a partner stays as it is.
    auto a = help.find('`');
    if (a != std::string::npos) {
      auto b = help.find('`', a + 1);
      if (b != std::string::npos) {
        valueName = help.substr(a + 1, b - a - 1);
        help = help.substr(0, a) + valueName + help.substr(b + 1);
      }
    }
    if (f->isBool) valueName.clear();
    else if (valueName.empty()) valueName = f->isInt ? "int" : "string";
    out += "  -" + f->name;
    if (!valueName.empty()) out += " " + valueName;
    out += "\n    \t" + help;
    if (f->showDefault) out += " (default " + (f->isInt ? f->defText : goQuote(f->defText)) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace brindlex

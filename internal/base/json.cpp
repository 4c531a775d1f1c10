/*
 * Turns JSON values into text and text into values, and reads typed members out of a decoded
 * object. Encoding walks the value recursively and appends to a single string; keys and string
 * values share one escaping routine. Decoding passes the parser's events through a builder that
 * counts open containers and stops past kJsonMaxDepth, which also bounds the recursion when a
 * decoded value is encoded. JsonReader looks members up in such a value and keeps its first error,
 * so calls can be chained and the status checked once at the end.
 */
#include "internal/base/json.h"

#include <cmath>

#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

// Copies s in runs: start marks the first byte not yet written, and bytes that need no escape only
// advance i. Each branch that writes an escape must first flush the run and then move start past
// the bytes it replaced, or they would appear twice.
void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      bool safe = c >= 0x20 && c != '"' && c != '\\' && (!escapeHTML || (c != '<' && c != '>' && c != '&'));
      if (safe) {
        i++;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      i++;
      start = i;
      continue;
    }
    // Multi-byte: validate the sequence.
    int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // n is 0 for a stray continuation byte or a lead byte of 0xF8 and above. The length test keeps
    // the loop below inside s when a sequence is cut short.
    bool valid = n > 0 && i + n <= s.size();
    uint32_t cp = 0;
    if (valid) {
      // Keeps the payload bits of the lead byte; each continuation byte adds six more. E2 80 A8
      // goes 0x2, 0x80, 0x2028.
      cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (int k = 1; k < n; k++) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      // The smallest code point that needs n bytes, indexed by n. C0 AF decodes to 0x2F, below
      // 0x80, so this overlong form is refused, as are surrogates.
      static const uint32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    }
    if (!valid) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      i++;
      start = i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(s.substr(start, i - start));
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out += '"';
}

void newlineIndent(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(size_t(indent) * size_t(depth), ' ');
}

// depth is the level of j itself: its closing bracket is indented to depth and its children to
// depth + 1. Each level of nesting costs one call on the stack, and a value built in code rather
// than by jsonDecode has no ceiling here.
void encode(std::string& out, const Json& j, const JsonStyle& st, int depth) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); break;
    case Json::value_t::number_float: out += jsonFloat(j.get<double>()); break;
    case Json::value_t::string: appendString(out, j.get_ref<const std::string&>(), st.escapeHTML); break;
    case Json::value_t::binary: out += "null"; break;
    case Json::value_t::array: {
      // An empty container stays on one line even when indenting.
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        if (st.indent >= 0) newlineIndent(out, st.indent, depth + 1);
        encode(out, v, st, depth + 1);
      }
      if (st.indent >= 0) newlineIndent(out, st.indent, depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (st.indent >= 0) newlineIndent(out, st.indent, depth + 1);
        appendString(out, it.key(), st.escapeHTML);
        out += st.indent >= 0 ? ": " : ":";
        encode(out, it.value(), st, depth + 1);
      }
      if (st.indent >= 0) newlineIndent(out, st.indent, depth);
      out += '}';
      break;
    }
  }
}

// Folds ASCII letters only; all other bytes must be equal.
bool foldEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* goTypeOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace

std::string jsonEncode(const Json& j, JsonStyle style) {
  std::string out;
  encode(out, j, style, 0);
  if (style.newline) out += '\n';
  return out;
}

void appendJsonString(std::string& out, std::string_view s, bool escapeHTML) { appendString(out, s, escapeHTML); }

std::string jsonString(std::string_view s, bool escapeHTML) {
  std::string out;
  appendString(out, s, escapeHTML);
  return out;
}

namespace {

// The document builder with a ceiling on nesting: the parser itself keeps its
// nesting on the heap, but copying or printing a value recurses, so a value
// deeper than the ceiling is refused before it is built.
class depthLimitedBuilder {
 public:
  using dom = nlohmann::detail::json_sax_dom_parser<Json>;
  // The true lets dom_ throw on a syntax error; jsonDecode needs that exception for the byte
  // position it reports.
  explicit depthLimitedBuilder(Json& root) : dom_(root, true) {}
  bool tooDeep() const { return tooDeep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  // enter() comes first so that a container past the ceiling never reaches dom_. Returning false
  // makes the parser stop.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    depth_--;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    depth_--;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& tok, const Exception& e) {
    return dom_.parse_error(pos, tok, e);
  }

 private:
  bool enter() {
    // Counts the container before testing it: the 64th open one passes, the 65th is refused. The
    // end_ handlers count down, so siblings do not add up.
    if (++depth_ > kJsonMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }
  dom dom_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<Json> jsonDecode(std::string_view text) {
  try {
    Json out;
    depthLimitedBuilder b(out);
    // The last argument demands the end of the input after the value, so "[1] x" is an error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    // A refusal by the builder also makes sax_parse return false, without an exception, so it has
    // to be told apart before the general test.
    if (b.tooDeep()) return Error("invalid JSON: nested too deeply");
    if (!ok) return Error("invalid JSON");
    return out;
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1. For "xyz" it is 1, which gives index 0 and names 'x'.
    size_t at = e.byte == 0 ? 0 : e.byte - 1;
    // Skip white space to find the offending character, as Go names it.
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) at++;
    // Only white space was left, so the text ended too early; "EOF" alone is kept for an empty
    // text.
    if (at >= text.size()) return Error(text.empty() ? "EOF" : "unexpected EOF");
    char c = text[at];
    std::string shown = c == '\'' ? "'\\''" : c >= 0x20 && c < 0x7f ? std::string("'") + c + "'" : goQuote(std::string(1, c));
    return Error("invalid character " + shown + " in JSON input");
  } catch (const std::exception& e) {
    return Error(std::string("invalid JSON: ") + e.what());
  }
}

// The exact name wins wherever it stands: in {"Code":1,"code":2} the key "code" finds 2. Otherwise
// the first match in member order is taken. The pointer leads into obj and is good only while obj
// lives unchanged.
const Json* jsonField(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (foldEq(i.key(), key)) return &i.value();
  return nullptr;
}

// Keeps a reference, so obj must outlive the reader. A null is accepted and reads as an object
// without members.
JsonReader::JsonReader(const Json& obj) : obj_(obj) {
  if (!obj.is_object() && !obj.is_null()) err_ = std::string("json: cannot unmarshal ") + goTypeOf(obj) + " into an object";
}

// Returns nullptr for an earlier error, an absent or null member, or a wrong type; only the last
// sets err_. In each case the caller leaves *out as it was.
const Json* JsonReader::get(std::string_view key, bool (*typeOk)(const Json&), const char* goType) {
  if (!err_.empty()) return nullptr;
  const Json* v = jsonField(obj_, key);
  if (!v || v->is_null()) return nullptr;
  if (!typeOk(*v)) {
    err_ = std::string("json: cannot unmarshal ") + goTypeOf(*v) + " into field " + std::string(key) + " of type " + goType;
    return nullptr;
  }
  return v;
}

JsonReader& JsonReader::str(std::string_view key, std::string* out) {
  if (auto v = get(key, [](const Json& j) { return j.is_string(); }, "string")) *out = v->get<std::string>();
  return *this;
}
JsonReader& JsonReader::boolean(std::string_view key, bool* out) {
  if (auto v = get(key, [](const Json& j) { return j.is_boolean(); }, "bool")) *out = v->get<bool>();
  return *this;
}
JsonReader& JsonReader::i64(std::string_view key, int64_t* out) {
  auto isInt = [](const Json& j) {
    if (j.is_number_integer()) return true;
    if (j.is_number_unsigned()) return j.get<uint64_t>() <= uint64_t(INT64_MAX);
    return false;
  };
  if (auto v = get(key, isInt, "int64")) *out = v->get<int64_t>();
  return *this;
}
JsonReader& JsonReader::integer(std::string_view key, int* out) {
  auto isInt = [](const Json& j) {
    if (j.is_number_integer()) {
      int64_t x = j.get<int64_t>();
      return x >= INT32_MIN && x <= INT32_MAX;
    }
    return j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(INT32_MAX);
  };
  if (auto v = get(key, isInt, "int")) *out = int(v->get<int64_t>());
  return *this;
}
JsonReader& JsonReader::f64(std::string_view key, double* out) {
  // Integers pass too, so 3 is read as 3.0.
  if (auto v = get(key, [](const Json& j) { return j.is_number(); }, "float64")) *out = v->get<double>();
  return *this;
}
JsonReader& JsonReader::strs(std::string_view key, std::vector<std::string>* out) {
  auto isStrs = [](const Json& j) {
    if (!j.is_array()) return false;
    for (auto& e : j)
      if (!e.is_string()) return false;
    return true;
  };
  if (auto v = get(key, isStrs, "[]string")) {
    // get has already checked every element, so a mixed array leaves *out untouched. An empty
    // array does clear it, unlike an absent member.
    out->clear();
    for (auto& e : *v) out->push_back(e.get<std::string>());
  }
  return *this;
}
Status JsonReader::status() const {
  if (err_.empty()) return {};
  return Error(err_);
}

}  // namespace brindlex

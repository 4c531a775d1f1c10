// The one JSON writer of the program: Go's encoding byte for byte (HTML
// characters and U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD, members in
// their order, floats in Go's form), and request decoding with member names
// matched without regard to case.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace brindlex {

using Json = nlohmann::ordered_json;

struct JsonStyle {
  int indent = -1;        // -1 compact; otherwise spaces per level (Go's MarshalIndent)
  bool newline = false;   // a trailing newline, as Go's Encoder writes
  bool escapeHTML = true;  // Go escapes <, > and & unless told otherwise
};

std::string jsonEncode(const Json& j, JsonStyle style = {});
inline std::string jsonCompact(const Json& j) { return jsonEncode(j); }
// Indented by n spaces with a trailing newline, as the settings files are written.
inline std::string jsonIndent(const Json& j, int n) { return jsonEncode(j, {n, true, true}); }
// One string as a JSON literal.
std::string jsonString(std::string_view s, bool escapeHTML = true);
// The same literal appended to out, for writers that stream a large reply.
void appendJsonString(std::string& out, std::string_view s, bool escapeHTML = true);

// Nesting deeper than this is refused: no format of the program comes near
// it, and deeper values would make copying and printing them recurse without
// bound.
inline constexpr int kJsonMaxDepth = 64;

// Parses a whole document, the one way the program decodes JSON; the error
// reads like Go's decoder's, or "invalid JSON: nested too deeply" past
// kJsonMaxDepth levels.
Result<Json> jsonDecode(std::string_view text);

// The member of obj named key, exactly or else without regard to case; nullptr when absent.
const Json* jsonField(const Json& obj, std::string_view key);

// Reads typed members from a decoded request object the way Go's decoder
// fills a record: absent or null members keep their default, a value of the
// wrong type is an error naming the member.
class JsonReader {
 public:
  explicit JsonReader(const Json& obj);
  JsonReader& str(std::string_view key, std::string* out);
  JsonReader& boolean(std::string_view key, bool* out);
  JsonReader& i64(std::string_view key, int64_t* out);
  JsonReader& integer(std::string_view key, int* out);
  JsonReader& f64(std::string_view key, double* out);
  JsonReader& strs(std::string_view key, std::vector<std::string>* out);
  // The raw member, or nullptr.
  const Json* raw(std::string_view key) const { return jsonField(obj_, key); }
  bool ok() const { return err_.empty(); }
  Status status() const;

 private:
  const Json* get(std::string_view key, bool (*typeOk)(const Json&), const char* goType);
  const Json& obj_;
  std::string err_;
};

}  // namespace brindlex

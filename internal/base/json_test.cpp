/*
 * Checks the encoder's escapes, float forms, member order and indentation, and the decoder's
 * member lookup, error texts and nesting ceiling. Tables pair an input with the exact text
 * expected and print the input or a case name on failure. The decoding tests go through
 * jsonDecode, and those on members hand its result to JsonReader.
 */
#include "internal/base/json.h"

#include <gtest/gtest.h>

#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

TEST(JsonEncode, EscapesAsGoDoes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"line\nbreak\ttab\"q\\", "\"line\\nbreak\\ttab\\\"q\\\\\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"bad\xff utf8", "\"bad\\ufffd utf8\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is not valid UTF-8
  };
  for (auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(JsonEncode, FloatsInGoForm) {
  // The values lie on both sides of the change of form: -0.000001 stays plain while 1e-7 takes an
  // exponent. 100 is a double here, yet prints without a fraction.
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.00001, "0.00001"}, {1e-7, "1e-7"},        {1.5, "1.5"},   {100, "100"},
      {1e21, "1e+21"},      {123456789.25, "123456789.25"}, {-0.000001, "-0.000001"}, {0.1 + 0.2, "0.30000000000000004"},
      {3e-10, "3e-10"},
  };
  for (auto& c : cases) EXPECT_EQ(jsonEncode(Json(c.in)), c.want) << c.in;
}

TEST(JsonEncode, OrderAndIndent) {
  Json j = Json::object();
  // z is added before a, so an object that sorted its keys would fail the comparison.
  j["z"] = 1;
  j["a"] = Json::array();
  j["m"] = Json::object();
  j["list"] = {1, "two"};
  EXPECT_EQ(jsonCompact(j), R"({"z":1,"a":[],"m":{},"list":[1,"two"]})");
  EXPECT_EQ(jsonIndent(j, 1), "{\n \"z\": 1,\n \"a\": [],\n \"m\": {},\n \"list\": [\n  1,\n  \"two\"\n ]\n}\n");
}

TEST(JsonDecode, FieldsMatchWithoutCase) {
  auto j = jsonDecode(R"({"Code":"12345","REMEMBER":true,"n":3,"list":["a"]})");
  ASSERT_TRUE(j.ok());
  std::string code;
  bool remember = false;
  int n = 0;
  std::vector<std::string> list;
  JsonReader r(*j);
  // The names differ in case in both directions: "Code" is asked for as "code", and "n" as "N".
  r.str("code", &code).boolean("remember", &remember).integer("N", &n).strs("list", &list);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(code, "12345");
  EXPECT_TRUE(remember);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(list, std::vector<std::string>{"a"});
}

TEST(JsonDecode, Errors) {
  EXPECT_FALSE(jsonDecode("").ok());
  EXPECT_EQ(jsonDecode("").error().message(), "EOF");
  EXPECT_EQ(jsonDecode("{\"a\":").error().message(), "unexpected EOF");
  EXPECT_EQ(jsonDecode("xyz").error().message(), "invalid character 'x' in JSON input");
  auto j = jsonDecode(R"({"code":5})");
  std::string code;
  // The text itself decodes; the mismatch of number and string shows only once the reader asks for
  // the member.
  JsonReader r(*j);
  r.str("code", &code);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.status().error().message().find("cannot unmarshal number"), std::string::npos);
}


// Depth 2 with "[", "1" and "]" gives [[1]]. When inner is itself a container, the text is one
// level deeper than depth.
std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

// The cases sit around the ceiling of 64. "mixed one past" has 32 pairs, or 64 levels, and its
// inner [] is the 65th; the siblings reach 1 + 63 levels each. The unclosed brackets report depth
// rather than an early end, because the 65th stops the parser first.
TEST(JsonDecode, RefusesDeepNestingBeforeBuildingIt) {
  const std::string deep = "invalid JSON: nested too deeply";
  struct Case {
    std::string name, text, err;  // err empty: decodes
  } cases[] = {
      {"arrays at the ceiling", nested(kJsonMaxDepth, "[", "1", "]"), ""},
      {"objects at the ceiling", nested(kJsonMaxDepth, "{\"a\":", "1", "}"), ""},
      {"arrays one past", nested(kJsonMaxDepth + 1, "[", "", "]"), deep},
      {"objects one past", nested(kJsonMaxDepth, "{\"k\":", "{}", "}"), deep},
      {"mixed one past", nested(kJsonMaxDepth / 2, "{\"a\":[", "[]", "]}"), deep},
      {"100000 closed", nested(100000, "[", "", "]"), deep},
      {"100000 open", std::string(100000, '['), deep},
      {"deep after a shallow member", "{\"on\":true,\"state\":" + nested(100000, "{\"x\":", "0", "}") + "}", deep},
      {"siblings do not add up", nested(1, "[", nested(63, "[", "", "]") + "," + nested(63, "[", "", "]"), "]"), ""},
      {"a syntax error before the ceiling", "[[[x", "invalid character 'x' in JSON input"},
      {"trailing text after a shallow value", "[1] x", "invalid character 'x' in JSON input"},
  };
  for (auto& c : cases) {
    auto j = jsonDecode(c.text);
    if (c.err.empty()) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << (j.ok() ? "" : j.error().message());
    } else {
      ASSERT_FALSE(j.ok()) << c.name;
      EXPECT_EQ(j.error().message(), c.err) << c.name;
    }
  }
  // What decodes survives a copy and an encoding, the operations that recurse.
  auto j = jsonDecode(nested(kJsonMaxDepth, "[", "\"x\"", "]"));
  ASSERT_TRUE(j.ok());
  Json copy = *j;
  // The input has no white space, so compact encoding must give back the same text.
  EXPECT_EQ(jsonCompact(copy), nested(kJsonMaxDepth, "[", "\"x\"", "]"));
}

}  // namespace
}  // namespace brindlex

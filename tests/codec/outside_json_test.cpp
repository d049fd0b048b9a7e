// Outside JSON read into nlohmann trees: the nesting limit holds before nlohmann reads the text,
// brackets inside strings do not count, and other faults keep nlohmann's own words.
#include <gtest/gtest.h>

#include "codec/outside_json.h"

namespace quillmere::codec {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(OutsideJson, NestingIsBoundedAndOtherFaultsKeepTheReadersWords) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {nested(128), ""},
      {nested(129), "recursion limit exceeded at line 1 column 129"},
      {nested(50'000), "recursion limit exceeded at line 1 column 129"},
      // Deep under one key of an ordinary object, on a later line.
      {"{\"choices\":[],\n\"x\":" + nested(200) + "}", "recursion limit exceeded at line 2 column 132"},
      {std::string(1'000'000, '{'), "recursion limit exceeded at line 1 column 129"},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", ""},
      {"{\"a\\\\\":" + nested(3) + "}", ""},
      // Closers that come first do not buy depth for later openers.
      {std::string(10, ']') + nested(130), "recursion limit exceeded at line 1 column 139"},
      {"{\"a\":", "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing value - "
                  "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto plain = parse_outside_json(c.text);
    auto ordered = parse_outside_ordered_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(plain) << plain.error();
      ASSERT_TRUE(ordered) << ordered.error();
      EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
    } else {
      ASSERT_FALSE(plain);
      EXPECT_EQ(plain.error(), c.error);
      ASSERT_FALSE(ordered);
      EXPECT_EQ(ordered.error(), c.error);
    }
  }
}

TEST(OutsideJson, OrderedTreesKeepTheOrderWritten) {
  auto v = parse_outside_ordered_json(R"({"b":1,"a":[{"z":0,"y":1}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"b":1,"a":[{"z":0,"y":1}]})");
}

}  // namespace
}  // namespace quillmere::codec

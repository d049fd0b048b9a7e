// Words of a text split at Unicode white space, and joined back by single spaces.
#include <gtest/gtest.h>

#include "utils/text.h"

namespace quillmere::utils {
namespace {

TEST(TextWords, SplitAtUnicodeWhiteSpaceAndCollapse) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
    std::string collapsed;
  };
  const Case cases[] = {
      {"", {}, ""},
      {" \t\n ", {}, ""},
      {"  one  two\n\nthree ", {"one", "two", "three"}, "one two three"},
      // No-break space and ideographic space separate words; a malformed byte is part of one.
      {"a\u00A0b\u3000c", {"a", "b", "c"}, "a b c"},
      {"x\xff y", {"x\xff", "y"}, "x\xff y"},
      {"é—ü", {"é—ü"}, "é—ü"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_words(c.text), c.words) << c.text;
    EXPECT_EQ(collapse_spaces(c.text), c.collapsed) << c.text;
  }
}

}  // namespace
}  // namespace quillmere::utils

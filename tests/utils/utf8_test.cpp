#include "utils/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"d\xc3\xa9j\xc3\xa0 \xe2\x80\x94 \xf0\x9f\x98\x80", true},  // é à — 😀
      {"\xff", false},
      {"\xc3", false},                  // truncated
      {"\xc0\xaf", false},              // overlong '/'
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xe2\x80", false},              // truncated three-byte form
      {"a\x80z", false},                // stray continuation byte
      // Long ASCII runs are read a word at a time: what follows a run is still checked.
      {"0123456789abcdef\xc3\xa9", true},
      {"0123456789abcdef\xff", false},
      {"01234567\xc3", false},           // truncated right after a full word
      {"0123456\xc3\xa9" "01234567", true},  // a character across a word's edge
      {"0123456789abcdefghij\xed\xa0\x80klmnopqr", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillmere::utils::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace

namespace {

TEST(Utf8, LossyReplacesMaximalIllFormedSubparts) {
  struct Case {
    std::string_view bytes, expected;
  } cases[] = {
      {"abc", "abc"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xe2\x80z", "\xef\xbf\xbdz"},                         // truncated prefix is one replacement
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},               // overlong lead and stray byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte replaced
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"ab\xc3\xa9" "cd\xff" "ef", "ab\xc3\xa9" "cd\xef\xbf\xbd" "ef"},  // ASCII runs around the others
  };
  for (const auto& c : cases) EXPECT_EQ(quillmere::utils::utf8_lossy(c.bytes), c.expected);
}

}  // namespace

// The store's small text helpers: the date of a Unix time and the ASCII case-insensitive search.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "chat_store/session_paths.h"

namespace quillmere::chat_store {
namespace {

TEST(DateFromUnix, FormatsUtcDaysAndRefusesTimesBeyondTheCalendar) {
  struct Case {
    std::int64_t seconds;
    std::string date;
  };
  const Case cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {-1, "1969-12-31"},          // a time before 1970 belongs to the day it falls in
      {951782400, "2000-02-29"},   // leap day of a year divisible by 400
      {4107542400, "2100-03-01"},  // 2100 has no 29 February
      {1767139200, "2025-12-31"},
      {-62167219200, "0000-01-01"},
      {-62167219201, "-0001-12-31"},
      {253402300799, "9999-12-31"},
      {253402300800, "+10000-01-01"},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(date_from_unix(c.seconds), c.date) << c.seconds;
  // The last day of the range and the day after it.
  EXPECT_EQ(date_from_unix(8210298412799), "+262143-12-31");
  EXPECT_EQ(date_from_unix(8210298412800), "");
  EXPECT_EQ(date_from_unix(-8334632851200), "-262144-01-01");
  EXPECT_EQ(date_from_unix(-8334632851201), "");
}

TEST(FindAsciiCi, FoldsOnlyAsciiLettersAndGivesByteOffsets) {
  struct Case {
    std::string haystack;
    std::string needle;
    std::optional<size_t> at;
  };
  const Case cases[] = {
      {"Some <SUMMARY> text", "<summary>", 5},
      {"<Handoff>a</HANDOFF>", "</handoff>", 10},
      {"abcabc", "CA", 2},                     // the first occurrence
      {"abc", "abc", 0},                       // needle as long as the haystack
      {"abc", "", std::nullopt},               // an empty needle finds nothing
      {"ab", "abc", std::nullopt},             // longer than the haystack
      {"x\xc3\xa9<tag>", "<TAG>", 3},          // offsets count bytes, not characters
      {"\xc3\x89", "\xc3\xa9", std::nullopt},  // non-ASCII letters do not fold
      {"[at]", "{AT}", std::nullopt},          // '[' and '{' differ by the case bit but are not letters
      {"x@y", "`", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_ascii_ci(c.haystack, c.needle), c.at) << c.haystack << " / " << c.needle;
}

}  // namespace
}  // namespace quillmere::chat_store

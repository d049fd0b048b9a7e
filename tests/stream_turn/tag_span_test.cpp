/*
 * Checks tag_span against a table of texts, comparing the part its offsets cut out with the
 * expected inner text.
 */
#include <gtest/gtest.h>

#include "stream_turn/tag_span.h"

namespace quillmere::stream_turn {
namespace {

TEST(TagSpan, FindsTheSectionInAnyCaseUpToItsCloseOrTheEnd) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> inner;
  };
  // An empty section is a found span of length zero, unlike nullopt. A close before the open tag
  // is ignored.
  for (const Case& c : {Case{"a <summary>kept</summary> b", "kept"},
                        Case{"<SuMmArY>mixed</SUMMARY>", "mixed"},
                        Case{"x<summary>open to the end", "open to the end"},
                        Case{"<summary></summary>", ""},
                        Case{"<summary>first</summary><summary>second</summary>", "first"},
                        Case{"</summary>before<summary>after", "after"},
                        Case{"no tag here", std::nullopt},
                        Case{"<summar>", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    auto span = tag_span(c.text, "summary");
    ASSERT_EQ(span.has_value(), c.inner.has_value());
    // The offsets are begin and exclusive end: "kept" in the first case is 11 to 15.
    if (span) EXPECT_EQ(c.text.substr(span->first, span->second - span->first), *c.inner);
  }
}

}  // namespace
}  // namespace quillmere::stream_turn

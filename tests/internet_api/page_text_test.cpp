// Page text: the entity decoder, HTML to readable text, the character cut with its marker, the
// binary media types, and the percent decoding and link extraction of search result pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internet_api/page_text.h"
#include "internet_api/web_search.h"

namespace quillmere::internet_api {
namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(PageText, EntitiesDecodeInTheirFixedOrderAndNoOthers) {
  for (const TextCase& c : std::vector<TextCase>{
           {"A &amp; B", "A & B"},
           {"&amp;lt;b&amp;gt;", "<b>"},  // decoded twice: "&amp;" comes second
           {"&lt;p&gt; &quot;q&quot; &#39;a&#x27; &apos;", "<p> \"q\" 'a' '"},
           {"&copy;&reg;&mdash;&ndash;&hellip;&laquo;&raquo;", "\u00a9\u00ae\u2014\u2013\u2026\u00ab\u00bb"},
           {"x&nbsp;y", "x y"},
           {"&#8217; &eacute; &AMP;", "&#8217; &eacute; &AMP;"},
       })
    EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

TEST(PageText, HtmlBecomesTitleAndLines) {
  auto [title, text] = html_to_text(
      "<html><head><title> A &amp; B </title><style>p{}</style></head>"
      "<body><p>x</p><script>y</script><p>z</p></body></html>");
  EXPECT_EQ(title, "A & B");
  EXPECT_EQ(text, "x\nz");

  for (const TextCase& c : std::vector<TextCase>{
           // A closing inline tag ends a line; br does too, in every spelling.
           {"<p><b>bold</b>next</p>", "bold\nnext"},
           {"one<br>two<BR/>three<br  />four", "one\ntwo\nthree\nfour"},
           // A comment over several lines goes whole; a script ends at its first closing tag.
           {"a<!-- x\n<p>y</p>\n -->b", "a b"},
           {"a<script>1</script>b<script type=x>2</script >c", "a b c"},
           {"<svg viewBox=1><text>t</text></svg>s<noscript>n</noscript><iframe src=x>i</iframe>", "s"},
           // Escaped tags stay in the text as tags, after the real ones are gone.
           {"<p>&lt;b&gt; is bold</p>", "<b> is bold"},
           {"  many \t  spaces\u00a0here \r\n\r\n\n  next  ", "many spaces here\nnext"},
           {"<div></div><span> </span>", ""},
       }) {
    EXPECT_EQ(html_to_text(c.in).second, c.out) << c.in;
  }
  // Trimming comes before decoding, so a no-break space entity at the edge stays as a space.
  EXPECT_EQ(extract_title("<TITLE lang=en>&nbsp;T</TITLE>"), " T");
  EXPECT_EQ(extract_title("<p>no title</p>"), "");
}

TEST(PageText, TextsAreCutByCharactersWithTheMarker) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc\u2026 [truncated]"},
           {"ab  cd", 4, "ab\u2026 [truncated]"},  // trailing white space of the cut removed
           {"x", 0, "\u2026 [truncated]"},
           {"", 0, ""},
           {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026 [truncated]"},  // characters, not bytes
       })
    EXPECT_EQ(truncate_chars(c.text, c.max), c.out) << c.text << " " << c.max;
}

TEST(PageText, BinaryMediaTypes) {
  for (const char* binary : {"image/png", "application/pdf", "VIDEO/mp4", "audio/ogg", "application/octet-stream",
                             "application/zip", "application/gzip", "application/x-tar"})
    EXPECT_TRUE(is_binary_content_type(binary)) << binary;
  for (const char* text : {"text/html", "TEXT/HTML", "application/json", "application/rss+xml", "text/plain"})
    EXPECT_FALSE(is_binary_content_type(text)) << text;
}

TEST(PageText, PercentDecodingAndResultLinks) {
  for (const TextCase& c : std::vector<TextCase>{
           {"%zz", "%zz"},
           {"a%4", "a%4"},
           {"%E2%86%92", "\u2192"},
           {"%FF", "\ufffd"},
           {"a+b", "a b"},
           {"%41%42", "AB"},
       })
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  for (const TextCase& c : std::vector<TextCase>{
           {"//site/path", "https://site/path"},
           {"/l/?uddg=%2Fa%2Bb%20c&amp;rut=1", "/a+b c"},
           {"/l/?uddg=a+b", "a b"},
           {"https://example.org/x", "https://example.org/x"},
           {"", ""},
       })
    EXPECT_EQ(extract_ddg_url(c.in), c.out) << c.in;
}

TEST(PageText, ResultPagesPairLinksAndSnippetsByPosition) {
  const std::string page =
      R"(<a rel="nofollow" class="result__a" href="//l/?uddg=https%3A%2F%2Fone.example%2F&amp;rut=1">One &amp; <b>only</b></a>)"
      R"(<a class="result__snippet" href="x">first <b>snippet</b></a>)"
      R"(<a class="result__a" href="https://two.example/"> <i> </i> </a>)"  // only tags: skipped
      R"(<a class="result__snippet">second snippet</a>)"
      R"(<A CLASS="result__a" href="https://three.example/">Three</A>)"
      R"(<a class="result__snippet">third snippet</a>)"
      R"(<a class="result__a" href="https://four.example/">Four</a>)";
  auto results = ddg_parse(page, 10);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].title, "One & only");
  EXPECT_EQ(results[0].url, "https://one.example/");
  EXPECT_EQ(results[0].snippet, "first snippet");
  // The skipped link used up the second snippet's position.
  EXPECT_EQ(results[1].title, "Three");
  EXPECT_EQ(results[1].snippet, "third snippet");
  EXPECT_EQ(results[2].url, "https://four.example/");
  EXPECT_EQ(results[2].snippet, "");
  EXPECT_EQ(ddg_parse(page, 1).size(), 1u);
  EXPECT_TRUE(ddg_parse("<p>nothing here</p>", 5).empty());
}

}  // namespace
}  // namespace quillmere::internet_api

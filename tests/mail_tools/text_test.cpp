// The mail tools' shared text functions.
#include <gtest/gtest.h>

#include "mail_tools/common.h"

namespace quillmere::mail_tools {
namespace {

TEST(MailText, SanitizeKeepsOneSafeName) {
  // Separators and each ".." become an underscore, so "../../etc" starts with four of them. Outer
  // spaces and dots are then trimmed: " . " is left empty and gets the default name, while
  // "..hidden." keeps the underscore made from its leading dots.
  const std::pair<const char*, const char*> cases[] = {
      {"../../etc/passwd", "____etc_passwd"},
      {" .. ", "_"},
      {" . ", "attachment.bin"},
      {"", "attachment.bin"},
      {"a\\b/c.txt", "a_b_c.txt"},
      {"re\x01port\x7f.pdf", "report.pdf"},
      {"..hidden.", "_hidden"},
      {"Facture mars.pdf", "Facture mars.pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize(in), out) << in;
}

TEST(MailText, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("abcdef", 3), "abc\xE2\x80\xA6");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  // Each of the four letters takes two bytes, so a limit of 2 keeps four bytes. The ellipsis is
  // added on top of the limit.
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

TEST(MailText, EmailAddressOfAHeaderText) {
  EXPECT_EQ(email_address(" Ann Lee <ann@x.example> "), "ann@x.example");
  // The only ">" stands before the "<", so there is no bracketed address to take out and the
  // bracket stays in the result.
  EXPECT_EQ(email_address("> odd <b@x.example"), "<b@x.example");
  EXPECT_EQ(email_address("plain@x.example"), "plain@x.example");
  EXPECT_EQ(email_address("   "), std::nullopt);
}

TEST(MailText, HtmlToPlain) {
  // The blank line disappears and trailing spaces are cut, but the indentation of a line that has
  // text is kept.
  EXPECT_EQ(strip_html_to_plain("<p>Tom &amp; Jerry</p><br>   \n   indented   "), "Tom & Jerry\n   indented");
  // Decoding &amp; first yields &lt;, which is then decoded as well, so text escaped twice comes
  // out fully plain.
  EXPECT_EQ(strip_html_to_plain("&amp;lt;b&gt;"), "<b>");
}

TEST(MailText, DownloadCapPassesTheCapItself) {
  EXPECT_EQ(cap_refusal(kDownloadCap), std::nullopt);
  // An undeclared size is not refused by this check.
  EXPECT_EQ(cap_refusal(std::nullopt), std::nullopt);
  ASSERT_TRUE(cap_refusal(kDownloadCap + 1));
  EXPECT_NE(cap_refusal(kDownloadCap + 1)->find("104857601 bytes"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::mail_tools

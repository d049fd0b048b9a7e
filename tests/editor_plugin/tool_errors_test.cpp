// The typed tool errors' wire text, the classification of plain error texts and the error
// mapping on the way out of the plugin.
#include <gtest/gtest.h>

#include "editor_plugin/tool_errors.h"

namespace quillmere::editor_plugin {
namespace {

namespace te = tool_error;

// The comparison is of exact strings, so the field order and the lack of spaces are part of the
// format. An absent path is written as null and an empty one as "", so the key is there in both
// cases. Quotes, backslashes and newlines are escaped, while the dash and the accented letter go
// out as plain UTF-8.
TEST(ToolErrorText, EachKindWritesItsTypeFirstAndItsFieldsInOrder) {
  struct Case {
    ToolError error;
    const char* text;
  } cases[] = {
      {te::NotFound{"a.txt", "File not found"}, R"({"error_type":"NotFound","path":"a.txt","message":"File not found"})"},
      {te::PermissionDenied{"p", "r"}, R"({"error_type":"PermissionDenied","path":"p","reason":"r"})"},
      {te::InvalidInput{"relative_path", "Missing required parameter: relative_path"},
       R"({"error_type":"InvalidInput","param":"relative_path","message":"Missing required parameter: relative_path"})"},
      {te::IoError{std::nullopt, "m"}, R"({"error_type":"IoError","path":null,"message":"m"})"},
      {te::IoError{"p", "m"}, R"({"error_type":"IoError","path":"p","message":"m"})"},
      {te::SandboxDenied{"", "r"}, R"({"error_type":"SandboxDenied","path":"","reason":"r"})"},
      {te::LspUnavailable{"m"}, R"({"error_type":"LspUnavailable","message":"m"})"},
      {te::GitError{"git status", "m"}, R"({"error_type":"GitError","command":"git status","message":"m"})"},
      {te::Other{"say \"hi\"\\\nnext — é"}, R"({"error_type":"Other","message":"say \"hi\"\\\nnext — é"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.error), c.text);
}

// The fallback is told apart by the spaces after its braces and colons. Only its two ends are
// checked, which leaves open how the bad byte is shown in between.
TEST(ToolErrorText, TextThatIsNotUtf8FallsBackToASpacedOtherObject) {
  const std::string text = to_text(te::Other{"bad \xff byte"});
  EXPECT_TRUE(text.starts_with(R"({ "error_type": "Other", "message": ")")) << text;
  EXPECT_TRUE(text.ends_with("\" }")) << text;
}

// The described form is not JSON: it begins with the kind, leaves the field names unquoted, and
// shows an absent path as None where the wire text has null.
TEST(ToolErrorText, DescribeNamesTheKindAndItsFields) {
  EXPECT_EQ(describe(te::InvalidInput{"x", "y"}), R"(InvalidInput { param: "x", message: "y" })");
  EXPECT_EQ(describe(te::IoError{std::nullopt, "m"}), R"(IoError { path: None, message: "m" })");
}

// The prefix is case-sensitive and includes the colon. What follows it is trimmed, so "   no grant
// " becomes the reason "no grant", and the path stays empty. The Expired text has " (" where the
// colon would be, so it stays Other with its whole text.
TEST(ClassifyError, OnlyTheExactSandboxPrefixMakesASandboxDenial) {
  struct Case {
    const char* text;
    ToolError expected;
  } cases[] = {
      {"Access denied by sandbox:   no grant  ", te::SandboxDenied{"", "no grant"}},
      {"access denied by sandbox: no grant", te::Other{"access denied by sandbox: no grant"}},
      {"Access denied by sandbox (Expired) for '/w/a'", te::Other{"Access denied by sandbox (Expired) for '/w/a'"}},
      {"File not found", te::Other{"File not found"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.text), c.expected) << c.text;
}

// To pass untouched, a text must begin with the brace and parse as a JSON object; it need not have
// an error_type. One leading space is enough to have a valid object wrapped as Other, with its
// quotes escaped. Plain texts are typed as classify_error would type them.
TEST(MapErr, JsonObjectTextsPassByteForByteAndPlainTextsBecomeTyped) {
  struct Case {
    const char* error;
    const char* mapped;
  } cases[] = {
      {R"({"error_type":"NotFound","path":"a","message":"File not found"})",
       R"({"error_type":"NotFound","path":"a","message":"File not found"})"},
      {R"({"not":"a tool error"})", R"({"not":"a tool error"})"},
      {"{ an opening brace, then prose", R"({"error_type":"Other","message":"{ an opening brace, then prose"})"},
      {R"( {"error_type":"Other","message":"m"})",
       R"({"error_type":"Other","message":" {\"error_type\":\"Other\",\"message\":\"m\"}"})"},
      {"Access denied by sandbox: scope", R"({"error_type":"SandboxDenied","path":"","reason":"scope"})"},
  };
  for (const auto& c : cases) {
    auto out = map_err(fail(std::string(c.error)));
    // The error may be read only from a failed result, so the test stops here if the mapping
    // turned the failure into a success.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.mapped) << c.error;
  }
  // A success goes through the mapping with its value unchanged.
  auto ok = map_err(codec::Value("fine"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, codec::Value("fine"));
}

}  // namespace
}  // namespace quillmere::editor_plugin

// Reading tool arguments: a value of another JSON type than a reader accepts counts as absent.
#include <gtest/gtest.h>

#include "codec/nlohmann_bridge.h"
#include "editor_plugin/args.h"

namespace quillmere::editor_plugin {
namespace {

// Parses literal JSON into the tool parameters and checks how each reader treats a value of the
// wrong type. Optional readers answer with nothing, the list reader skips such elements, and the
// required readers return an error text that names the parameter. No reader converts between
// types.
Params params(const char* json) { return codec::from_json(nlohmann::json::parse(json)); }

TEST(Args, CountsAreOnlyPlainNonNegativeIntegers) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {R"({"n": 5})", 5},
      {R"({"n": 0})", 0},
      {R"({"n": 18446744073709551615})", 18446744073709551615ull},
      {R"({"n": "20"})", std::nullopt},
      {R"({"n": 20.0})", std::nullopt},
      {R"({"n": 1e2})", std::nullopt},
      {R"({"n": -1})", std::nullopt},
      {R"({"n": null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_opt_u64(params(c.json), "n"), c.value) << c.json;
}

TEST(Args, FlagsAndTextsTakeOnlyTheirOwnJsonType) {
  EXPECT_EQ(get_opt_bool(params(R"({"b": true})"), "b"), true);
  EXPECT_EQ(get_opt_bool(params(R"({"b": "true"})"), "b"), std::nullopt);
  EXPECT_EQ(get_opt_str(params(R"({"s": 3})"), "s"), std::nullopt);

  // An empty text is present, so a required parameter accepts it. Only an absent or wrongly typed
  // one is an error.
  auto empty = get_str(params(R"({"s": ""})"), "s");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto number = get_str(params(R"({"relative_path": 7})"), "relative_path");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(),
            R"({"error_type":"InvalidInput","param":"relative_path","message":"Missing required parameter: relative_path"})");
  // Not an object at all: every key is absent.
  EXPECT_FALSE(get_str(params(R"([1])"), "s"));
}

TEST(Args, StringListsKeepTheirTextsInOrder) {
  EXPECT_EQ(get_string_list(params(R"({"includes": ["*.rs", 3, null, "*.md"]})"), "includes"),
            (std::vector<std::string>{"*.rs", "*.md"}));
  // A lone text is not taken as a list of one.
  EXPECT_TRUE(get_string_list(params(R"({"includes": "*.rs"})"), "includes").empty());
}

TEST(Args, WorkspaceRootMustBeANonBlankTextAndIsGivenUntrimmed) {
  // This reader gives "" for a missing root, while the typed one below returns an error.
  EXPECT_EQ(get_workspace_root(params(R"({"workspace_root": 1})")), "");
  // Blanks are trimmed only to judge whether the text is empty.
  EXPECT_EQ(get_workspace_root_typed(params(R"({"workspace_root": " /w "})")), " /w ");
  for (const char* json : {R"({"workspace_root": "  \t "})", R"({"workspace_root": 5})", R"({})"}) {
    auto root = get_workspace_root_typed(params(json));
    ASSERT_FALSE(root) << json;
    EXPECT_EQ(root.error(), missing_workspace_root_error());
  }
  EXPECT_EQ(to_text(missing_workspace_root_error()),
            R"({"error_type":"InvalidInput","param":"workspace_root","message":"workspace_root is required for path )"
            R"(resolution — repeat it from the tool's description, or rely on the chat's bound workspace (the engine )"
            R"x(injects it)"})x");
}

}  // namespace
}  // namespace quillmere::editor_plugin

// The server table, the extension mapping, the capability checks and the records' JSON form.
#include <gtest/gtest.h>

#include "lsp/types.h"

namespace quillmere::lsp {
namespace {

using json = nlohmann::json;

// The extension is matched without regard to case, so "RS" gives rust and "H" gives c, but nothing
// is trimmed: ".rs" with its dot maps to no language, and neither does the empty text.
TEST(LspTypes, ExtensionsMapToTheirLanguageWhateverTheirCase) {
  struct Case {
    const char* ext;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"rs", "rust"}, {"RS", "rust"},        {"py", "python"},    {"Tsx", "typescript"}, {"jsx", "javascript"},
      {"go", "go"},   {"H", "c"},            {"c", "c"},          {"hpp", "cpp"},        {"cc", "cpp"},
      {"mjs", {}},    {"hh", {}},            {"pyi", {}},         {".rs", {}},           {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(language_from_extension(c.ext), c.language) << c.ext;
  // The path's text after its last dot, or the whole path without one.
  EXPECT_EQ(language_from_path("/ws/src/main.test.ts"), "typescript");
  // With no dot the whole path comes back, and "/ws/Makefile" is then simply an extension that no
  // language has.
  EXPECT_EQ(extension_of("/ws/Makefile"), "/ws/Makefile");
}

// The order is pinned along with the names. Case is folded for extensions only: a language is
// compared exactly, so "Rust" finds no row.
TEST(LspTypes, TheTableNamesSevenLanguagesAndIsCaseSensitive) {
  auto table = default_server_configs();
  std::vector<std::string> languages;
  for (const auto& row : table) languages.push_back(row.language);
  EXPECT_EQ(languages, (std::vector<std::string>{"rust", "python", "typescript", "javascript", "go", "c", "cpp"}));
  // Row 1 is python in the order checked just above.
  EXPECT_EQ(table[1].args, std::vector<std::string>{"--stdio"});
  bool found = false;
  for (const auto& row : table) found |= row.language == "Rust";
  EXPECT_FALSE(found);
}

// Support is not JSON truthiness: 0, an empty string and an empty object all count as hover
// support. Only false, null and a missing key do not.
TEST(LspTypes, OnlyAbsenceAndFalseMeanUnsupported) {
  struct Case {
    const char* caps;
    bool hover;
  };
  const Case cases[] = {
      {R"({"hoverProvider": true})", true},
      {R"({"hoverProvider": {}})", true},
      {R"({"hoverProvider": {"workDoneProgress": false}})", true},
      {R"({"hoverProvider": 0})", true},
      {R"({"hoverProvider": ""})", true},
      {R"({"hoverProvider": false})", false},
      {R"({"hoverProvider": null})", false},
      {R"({"definitionProvider": true})", false},
  };
  for (const Case& c : cases) {
    auto caps = ServerCapabilities::parse(json::parse(c.caps));
    ASSERT_TRUE(caps) << c.caps;
    EXPECT_EQ(caps->hover_supported(), c.hover) << c.caps;
  }
  // Capabilities that are not an object give an error rather than an empty set, and its text names
  // the struct that failed to parse.
  auto wrong = ServerCapabilities::parse(json::array());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct ServerCapabilities"), std::string::npos);
}

// Comparing dumped text pins the key order too: sorted keys would put kind_id before label. An
// unset detail or insert_text leaves its key out, while a zero kind_id is still written.
TEST(LspTypes, RecordsKeepTheirKeysInOrderAndLeaveAbsentOnesOut) {
  EXPECT_EQ(to_json(LspCompletionItem{"push", 0, {}, {}}).dump(), R"({"label":"push","kind_id":0})");
  EXPECT_EQ(to_json(LspCompletionItem{"push", 2, "fn", "push()"}).dump(),
            R"j({"label":"push","kind_id":2,"detail":"fn","insert_text":"push()"})j");
  // The empty source is plain text, not an unset optional, so its key stays with "" as the value.
  EXPECT_EQ(to_json(LspDiagnostic{"/a.c", 1, 2, 3, 4, "error", "m", ""}).dump(),
            R"({"file_path":"/a.c","start_line":1,"start_column":2,"end_line":3,"end_column":4,)"
            R"("severity":"error","message":"m","source":""})");
  EXPECT_EQ(to_json(LspLocation{"/a.c", 5, 6}).dump(), R"({"file_path":"/a.c","line":5,"column":6})");
}

}  // namespace
}  // namespace quillmere::lsp

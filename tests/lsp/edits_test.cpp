// File URIs, UTF-16 positions, text edits and the writing of whole workspace edits.
#include <gtest/gtest.h>

#include <filesystem>

#include "lsp/commands.h"
#include "lsp/edits.h"
#include "lsp/text_positions.h"
#include "support/temp_dir.h"

namespace quillmere::lsp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises the edit layer from the bottom up: paths to file URIs and back, text edits on a
// string, whole workspace edits on disk, and the column of a symbol. The string tests are tables
// of cases run in a loop. The LspWorkspaceEdit fixture builds a small workspace in a temporary
// folder, with one file beside the root that has to stay untouched, and compares the files after
// each call. The edits are made from the range built here: zero-based lines, zero-based UTF-16
// columns, and an end that is not part of the range.
json range(int sl, int sc, int el, int ec) {
  return {{"start", {{"line", sl}, {"character", sc}}}, {"end", {{"line", el}, {"character", ec}}}};
}

TEST(LspUris, PathsAreEscapedOnTheWayOutAndDecodedOnTheWayIn) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"/ws/src/main.rs", "file:///ws/src/main.rs"},
      {"/ws/my project/a b.py", "file:///ws/my%20project/a%20b.py"},
      {"/ws/#1/100%.c", "file:///ws/%231/100%25.c"},
      {"/ws/q?.ts", "file:///ws/q%3F.ts"},
      {"/ws/é.go", "file:///ws/%C3%A9.go"},
  };
  // Each row runs both ways, so escaping must lose nothing. Left bare, '#', '?' and '%' would read
  // as a fragment, a query or an escape; é leaves as its two UTF-8 bytes, C3 A9, while '/' stays a
  // separator.
  for (const Case& c : cases) {
    EXPECT_EQ(path_to_uri(c.path), c.uri);
    EXPECT_EQ(uri_to_path(c.uri), c.path);
  }
  // Servers may escape fewer characters, or in lower case; other schemes stay whole.
  EXPECT_EQ(uri_to_path("file:///ws/a%2fb%zz"), "/ws/a/b%zz");
  EXPECT_EQ(uri_to_path("untitled:Untitled-1"), "untitled:Untitled-1");
}

TEST(LspTextEdits, OneEditChangesItsRangeAndKeepsTheLineEnding) {
  struct Case {
    const char* text;
    json range;
    const char* new_text;
    const char* expected;
  };
  const Case cases[] = {
      {"let foo = 1;\n", range(0, 4, 0, 7), "bar", "let bar = 1;\n"},
      {"a\nbcd\nef\nghi\n", range(1, 2, 3, 1), "X", "a\nbcXhi\n"},
      {"l0\nl1\nl2\nl3\n", range(2, 0, 3, 0), "", "l0\nl1\nl3\n"},
      {"no newline", range(0, 3, 0, 10), "end", "no end"},
      {"ab\n", range(0, 1, 0, 99), "Z", "aZ\n"},
      {"é=x\n", range(0, 2, 0, 3), "y", "é=y\n"},
      {"😀=x\n", range(0, 3, 0, 4), "y", "😀=y\n"},
      {"a\r\nb\r\n", range(0, 0, 0, 1), "c", "c\nb\n"},
  };
  for (const Case& c : cases) {
    auto out = apply_text_edit(c.text, c.range, c.new_text);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.expected) << c.text;
  }
}

TEST(LspTextEdits, BadRangesAreRefusedInWords) {
  EXPECT_EQ(apply_text_edit("a\nb\nc\n", range(3, 0, 3, 0), "x").error(),
            "TextEdit range out of bounds: start_line=3, end_line=3, file has 3 lines");
  EXPECT_EQ(apply_text_edit("", range(0, 0, 0, 0), "x").error(),
            "TextEdit range out of bounds: start_line=0, end_line=0, file has 0 lines");
  // Starts from a valid range and takes one field out, so the missing column is the only cause of
  // the refusal.
  json no_end_char = range(0, 0, 0, 0);
  no_end_char["end"].erase("character");
  EXPECT_EQ(apply_text_edit("a\n", no_end_char, "x").error(), "TextEdit range missing end.character");
  EXPECT_EQ(apply_text_edits("a\n", json::array({{{"newText", "x"}}})).error(), "TextEdit missing range.");
}

TEST(LspTextEdits, ListsApplyAgainstTheTextAsRead) {
  // The first edit lengthens the line by three. Were the second applied to the result, columns 4
  // to 7 would hit "az(" of "barbaz(foo)" instead of the second foo.
  json both = json::array({{{"range", range(0, 0, 0, 3)}, {"newText", "barbaz"}},
                           {{"range", range(0, 4, 0, 7)}, {"newText", "barbaz"}}});
  EXPECT_EQ(apply_text_edits("foo(foo)\n", both).value(), "barbaz(barbaz)\n");
  // Insertions at the same position keep the order of the array: A, then B.
  json inserts = json::array({{{"range", range(0, 1, 0, 1)}, {"newText", "A"}},
                              {{"range", range(0, 1, 0, 1)}, {"newText", "B"}}});
  EXPECT_EQ(apply_text_edits("xy\n", inserts).value(), "xABy\n");
  // Without newText the range is deleted.
  EXPECT_EQ(apply_text_edits("abc\n", json::array({{{"range", range(0, 1, 0, 2)}}})).value(), "ac\n");
}

// googletest makes a new fixture object for every test, so each starts from an unused dir_ and no
// test sees another's edits.
class LspWorkspaceEdit : public ::testing::Test {
 protected:
  // The space in "b c.py" makes the workspace tests pass through URI escaping. outside.py lies one
  // level above the root, still within the temporary folder.
  void SetUp() override {
    fs::create_directories(root() / "src");
    write_file(root() / "src" / "a.py", "old = 1\n");
    write_file(root() / "b c.py", "print(old)\n");
    write_file(dir_.path() / "outside.py", "old\n");
  }
  fs::path root() const { return dir_.path() / "ws"; }
  std::string uri(const fs::path& p) const { return path_to_uri(p.string()); }
  // Covers a stretch of one line only: the same line number serves as start and end.
  json text_edit(int line, int from, int to, const char* text) const {
    return {{"range", range(line, from, line, to)}, {"newText", text}};
  }
  TempDir dir_;
};

TEST_F(LspWorkspaceEdit, DocumentChangesAreWrittenLikeChanges) {
  // One document carries a version number and the other null; neither keeps the edit from being
  // written.
  json edit = {{"documentChanges",
                json::array({{{"textDocument", {{"uri", uri(root() / "src" / "a.py")}, {"version", 1}}},
                              {"edits", json::array({text_edit(0, 0, 3, "new")})}},
                             {{"textDocument", {{"uri", uri(root() / "b c.py")}, {"version", nullptr}}},
                              {"edits", json::array({text_edit(0, 6, 9, "new")})}}})}};
  auto written = apply_workspace_edit(edit, inside_root(root().string()));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->size(), 2u);
  EXPECT_EQ(read_file(root() / "src" / "a.py"), "new = 1\n");
  EXPECT_EQ(read_file(root() / "b c.py"), "print(new)\n");
}

TEST_F(LspWorkspaceEdit, NothingIsWrittenWhenAnyPartIsRefused) {
  // Valid by itself and placed first in the documentChanges rows, so a writer that saved files as
  // it went would have changed a.py before meeting the refused entry.
  const json good = {{"textDocument", {{"uri", uri(root() / "src" / "a.py")}}},
                     {"edits", json::array({text_edit(0, 0, 3, "new")})}};
  struct Case {
    const char* what;
    json edit;
    // Only a part of the message is compared, as the same text is to hold for whichever temporary
    // path the test runs in.
    const char* error_part;
  };
  // The keys of a "changes" object are kept sorted by nlohmann::json, whatever order they are
  // written in. The missing zz.py therefore comes after src/a.py, which is already readable and
  // editable by then.
  const Case cases[] = {
      {"a file created", {{"documentChanges", json::array({good, {{"kind", "create"}, {"uri", uri(root() / "n.py")}}})}},
       "create a file"},
      {"a file renamed",
       {{"documentChanges",
         json::array({good, {{"kind", "rename"}, {"oldUri", uri(root() / "b c.py")}, {"newUri", uri(root() / "d.py")}}})}},
       "rename a file"},
      {"a file outside the root",
       {{"changes", {{uri(root() / "src" / "a.py"), json::array({text_edit(0, 0, 3, "new")})},
                     {uri(dir_.path() / "outside.py"), json::array({text_edit(0, 0, 3, "new")})}}}},
       "outside the workspace root"},
      {"a missing second file",
       {{"changes", {{uri(root() / "src" / "a.py"), json::array({text_edit(0, 0, 3, "new")})},
                     {uri(root() / "zz.py"), json::array({text_edit(0, 0, 3, "new")})}}}},
       "Failed to read"},
      {"a bad range in the second file",
       {{"changes", {{uri(root() / "b c.py"), json::array({text_edit(5, 0, 3, "new")})},
                     {uri(root() / "src" / "a.py"), json::array({text_edit(0, 0, 3, "new")})}}}},
       "out of bounds"},
  };
  // The rows can share one workspace because a refused edit leaves it as it was; a row that wrote
  // something would spoil those after it.
  for (const Case& c : cases) {
    auto written = apply_workspace_edit(c.edit, inside_root(root().string()));
    ASSERT_FALSE(written) << c.what;
    EXPECT_NE(written.error().find(c.error_part), std::string::npos) << c.what << ": " << written.error();
    EXPECT_EQ(read_file(root() / "src" / "a.py"), "old = 1\n") << c.what;
    EXPECT_EQ(read_file(dir_.path() / "outside.py"), "old\n") << c.what;
    EXPECT_FALSE(fs::exists(root() / "n.py")) << c.what;
  }
}

TEST_F(LspWorkspaceEdit, ALinkOutOfTheRootIsOutside) {
  // The path root/up/outside.py begins with the root as text but resolves to the file above it, so
  // comparing prefixes of unresolved paths would let it through.
  fs::create_directory_symlink(dir_.path(), root() / "up");
  json edit = {{"changes", {{uri(root() / "up" / "outside.py"), json::array({text_edit(0, 0, 3, "new")})}}}};
  EXPECT_FALSE(apply_workspace_edit(edit, inside_root(root().string())));
  EXPECT_EQ(read_file(dir_.path() / "outside.py"), "old\n");
  // Without a registered root nothing is written at all.
  json inside = {{"changes", {{uri(root() / "src" / "a.py"), json::array({text_edit(0, 0, 3, "new")})}}}};
  EXPECT_FALSE(apply_workspace_edit(inside, inside_root("")));
}

TEST_F(LspWorkspaceEdit, AnEmptyEditListWritesTheFileBackAndListsIt) {
  json edit = {{"changes", {{uri(root() / "b c.py"), json::array()}}}};
  auto written = apply_workspace_edit(edit, inside_root(root().string()));
  ASSERT_TRUE(written);
  // The result holds plain file paths, with the space unescaped, not the URIs of the request.
  EXPECT_EQ(*written, std::vector<std::string>{(root() / "b c.py").string()});
  EXPECT_EQ(read_file(root() / "b c.py"), "print(old)\n");
}

TEST(LspSymbolColumn, SymbolPositionsCountUtf16AndLinesFromOne) {
  struct Case {
    const char* text;
    std::uint32_t line;
    const char* symbol;
    std::uint32_t column;
  };
  const Case cases[] = {
      {"foo bar\n", 0, "bar", 4}, {"foo bar\n", 1, "bar", 4}, {"a\nx = foo(foo)\n", 2, "foo", 4},
      {"a\nb\n", 2, "zz", 0},     {"é x\n", 1, "x", 2},       {"😀 x\n", 1, "x", 3},
      {"abc\n", 1, "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_symbol_column(c.text, c.line, c.symbol).value(), c.column) << c.text;
  // The message repeats the caller's one-based number, and the final line break again adds no
  // line.
  EXPECT_EQ(resolve_symbol_column("a\nb\nc\n", 4, "a").error(), "Line 4 is out of range (file has 3 lines).");
  EXPECT_EQ(resolve_symbol_column("", 1, "a").error(), "Line 1 is out of range (file has 0 lines).");
}

}  // namespace
}  // namespace quillmere::lsp

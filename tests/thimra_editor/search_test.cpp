/*
 * Checks the text search over a directory and the mapping from file extensions to kinds and MIME
 * types. The search tests write small files below the data directory, run the command and reduce
 * its JSON to "path:line:start-end" texts, so that positions and order are compared together.
 * Lines count from 1; columns are byte offsets from 0, with the end exclusive. Around this the
 * tests fix which files are passed over, when a result counts as truncated and what is an empty
 * result instead of an error.
 */
#include "thimra_editor/search.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quillmere::thimra_editor {
namespace {

using Json = nlohmann::json;

class SearchTest : public EditorFixture {
 protected:
  Json search(const Json& args) { return ok("app_search_in_directory", args); }
  // "path:line:start-end" of every match.
  static std::vector<std::string> spots(const Json& result) {
    std::vector<std::string> out;
    // Keeps the order of the matches, so comparing the texts also checks the order of the walk.
    for (const auto& m : result["matches"])
      out.push_back(m["relative_path"].get<std::string>() + ":" + std::to_string(m["line_number"].get<int>()) + ":" +
                    std::to_string(m["col_start"].get<int>()) + "-" + std::to_string(m["col_end"].get<int>()));
    return out;
  }
};

TEST_F(SearchTest, FindsNonOverlappingOccurrencesInWalkOrder) {
  put("p/b.txt", "abab\naaaa\n");
  put("p/a/z.txt", "xx ab\r\n");
  put("p/B.txt", "ab");
  // The files were written in another order than the one expected below, so the order comes from
  // the walk and not from their creation.
  const Json r = search({{"relativePath", "p"}, {"query", "ab"}, {"caseSensitive", true}});
  // Byte order of names at each level: "B.txt" < "a" < "b.txt".
  EXPECT_EQ(spots(r), (std::vector<std::string>{"p/B.txt:1:0-2", "p/a/z.txt:1:3-5", "p/b.txt:1:0-2", "p/b.txt:1:2-4"}));
  EXPECT_EQ(r["matches"][1]["line_content"], "xx ab");  // no "\r"
  EXPECT_EQ(r["query"], "ab");
  EXPECT_EQ(r["directory"], "p");
  EXPECT_EQ(r["truncated"], false);
  // The search goes on after the end of a match: "aaaa" holds "aa" at 0-2 and 2-4, and the
  // overlapping 1-3 is not reported.
  EXPECT_EQ(spots(search({{"relativePath", "p"}, {"query", "aa"}, {"caseSensitive", true}})),
            (std::vector<std::string>{"p/b.txt:2:0-2", "p/b.txt:2:2-4"}));
}

TEST_F(SearchTest, CaseInsensitiveByDefaultKeepingTheStoredLine) {
  put("n.md", "NOTE one\nnote two\nÉtÉ Note\n");
  const Json r = search({{"relativePath", ""}, {"query", "Note"}});
  // In the third line each "É" takes two bytes in UTF-8, so "ÉtÉ " is 2 + 1 + 2 + 1 = 6 bytes and
  // the match is 6-10. Counted in characters it would be 4-8.
  EXPECT_EQ(spots(r), (std::vector<std::string>{"n.md:1:0-4", "n.md:2:0-4", "n.md:3:6-10"}));
  EXPECT_EQ(r["matches"][0]["line_content"], "NOTE one");
  EXPECT_EQ(r["matches"][2]["line_content"], "ÉtÉ Note");
  EXPECT_TRUE(search({{"relativePath", ""}, {"query", "Note"}, {"caseSensitive", true}})["matches"].size() == 1);
}

TEST_F(SearchTest, CaseFoldingTouchesLettersOnly) {
  // The neighbours of the letter ranges ('@' '[' '`' '{') keep their case bit, in the eight-byte
  // runs and in the tail alike.
  put("k/a.txt", "@[`{AZaz01234567@[`{AZaz@[`{AZ\n");  // eight, eight, eight, then a tail of seven
  struct Case {
    const char* query;
    std::vector<std::string> spots;
  };
  // '@' and '`' differ only in the bit that separates upper from lower case, as do '[' and '{'.
  // Setting that bit blindly would turn "@[`{" into "`{`{", which must find nothing. The match at
  // 23-30 starts on the last byte of the third run of eight and continues into the tail.
  const Case cases[] = {
      {"@[`{azaz", {"k/a.txt:1:0-8", "k/a.txt:1:16-24"}},
      {"`{`{", {}},
      {"[`{a", {"k/a.txt:1:1-5", "k/a.txt:1:17-21", "k/a.txt:1:25-29"}},
      {"z@[`{az", {"k/a.txt:1:23-30"}},
      {"{AZ", {"k/a.txt:1:3-6", "k/a.txt:1:19-22", "k/a.txt:1:27-30"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spots(search({{"relativePath", "k"}, {"query", c.query}})), c.spots) << c.query;
}

TEST_F(SearchTest, SkipsHiddenLargeAndBinaryFiles) {
  // A leading dot hides a folder with all it holds as well as a single file. "node_modules" and
  // "metadata.json" get no such treatment and appear in the result.
  put("s/.git/config", "needle");
  put("s/.env", "needle");
  // One byte over the limit: the filler and the needle fill it exactly, and "!" goes past. The
  // next file stops at the limit and is still searched, with its match in the last six bytes.
  put("s/big.txt", std::string(kSearchMaxFileBytes - 6, 'x') + "needle" + "!");
  put("s/edge.txt", std::string(kSearchMaxFileBytes - 6, 'x') + "needle");
  // The length is given so that the text is six letters plus the byte 0xff, which never occurs in
  // UTF-8. That byte alone keeps the file out, since the needle is there.
  put("s/bin.dat", std::string("needle\xff", 7));
  put("s/node_modules/m.js", "needle");
  put("s/metadata.json", "needle");
  EXPECT_EQ(spots(search({{"relativePath", "s"}, {"query", "needle"}})),
            (std::vector<std::string>{"s/edge.txt:1:1999994-2000000", "s/metadata.json:1:0-6",
                                      "s/node_modules/m.js:1:0-6"}));
}

// Truncated means that searchable text was left over when the cap was reached, not that another
// match exists. A cap of 0 is valid and returns no matches.
TEST_F(SearchTest, TheCapEndsTheWalk) {
  struct Case {
    std::string content;
    int cap;
    size_t matches;
    bool truncated;
  };
  const Case cases[] = {
      {"x x x", 2, 2, true},          // a third occurrence on the same line
      {"x x\ny", 2, 2, true},         // cap reached, one more line follows (no match in it)
      {"x x\n", 2, 2, false},         // cap reached, nothing follows
      {"x", 0, 0, true},              // the first line of the first file
      {"", 0, 0, false},              // an empty file has no line
  };
  for (const Case& c : cases) {
    fs::remove_all(data() / "c");
    put("c/f.txt", c.content);
    const Json r = search({{"relativePath", "c"}, {"query", "x"}, {"maxResults", c.cap}});
    EXPECT_EQ(r["matches"].size(), c.matches) << c.content << " cap " << c.cap;
    EXPECT_EQ(r["truncated"], c.truncated) << c.content << " cap " << c.cap;
  }
  // Reaching the cap, a next file that is not UTF-8 is no searchable line; a text file is.
  for (bool sensitive : {true, false}) {
    // The match in a.txt uses up the cap of 1, so b.txt alone decides the flag. "y" holds no match
    // and still sets it; with the byte 0xff added it does not. Both case modes must agree.
    for (const auto& [tail, truncated] : {std::pair<std::string, bool>{"y\xff", false}, {"y", true}}) {
      fs::remove_all(data() / "c");
      put("c/a.txt", "x");
      put("c/b.txt", tail);
      const Json r = search({{"relativePath", "c"}, {"query", "x"}, {"maxResults", 1}, {"caseSensitive", sensitive}});
      EXPECT_EQ(r["matches"].size(), 1u);
      EXPECT_EQ(r["truncated"], truncated) << sensitive << " " << tail;
    }
  }
  fs::remove_all(data() / "c");
  std::string many;
  for (int i = 0; i < 501; ++i) many += "hit\n";
  put("c/many.txt", many);
  // Without maxResults the cap is 500, so the 501 matching lines leave one over and the result is
  // truncated.
  const Json r = search({{"relativePath", "c"}, {"query", "hit"}});
  EXPECT_EQ(r["matches"].size(), 500u);
  EXPECT_EQ(r["truncated"], true);
}

TEST_F(SearchTest, NothingToSearchIsNoError) {
  put("f.txt", "x");
  const fs::path outside = env_.root() / "outside";
  fs::create_directories(outside);
  quillmere::testing::write_file(outside / "o.txt", "x");
  // A folder that does not exist and a file named in place of a folder both give an empty result
  // that is not truncated.
  for (const std::string& text : {std::string("missing"), std::string("f.txt")}) {
    const Json r = search({{"relativePath", text}, {"query", "x"}});
    EXPECT_TRUE(r["matches"].empty()) << text;
    EXPECT_EQ(r["truncated"], false) << text;
  }
  // A folder outside the data directory is searched too; its files are named by their paths.
  EXPECT_EQ(spots(search({{"relativePath", outside.string()}, {"query", "x"}})),
            (std::vector<std::string>{(outside / "o.txt").string() + ":1:0-1"}));
  // An empty query finds nothing, although an empty text could be said to occur at every position.
  EXPECT_TRUE(search({{"relativePath", ""}, {"query", ""}})["matches"].empty());
  // A path that may not be resolved remains an error, unlike one that is merely missing.
  EXPECT_EQ(error("app_search_in_directory", {{"relativePath", "../x"}, {"query", "x"}}),
            "Invalid path: '..' is not allowed.");
}

TEST_F(SearchTest, FolderLinksAreFollowedOnceEach) {
  put("l/real/f.txt", "loop");
  // Following this link without remembering visited folders would reach f.txt again as
  // "l/real/back/real/f.txt", and so on without end. The single match shows that "l" is not
  // entered twice.
  fs::create_symlink(data() / "l", data() / "l/real/back");  // leads back up
  const Json r = search({{"relativePath", "l"}, {"query", "loop"}});
  EXPECT_EQ(spots(r), (std::vector<std::string>{"l/real/f.txt:1:0-4"}));
}

// Extensions are given without a dot and matched with their case, so "JPG" counts as unknown; a
// caller has to lower it first.
TEST(ClassifyFileType, MapsLowerCaseExtensions) {
  struct Case {
    const char* ext;
    const char* kind;
    const char* mime;
  };
  const Case cases[] = {
      {"png", "image", "image/png"},       {"jpeg", "image", "image/jpeg"},  {"svg", "image", "image/svg+xml"},
      {"mov", "video", "video/quicktime"}, {"m4v", "video", "video/x-m4v"},  {"gz", "compressed", "application/octet-stream"},
      {"pdf", "document", "application/pdf"}, {"md", "document", "text/markdown"},
      {"doc", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"JPG", "other", "application/octet-stream"}, {"", "other", "application/octet-stream"},
      {"typ", "other", "application/octet-stream"},
  };
  // Kind and MIME type are checked separately because one does not follow from the other: "gz" is
  // "compressed" but shares application/octet-stream with unknown extensions.
  for (const Case& c : cases) {
    auto [kind, mime] = classify_file_type(c.ext);
    EXPECT_EQ(kind, c.kind) << c.ext;
    EXPECT_EQ(mime, c.mime) << c.ext;
  }
}

}  // namespace
}  // namespace quillmere::thimra_editor

// Warm memory blocks through the memory interface, the armed recall, and the citation merge.
#include <gtest/gtest.h>

#include "../app/log_capture.h"
#include "prompt_contributors/citations.h"
#include "prompt_contributors/outside_sources.h"
#include "prompt_contributors/warm_memory.h"
#include "support/temp_dir.h"

namespace quillmere::prompt_contributors {
namespace {

// Compares the exact text of the warm memory blocks with expected strings, using lambdas in place
// of the memory store. A fixture test installs its sources through set_memory_sources, calls a
// context builder or merge_armed_recall, and reads the returned string, where an empty string
// means no block. Failures come back the same way, so the log is what tells them apart from having
// nothing to say. The last test needs no sources and follows citations from parsed JSON into a
// merged list.
class WarmMemory : public ::testing::Test {
 protected:
  // The installed sources outlive a test body, and several lambdas capture locals by reference, so
  // they must be replaced before the next test.
  void TearDown() override { set_memory_sources({}); }
  // The list is captured by value because the lambda runs after this helper has returned. The
  // limit and minimum are checked inside the call, so a test using it also pins those arguments.
  void entries(std::vector<WarmEntry> list) {
    set_memory_sources({.warm_entries = [list](const fs::path&, std::string_view, std::size_t limit, double min) {
      EXPECT_EQ(limit, 24u);
      EXPECT_EQ(min, 0.75);
      return std::expected<std::vector<WarmEntry>, MemoryError>(list);
    }});
  }
  testing::TempDataDir dir_;
};

TEST_F(WarmMemory, FullBlockNeedsThreeLinesWithinTheBudget) {
  entries({{"a", "2026-01-02", 0}, {"b", std::nullopt, 86400}});
  EXPECT_EQ(warm_memory_context(dir_.located(), "nova"), "");
  // A missing date is worked out from the seconds field: 86400 is one day after the epoch, hence
  // 1970-01-02. A date that is present is printed as it stands.
  entries({{"a", "2026-01-02", 0}, {"b", std::nullopt, 86400}, {"c", "", 0}});
  EXPECT_EQ(warm_memory_context(dir_.located(), "nova"),
            "## Warm memory (your long-term recall)\n\n- (2026-01-02) a\n- (1970-01-02) b\n- () c\n\nUse memory_search "
            "for deeper recall.");
  // 3 lines of about 300 tokens: the third would pass 800, so only two remain and no block is given.
  const std::string big(1190, 'x');
  // The small entry would fit beside two big ones and make three lines. The empty result therefore
  // shows that listing stops at the first line over budget instead of skipping it.
  entries({{big, "d", 0}, {big, "d", 0}, {big, "d", 0}, {"small", "d", 0}});
  EXPECT_EQ(warm_memory_context(dir_.located(), "nova"), "");
}

TEST_F(WarmMemory, FailuresGiveNoBlockAndOneWarning) {
  quillmere::testing::LogCapture logs;
  set_memory_sources({.warm_entries = [](const fs::path&, std::string_view, std::size_t, double) {
    return std::expected<std::vector<WarmEntry>, MemoryError>(std::unexpected(MemoryError{true, "locked"}));
  }});
  EXPECT_EQ(warm_memory_context(dir_.located(), "nova"), "");
  EXPECT_TRUE(logs.contains("[qm-trace][memory][611] warm context: store unavailable (no section): locked"));
  set_memory_sources({.search = [](const fs::path&, std::string_view, std::string_view, std::size_t) {
    return std::expected<std::vector<MemoryHit>, std::string>(std::unexpected(std::string("index gone")));
  }});
  EXPECT_EQ(warm_memory_context_light(dir_.located(), "nova", "tea?"), "");
  EXPECT_TRUE(logs.contains("[qm-trace][memory][637-D] light warm context: search failed (no section): index gone"));
}

TEST_F(WarmMemory, LightBlockFromSearchHits) {
  int searches = 0;
  std::string query;
  set_memory_sources({.search = [&](const fs::path&, std::string_view, std::string_view q, std::size_t limit) {
    ++searches;
    query = q;
    EXPECT_EQ(limit, 5u);
    // A hit is reduced to its first non-blank line, trimmed and cut to 160 characters: "plain "
    // takes 6, leaving 154 of the 200 p's. The blank hit is dropped, and two lines are enough
    // here, unlike in the full block.
    return std::expected<std::vector<MemoryHit>, std::string>(std::vector<MemoryHit>{
        {"\n  \n  likes green tea  \nsecond line", "2026-03-01"}, {"   ", ""}, {"plain " + std::string(200, 'p'), ""}});
  }});
  EXPECT_EQ(warm_memory_context_light(dir_.located(), "nova", " \n\t "), "");
  EXPECT_EQ(searches, 0);
  EXPECT_EQ(warm_memory_context_light(dir_.located(), "nova", "  " + std::string(500, 'q') + " "),
            "## Warm memory (your long-term recall \xE2\x80\x94 the most relevant chunks, digested)\n\n- (2026-03-01) "
            "likes green tea\n- plain " + std::string(154, 'p') + "\n\nUse memory_search for the full recall.");
  // Trimming comes before the cut to 400; the other way round, the two leading spaces would leave
  // only 398 q's.
  EXPECT_EQ(query, std::string(400, 'q'));
}

TEST_F(WarmMemory, ArmedRecallIsAppendedAndConsumed) {
  std::optional<std::string> armed = "## Recall\nthe call";
  set_memory_sources({.take_armed_recall = [&](std::string_view agent, std::string_view chat) {
    EXPECT_EQ(agent, "nova");
    EXPECT_EQ(chat, "chat-1");
    return std::exchange(armed, std::nullopt);
  }});
  EXPECT_EQ(merge_armed_recall("", "nova", "chat-1"), "## Recall\nthe call");
  EXPECT_EQ(merge_armed_recall("", "nova", "chat-1"), "");
  armed = "R";
  EXPECT_EQ(merge_armed_recall("W", "nova", "chat-1"), "W\n\nR");
}

TEST(Citations, MergeKeepsTheFirstOfEachUrl) {
  auto found = extract_citations(nlohmann::json::parse(
      R"({"citations":["https://a","ftp://x"],"annotations":[{"url_citation":{"url":"https://a","title":"A again"}},{"web":{"uri":"https://b","title":"B"}}]})"));
  // Members are walked in key order: "annotations" before "citations".
  EXPECT_EQ(found, (std::vector<Citation>{{"A again", "https://a"}, {"B", "https://b"}}));
  std::vector<Citation> into = {{"old", "https://b"}};
  std::set<std::string> seen = {"https://b"};
  merge_citations(found, into, seen);
  merge_citations({{"again", "https://a"}, {"C", "https://c"}}, into, seen);
  EXPECT_EQ(into, (std::vector<Citation>{{"old", "https://b"}, {"A again", "https://a"}, {"C", "https://c"}}));
  EXPECT_EQ(seen, (std::set<std::string>{"https://a", "https://b", "https://c"}));
}

}  // namespace
}  // namespace quillmere::prompt_contributors

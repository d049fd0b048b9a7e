/*
 * Checks the text helpers that searching and duplicate detection rest on, then the store itself.
 * The helper tests are plain calls with tables of input and expected output. The store tests run
 * callbacks through with_store, which opens the agent's database on demand, and set up or inspect
 * rows with raw SQL where the store's own methods would hide the detail. Closing the databases
 * makes the next call reopen them from disk, which some tests need to look at the file or to lose
 * connection state.
 */
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "memory/store.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;
namespace fs = std::filesystem;

// In FTS5 a quoted run is a plain string, so OR and NEAR from a user's query are searched as words
// and not run as operators. Strings side by side must all match. Bytes outside ASCII stay inside
// their run, and a query without letters or digits gives an empty expression.
TEST(MemoryText, MatchExpressionQuotesEveryAlphanumericRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"what's the plan?", "\"what\" \"s\" \"the\" \"plan\""},
      {"C++ and C#", "\"C\" \"and\" \"C\""},
      {"don't", "\"don\" \"t\""},
      {"Z\xC3\xBCrich 2024", "\"Z\xC3\xBCrich\" \"2024\""},
      {"  ?!  ", ""},
      {"a \"quoted\" OR NEAR(x)", "\"a\" \"quoted\" \"OR\" \"NEAR\" \"x\""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(fts_match_expression(query), expected) << query;
}

// The share is counted over the candidate's tokens: 8 of 10 just reaches the limit, while the
// Paris pair matches 4 of 6 because "Paris" and "France" differ in case. A token of the existing
// text can be used up once, so six times "a" scores 1 of 6. Punctuation inside a word is removed,
// not split on, which makes "state-of-the-art" one token.
TEST(MemoryText, NearDuplicateNeedsEightyPercentOfSixOrMoreTokens) {
  struct Case {
    const char* candidate;
    const char* existing;
    bool duplicate;
  };
  const Case cases[] = {
      {"one two three four five", "one two three four five", false},  // fewer than 6 tokens
      {"a b c d e f g h i j", "a b c d e f g h x y", true},            // 8 of 10
      {"a b c d e f g h i j", "a b c d e f g x y z", false},           // 7 of 10
      {"a a a a a a", "a b c", false},                                  // a repeat matches once
      {"Paris is the capital of France", "paris is the capital of france", false},  // case is kept
      {"the state-of-the-art tool is great here", "the stateoftheart tool is great here", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(near_duplicate_text(c.candidate, c.existing), c.duplicate) << c.candidate << " / " << c.existing;
  }
  EXPECT_EQ(near_dup_tokens("state-of-the-art, ok!"), (std::vector<std::string>{"stateoftheart", "ok"}));
}

TEST(MemoryText, VectorBlobsAreLittleEndianFloats) {
  const std::vector<float> v{1.0f, -2.5f, 0.125f};
  const std::string blob = f32_vec_to_blob(v);
  ASSERT_EQ(blob.size(), 12u);
  // 1.0f is 0x3F800000, stored low byte first. The explicit length of 4 is needed because the
  // literal starts with NUL bytes and would otherwise give an empty string.
  EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(f32_vec_from_blob(blob), v);
  // Seven bytes hold one whole float of four bytes and three left over.
  EXPECT_EQ(f32_vec_from_blob(blob.substr(0, 7)).size(), 1u);  // a partial float is ignored
  EXPECT_TRUE(f32_vec_from_blob("").empty());
}

// Lower-casing has to work on whole Unicode text, not byte by byte: a capital sigma at the end of
// a word becomes the final form, which differs from the sigma used inside a word. A name of blanks
// alone normalises to the empty string.
TEST(MemoryText, EntityNamesNormaliseByTrimAndFullLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Anna Smith\t", "anna smith"},
      {" \t ", ""},
      {"\xC3\x84RGER", "\xC3\xA4rger"},               // Ä
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(normalize_entity_name(name), expected) << name;
}

// FTS5 ranks are negative and smaller means better, so the score turns the sign round. A rank of
// -3 gives 0.75, which fits 3 / (1 + 3); zero and positive ranks give 0.
TEST(MemoryText, LexicalScoreRisesWithRelevance) {
  EXPECT_FLOAT_EQ(lexical_score(-3.0f), 0.75f);
  EXPECT_FLOAT_EQ(lexical_score(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(lexical_score(2.0f), 0.0f);
  EXPECT_GT(lexical_score(-5.0f), lexical_score(-1.0f));  // the stronger match scores higher
}

TEST_F(MemoryTest, OpensSealedAtTheLatestSchema) {
  ASSERT_EQ(count("PRAGMA user_version"), 2);
  for (const char* table : {"entries", "entities", "relations", "entry_entities", "embeddings", "watermarks",
                            "entries_fts", "right_nodes", "right_embeddings", "right_node_entities", "right_fts"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "'"), 1) << table;
  }
  close_memory_databases();
  // The slash in the agent id becomes a nested directory. The count opens that database, and the
  // databases are closed again before the raw bytes are read, so no connection holds the file
  // meanwhile.
  const fs::path file = data_.data() / "agents" / "team" / "writer" / "memory" / "memory.db";
  ASSERT_EQ(count("SELECT COUNT(*) FROM entries", "team/writer"), 0);
  close_memory_databases();
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  // An unencrypted SQLite file starts with these 15 characters and a NUL.
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");  // sealed: no plain header, no plain text
}

TEST_F(MemoryTest, RefusesAgentIdsThatAreNoReference) {
  for (const char* id : {"../escape", "a//b", "", "has space", "/lead"}) {
    auto r = with_store([](MemoryStore&) -> Status { return {}; }, id);
    ASSERT_FALSE(r) << id;
    EXPECT_NE(r.error().find("Invalid agent id for memory"), std::string::npos) << r.error();
  }
  // The refusal must come before any directory is made, so there is neither an agents folder nor
  // an "escape" folder beside the data directory.
  EXPECT_FALSE(fs::exists(data_.data() / "agents"));
  EXPECT_FALSE(fs::exists(data_.data().parent_path() / "escape"));
}

TEST_F(MemoryTest, LockedVaultKeepsTheMemoryClosed) {
  // The lock comes before this test's first use of the store, so the call has to open the database
  // without an available key and returns an error.
  vault_->lock();
  auto r = with_store([](MemoryStore& s) { return s.counts_by_kind(); });
  EXPECT_FALSE(r);
}

TEST_F(MemoryTest, FullTextRanksByRelevanceAndSkipsSupersededEntries) {
  auto ids = with_store([](MemoryStore& s) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> out;
    for (const char* text : {"The garden shed needs paint, then a long discussion about dinner plans and the weather",
                             "garden garden garden: the garden is where Anna grows tomatoes",
                             "Z\xC3\xBCrich garden trip", "garden note that was retired"}) {
      auto id = s.insert_entry({.kind = "fact", .text = text, .source_session = "s1"});
      if (!id) return fail(id.error());
      out.push_back(*id);
    }
    // Retiring the fourth entry after its insert shows that search follows the present status,
    // although the text was indexed while the entry was current.
    if (auto st = s.set_entry_status(out[3], "superseded"); !st) return fail(st.error());
    return out;
  });
  ASSERT_TRUE(ids) << ids.error();
  auto hits = with_store([](MemoryStore& s) { return s.search_fts("Garden", 10); });
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u);
  // This text has "garden" four times in ten words, against once in the longer or differently
  // worded others. The query's capital G makes no difference.
  EXPECT_EQ((*hits)[0].id, (*ids)[1]);  // the densest match first
  for (const auto& h : *hits) EXPECT_NE(h.id, (*ids)[3]);
  EXPECT_GT(lexical_score((*hits)[0].rank), lexical_score((*hits)[2].rank));

  // Accents are folded in the index, so plain "zurich" finds "Zürich".
  auto accent = with_store([](MemoryStore& s) { return s.search_fts("zurich", 10); });
  ASSERT_TRUE(accent);
  ASSERT_EQ(accent->size(), 1u);
  // A query without a word is a success with no hits, not an error.
  auto none = with_store([](MemoryStore& s) { return s.search_fts(" ?? ", 10); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(MemoryTest, WarmContextTakesCurrentConfidentFactsAndLessonsNewestFirst) {
  // Four rows drop out: 4 has more harmful than helpful votes, 5 is superseded, 6 is of the wrong
  // kind and 7 is below the 0.75 confidence. Row 8 leads despite being the oldest, with the
  // highest confidence and helpful count of those left, so time is not the first sort key. Rows 2
  // and 3 share a time, and the higher id wins.
  exec(
      "INSERT INTO entries(id, kind, text, source_session, created_at, confidence, helpful_count, harmful_count, status) VALUES "
      "(1, 'fact', 'old', 's', 100, 0.9, 0, 0, 'current'),"
      "(2, 'fact', 'new', 's', 200, 0.9, 0, 0, 'current'),"
      "(3, 'lesson', 'same time higher id', 's', 200, 0.9, 0, 0, 'current'),"
      "(4, 'fact', 'harmful', 's', 300, 1.0, 0, 1, 'current'),"
      "(5, 'fact', 'superseded', 's', 300, 1.0, 0, 0, 'superseded'),"
      "(6, 'qa_chunk', 'chunk', 's', 300, 1.0, 0, 0, 'current'),"
      "(7, 'fact', 'unsure', 's', 300, 0.5, 0, 0, 'current'),"
      "(8, 'lesson', 'best', 's', 50, 1.0, 2, 1, 'current');");
  auto warm = with_store([](MemoryStore& s) { return s.warm_context_entries(24, 0.75); });
  ASSERT_TRUE(warm) << warm.error();
  std::vector<std::string> texts;
  for (const auto& e : *warm) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"best", "same time higher id", "new", "old"}));
}

TEST_F(MemoryTest, CountsWatermarksAndEntryReads) {
  auto empty = with_store([](MemoryStore& s) { return s.counts_by_kind(); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto none = with_store([](MemoryStore& s) { return s.watermark("never"); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // never ingested is none, not 0
  exec("INSERT INTO watermarks(session_id, entry_count, updated_at) VALUES ('s1', 4, 10), ('s2', 0, 30);"
       "INSERT INTO entries(kind, text, source_session, created_at) VALUES ('fact', 'a', 's1', 1), ('fact', 'b', 's1', 1),"
       "('lesson', 'c', 'lessons', 1);");
  auto counts = with_store([](MemoryStore& s) { return s.counts_by_kind(); });
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::int64_t>>{{"fact", 2}, {"lesson", 1}}));
  EXPECT_EQ(*with_store([](MemoryStore& s) { return s.watermark("s1"); }).value(), 4);
  // Session s2 counts although its watermark is 0, since having a row is what matters. The last
  // ingestion is the newest update time, 30 from s2.
  EXPECT_EQ(with_store([](MemoryStore& s) { return s.watermarked_session_count(); }).value(), 2);
  EXPECT_EQ(with_store([](MemoryStore& s) { return s.last_ingestion_at(); }).value(), 30);
  auto status = with_store([](MemoryStore& s) { return s.set_entry_status(999, "superseded"); });
  EXPECT_TRUE(status);  // an unknown id changes nothing and is no error
  auto missing = with_store([](MemoryStore& s) { return s.entry_row(999); });
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(MemoryTest, EmbeddingFollowsTheLastInsertedEntry) {
  auto r = with_store([](MemoryStore& s) -> Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> {
    auto id = s.insert_entry({.kind = "lesson", .text = "Likes tea", .source_session = "lessons"});
    if (!id) return fail(id.error());
    const std::vector<float> v(kEmbeddingDims, 0.5f);
    // The vector goes to the row last inserted on this connection, so it must be written straight
    // after its entry, in the same callback. Another insert in between would attach it to the
    // wrong row.
    if (auto st = s.write_embedding_by_last_insert(kEmbeddingDims, v); !st) return fail(st.error());
    return s.lesson_vectors();
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].second.size(), kEmbeddingDims);
  // Without an entry inserted on this connection, the foreign key refuses the vector.
  close_memory_databases();
  // SQLite keeps the last inserted row id per connection. Reopening therefore forgets it, even
  // though the earlier entry is still in the file.
  auto orphan = with_store([](MemoryStore& s) { return s.write_embedding_by_last_insert(1, std::vector<float>{1.0f}); });
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().rfind("Embedding write failed: ", 0), 0u) << orphan.error();
}

}  // namespace
}  // namespace quillmere::memory

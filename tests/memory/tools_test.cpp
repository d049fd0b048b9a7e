/*
 * Covers reading an agent's memory and tidying it. A search gathers hits from the word, vector and
 * entity lanes and merges them into one ranked list with one hit per entry; the vector index and
 * the cosine helper support the vector lane. Consolidation then merges entities, settles competing
 * relations and retires repeated lessons, at most once per hour through its stamp file. The tests
 * mostly seed rows by raw SQL, call the public function and count what changed. An embedding is
 * tied to the entry inserted just before it, so both are written in one store callback.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "fixture.h"
#include "memory/consolidate.h"
#include "memory/embeddings.h"
#include "memory/tools.h"
#include "memory/vector_index.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;
namespace fs = std::filesystem;

TEST(MemoryTools, CandidateNamesFromQuotesCapitalsAndRuns) {
  // The order is quoted phrases, then single capitalised words, then runs of them joined. Repeats
  // are kept: "New York" comes once as a phrase and once as a run. A lower-case word breaks a run,
  // so Zoë and Tom stay apart, and the lone "I" is no candidate.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Did Anna Smith call?", {"Did", "Anna", "Smith", "Did Anna Smith"}},
      {"the \"New York\" trip", {"New York", "New", "York", "New York"}},
      {"I met \"Bob", {"Bob"}},  // an unmatched quote ends the phrase scan
      {"what about me", {}},
      {"Ärger with Zoë and Tom", {"\xC3\x84rger", "Zo\xC3\xAB", "Tom"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(candidate_entity_names(query), names) << query;
  // Five words and their joined run would make six names; the list stops at four.
  EXPECT_EQ(candidate_entity_names("Aa Bb Cc Dd Ee").size(), 4u);
}

TEST(MemoryTools, ExcerptsCutAt280BytesOnACharacterBoundary) {
  EXPECT_EQ(excerpt(std::string(280, 'a')), std::string(280, 'a'));
  // This text is 282 bytes long. The cut at 280 leaves one trailing space, which is trimmed before
  // the ellipsis is added.
  EXPECT_EQ(excerpt(std::string(279, 'a') + "  b"), std::string(279, 'a') + "\xE2\x80\xA6");
  const std::string split = std::string(279, 'a') + "\xC3\xA9" + "tail";  // 'é' spans bytes 279-280
  // A cut at 280 would fall inside the two-byte character, so the character is kept whole and the
  // excerpt holds 281 bytes of text before the ellipsis.
  EXPECT_EQ(excerpt(split), std::string(279, 'a') + "\xC3\xA9\xE2\x80\xA6");
}

TEST(MemoryTools, CosineIsZeroForMismatchedOrEmptyVectors) {
  EXPECT_FLOAT_EQ(cosine(std::vector<float>{1, 0}, std::vector<float>{1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(cosine(std::vector<float>{1, 0}, std::vector<float>{0, 1}), 0.0f);
  EXPECT_FLOAT_EQ(cosine(std::vector<float>{1}, std::vector<float>{1, 0}), 0.0f);
  EXPECT_FLOAT_EQ(cosine(std::vector<float>{}, std::vector<float>{}), 0.0f);
  // A vector of zeros has length 0, and dividing by it would give NaN; the result is defined as 0
  // so that it sorts and compares normally.
  EXPECT_FLOAT_EQ(cosine(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 0.0f);
}

// Gives each search test the same small memory. Entries 1 and 2 are current and mention the
// garden, 3 does too but is superseded, and 4 is a lesson about Tom. Links are entry id first,
// then entity id, so Anna is tied to the retired entry 3 as well as to entry 1, which lets a test
// see whether the entity lane checks the status.
class SearchTest : public MemoryTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because exec needs its data directory and keys.
    MemoryTest::SetUp();
    exec(
        "INSERT INTO entries(id, kind, text, source_session, created_at, status) VALUES "
        "(1, 'fact', 'Anna grows tomatoes in the garden', 's1', 10, 'current'),"
        "(2, 'qa_chunk', 'User: the garden, the garden, the garden needs water and the garden needs care', 's1', 20, 'current'),"
        "(3, 'fact', 'Anna once grew garden peas', 's1', 30, 'superseded'),"
        "(4, 'lesson', 'Tom prefers tea in the morning', 'lessons', 40, 'current');"
        "INSERT INTO entities(id, name) VALUES (1, 'Tom'), (2, 'Anna');"
        "INSERT INTO entry_entities VALUES (4, 1), (3, 2), (1, 2);");
  }
  Result<std::vector<MemoryHit>> search(const std::string& q, std::uint64_t limit = 10) {
    return memory_search(data_.data(), "ivra", q, limit);
  }
};

TEST_F(SearchTest, LanesMergeByRelevanceWithoutRetiredEntries) {
  auto hits = search("garden");
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].entry_id, 2);  // the densest match scores highest
  EXPECT_EQ((*hits)[0].lane, "lexical");
  EXPECT_GT((*hits)[0].score, (*hits)[1].score);
  for (const auto& h : *hits) EXPECT_NE(h.entry_id, 3);

  // No entry holds every word, so the names find them: Tom's entry, then Anna's current one (her
  // superseded entry 3 is no hit); equal scores keep the order they were found in.
  auto both = search("What does Tom drink, and Anna?");
  ASSERT_TRUE(both) << both.error();
  std::vector<std::string> lanes;
  for (const auto& h : *both) {
    EXPECT_NE(h.entry_id, 3);
    lanes.push_back(std::to_string(h.entry_id) + ":" + h.lane);
  }
  EXPECT_EQ(lanes, (std::vector<std::string>{"4:entity", "1:entity"}));

  // Found by its text and by its entity, an entry is one hit, the lexical one.
  auto twice = search("Tom");
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ((*twice)[0].lane, "lexical");
}

TEST_F(SearchTest, LimitsAndEmptyQueries) {
  EXPECT_TRUE(search("   ").value().empty());
  // A limit of 0 is raised to 1 and does not mean "no hits" or "no limit". A limit of 1000 is
  // accepted and returns the two matches there are.
  EXPECT_EQ(search("garden", 0).value().size(), 1u);
  EXPECT_EQ(search("garden", 1000).value().size(), 2u);
  EXPECT_FALSE(fs::exists(data_.data() / "agents" / "other"));
  EXPECT_TRUE(memory_search(data_.data(), "other", "  ", 5).value().empty());
  EXPECT_FALSE(fs::exists(data_.data() / "agents" / "other"));  // no store opened for an empty query
}

TEST_F(SearchTest, ReadGivesTheWholeEntryWithItsGraph) {
  // Entry 4 was already linked to Tom; adding Tea gives it two entities and one relation between
  // them.
  exec("INSERT INTO entities(id, name, type) VALUES (3, 'Tea', 'Concept');"
       "INSERT INTO entry_entities VALUES (4, 3);"
       "INSERT INTO relations(source, target, relation_type, edge_text) VALUES (1, 3, 'drinks', 'Tom drinks tea');");
  auto g = memory_read(data_.located(), "ivra", 4);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->text, "Tom prefers tea in the morning");
  ASSERT_EQ(g->entities.size(), 2u);
  ASSERT_EQ(g->relations.size(), 1u);
  EXPECT_EQ(g->relations[0].source_name, "Tom");
  const auto j = to_json(*g);
  // The fields must keep the order they were written in. Sorted by name, "effective_date" would
  // come before "entry_id".
  EXPECT_EQ(j.begin().key(), "entry_id");
  // An unset date is written as an explicit null.
  EXPECT_TRUE(j["effective_date"].is_null());
  // Entry 2 has no links at all, which is a normal result with empty lists, unlike the unknown id
  // below, which is an error.
  auto bare = memory_read(data_.located(), "ivra", 2);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->entities.empty() && bare->relations.empty());
  auto missing = memory_read(data_.located(), "ivra", 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Memory entry 99 not found.");
}

TEST_F(SearchTest, TheVectorLaneFindsEntriesByMeaningWhenTheModelIsThere) {
  const fs::path dir = data_.root() / "e5";
  fs::create_directories(dir);
  const fs::path tests = fs::path(QM_MEMORY_TEST_DATA);
  // A script builds a tiny model file on the spot, so the test needs python3 at this path. The
  // single quotes keep paths with spaces whole in the shell, and a non-zero exit stops the test
  // here.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (tests / ".." / "make_tiny_encoder.py").string() + "' '" +
                         (dir / "model.onnx").string() + "' 20 384")
                            .c_str()),
            0);
  fs::copy_file(tests / "tokenizer.json", dir / "tokenizer.json");
  fs::create_directories(data_.data() / "user" / "settings");
  // The setting that points to the model directory is written before the first embed call, once
  // the model and its tokenizer are both in place.
  quillmere::testing::write_file(data_.data() / "user" / "settings" / "memory.json",
                                 "{\"embedding_model_dir\": \"" + dir.string() + "\"}");
  // Entry 5 holds no word of the query but the vector of "hello world"; entry 6 an unrelated one.
  auto v = EmbeddingEngine::embed({"hello world", "anna tea"}, E5Prefix::kPassage);
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(with_store([&](MemoryStore& s) -> Status {
    for (int i = 0; i < 2; ++i) {
      auto id = s.insert_entry({.kind = "fact", .text = i == 0 ? "greeting notes" : "drink notes", .source_session = "s2"});
      if (!id) return fail(id.error());
      // Must follow the insert directly, since the vector is attached to the last inserted entry.
      // The loop therefore writes entry and vector in pairs.
      if (auto st = s.write_embedding_by_last_insert(kEmbeddingDims, (*v)[i]); !st) return st;
    }
    return {};
  }));
  auto hits = search("hello world");
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ((*hits)[0].text, "greeting notes");
  EXPECT_EQ((*hits)[0].lane, "vector");
  // Hits of the vector lane have to reach a similarity of 0.3, which also keeps the unrelated
  // entry out.
  EXPECT_GE((*hits)[0].score, 0.3f);
  for (const auto& h : *hits) EXPECT_NE(h.text, "drink notes");
}

TEST(MemoryConsolidation, MergePairsFollowNamesAndVectors) {
  const std::vector<std::pair<std::int64_t, std::string>> entities{{1, "Alice"}, {2, "alice "}, {3, "Bob"}, {4, "Carol"}};
  // Each pair is the entity merged away, then the one that stays. Without vectors the names decide
  // alone: "alice " normalises to the same name as "Alice", so 2 goes into the older 1.
  EXPECT_EQ(entity_merge_pairs(entities, std::nullopt, 0.85f),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}}));
  // A~C and B~C: everything joins the oldest.
  const std::vector<std::pair<std::int64_t, std::string>> abc{{1, "A"}, {2, "B"}, {3, "C"}};
  // A and B are at right angles, with cosine 0. C has cosine 0.7 / 0.995, about 0.704, with both,
  // just over the 0.7 limit. The links through C put all three in one group, so B joins A without
  // being similar to it, and C points to 1 and not to 2.
  const std::vector<std::vector<float>> vectors{{1, 0, 0}, {0, 1, 0}, {0.7f, 0.7f, 0.1f}};
  EXPECT_EQ(entity_merge_pairs(abc, vectors, 0.7f), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}, {3, 1}}));
}

TEST_F(MemoryTest, ConsolidationMergesSettlesAndRetiresOncePerHour) {
  // Each kind of work has its case here. The two Alices differ in case alone. The three relations
  // share source, target and type, so one may stay current: the latest date wins and the undated
  // one loses. The lessons differ by a "!", and the fact repeats their text under another kind,
  // which protects it.
  exec("INSERT INTO entities(id, name) VALUES (1, 'Alice'), (2, 'alice'), (3, 'Tea');"
       "INSERT INTO relations(id, source, target, relation_type, edge_text, effective_date) VALUES "
       "(1, 1, 3, 'likes', 'likes tea', '2024-01-01'), (2, 1, 3, 'likes', 'hates tea', NULL),"
       "(3, 1, 3, 'likes', 'loves tea', '2023-05-01');"
       "INSERT INTO entries(id, kind, text, source_session, created_at) VALUES "
       "(1, 'lesson', 'The user likes to drink green tea every morning', 's', 1),"
       "(2, 'lesson', 'The user likes to drink green tea every morning!', 's', 2),"
       "(3, 'fact', 'The user likes to drink green tea every morning', 's', 3);");
  consolidate_if_due(data_.located(), "ivra");
  EXPECT_EQ(count("SELECT merged_into FROM entities WHERE id = 2"), 1);
  // The query returns the id itself, so the check names the surviving relation and does not merely
  // count it.
  EXPECT_EQ(count("SELECT id FROM relations WHERE status = 'current'"), 1);  // dated 2024-01-01
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE status = 'superseded'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE status = 'superseded'"), 1);
  EXPECT_EQ(count("SELECT id FROM entries WHERE status = 'superseded'"), 2);  // the later lesson; the fact stays
  const fs::path stamp = memory_dir(data_.located(), "ivra") / ".consolidation";
  ASSERT_TRUE(fs::exists(stamp));

  // Within the hour nothing runs; a stamp an hour old, or unreadable, runs the pass again.
  exec("UPDATE entities SET merged_into = NULL WHERE id = 2;");
  const std::int64_t now = now_secs();
  // The stamp holds a time in seconds as text. At 3599 seconds old it still blocks the pass, at
  // 3600 it no longer does, and text that is no number counts as due, so a damaged stamp cannot
  // stop consolidation for good.
  const std::pair<std::string, bool> stamps[] = {
      {std::to_string(now - 3599), false}, {std::to_string(now - 3600), true}, {"garbage", true}};
  for (const auto& [text, runs] : stamps) {
    // Undoing the merge in each round makes its return the sign that the pass ran. The stamp is
    // rewritten as well, because a pass leaves a new one behind.
    exec("UPDATE entities SET merged_into = NULL WHERE id = 2;");
    quillmere::testing::write_file(stamp, text);
    consolidate_if_due(data_.located(), "ivra");
    EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE merged_into IS NOT NULL"), runs ? 1 : 0) << text;
  }
}

TEST_F(MemoryTest, AGroupWithAUserAcceptedRelationIsLeftAlone) {
  // Both relations share source, target and type, which would normally be a conflict to settle.
  // The user's accepted one takes the whole group out: no conflict is reported and the current
  // relation is not superseded.
  exec("INSERT INTO entities(id, name) VALUES (1, 'A'), (2, 'B');"
       "INSERT INTO relations(id, source, target, relation_type, edge_text, status) VALUES "
       "(1, 1, 2, 'r', 'x', 'user_accepted'), (2, 1, 2, 'r', 'y', 'current');");
  auto report = consolidate(data_.located(), "ivra");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->conflicts, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE status = 'current'"), 1);
}

}  // namespace
}  // namespace quillmere::memory

namespace quillmere::memory {
namespace {

// Builds a vector along one dimension, so cosines are known in advance: 1 for the same k whatever
// the length, 0 for different ones. k must be below kEmbeddingDims, as the index is not checked.
std::vector<float> axis(std::size_t k, float length = 1.0f) {
  std::vector<float> v(kEmbeddingDims, 0.0f);
  v[k] = length;
  return v;
}

TEST_F(MemoryTest, TheVectorIndexFollowsNewAndRetiredEntries) {
  VectorIndex index;
  // Adds an entry and its vector in one callback, storing the vector's own size as its width. Ids
  // count up from 1 in the order of the calls. The lambda returns nothing because gtest's ASSERT
  // macros need a void function.
  auto add = [&](const char* text, std::vector<float> v) {
    auto st = with_store([&](MemoryStore& s) -> Status {
      auto id = s.insert_entry({.kind = "fact", .text = text, .source_session = "s"});
      if (!id) return fail(id.error());
      return s.write_embedding_by_last_insert(static_cast<std::int64_t>(v.size()), v);
    });
    ASSERT_TRUE(st) << st.error();
  };
  auto refresh = [&] { ASSERT_TRUE(with_store([&](MemoryStore& s) { return index.refresh(s); })); };
  add("one", axis(0, 3.0f));      // its length does not matter
  add("two", axis(1));
  add("narrow", std::vector<float>(16, 1.0f));  // another width is never a hit
  refresh();
  // Entry 3 has 16 dimensions and is left out, so the index holds two of the three stored vectors.
  EXPECT_EQ(index.size(), 2u);
  auto near = index.nearest(axis(0), 0.3f, 10);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].first, 1);
  // Entry 1 was stored with length 3, yet its cosine with the unit vector is exactly 1, so length
  // is divided out.
  EXPECT_FLOAT_EQ(near[0].second, 1.0f);

  std::vector<float> between = axis(0);
  between[1] = 1.0f;  // cosine 0.707 with both
  // This becomes entry 4, since "narrow" took id 3. It points the same way as entry 1, which gives
  // a tie to order now and a remaining hit once entry 1 is retired.
  add("three", axis(0));
  refresh();
  EXPECT_EQ(index.size(), 3u);  // only the new row was read
  near = index.nearest(between, 0.3f, 10);
  std::vector<std::int64_t> order;
  for (const auto& [id, c] : near) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 4}));  // equal cosines in ascending id
  EXPECT_EQ(index.nearest(between, 0.3f, 2).size(), 2u);
  // The query (1, 1) has length 1.414, so its cosine with either axis is 1 / 1.414 = 0.707, just
  // under this limit of 0.71.
  EXPECT_TRUE(index.nearest(between, 0.71f, 10).empty());

  // Changes the status alone and leaves the vector stored, so refresh has to notice retired
  // entries as well as new ones. Entry 2 has cosine 0 with the query, which leaves entry 4.
  exec("UPDATE entries SET status = 'superseded' WHERE id = 1;");
  refresh();
  near = index.nearest(axis(0), 0.3f, 10);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].first, 4);
}

}  // namespace
}  // namespace quillmere::memory

/*
 * Runs the store's entity graph calls against a few rows written by hand: lookup by name, links
 * between entries and entities, relations within a set, conflicting groups and merges. The fixture
 * inserts three entities, three entries and five links before each test, and tests add relations
 * with fixed ids so that expectations can name rows. Calls go through with_store, which hands the
 * store to a lambda and gives back its result. Merges are checked by reading the tables again with
 * SQL as well as by their return value.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;

class GraphTest : public MemoryTest {
 protected:
  void SetUp() override {
    // The base class unlocks the vault, which must happen before exec can open the memory.
    MemoryTest::SetUp();
    // The odd spacing and case are deliberate: ' anna ' tests name matching, and 'Engineer'
    // against ' engineer ' tests how descriptions join. Entries 11 and 12 share a time, so their
    // order needs a tie-break, and entry 11 is linked to both 1 and 2, so a merge meets a link
    // that already exists.
    exec(
        "INSERT INTO entities(id, name, type, description) VALUES (1, ' anna ', 'Person', 'Engineer'),"
        "(2, 'Tom', 'Person', ' engineer '), (3, 'Garden', 'Place', NULL);"
        "INSERT INTO entries(id, kind, text, source_session, created_at) VALUES (10, 'fact', 'a', 's', 100),"
        "(11, 'fact', 'b', 's', 200), (12, 'fact', 'c', 's', 200);"
        "INSERT INTO entry_entities VALUES (10, 1), (11, 1), (12, 1), (11, 2), (12, 3);");
  }
  // Gives each relation as id:source>target:status in id order; "3:3>2:current" is relation 3,
  // from entity 3 to entity 2.
  std::vector<std::string> statuses() {
    auto r = with_store([](MemoryStore& s) -> Result<std::vector<std::string>> {
      auto q = s.connection().prepare("SELECT id || ':' || source || '>' || target || ':' || status FROM relations ORDER BY id");
      if (!q) return fail(q.error());
      std::vector<std::string> out;
      while (q->step().value_or(false)) out.push_back(q->column_text(0));
      return out;
    });
    // A failed read gives an empty list, which then fails the comparison, since callers expect at
    // least one row.
    return r.value_or(std::vector<std::string>{});
  }
};

TEST_F(GraphTest, LooksUpByNormalisedNameAndListsBothWays) {
  auto id = with_store([](MemoryStore& s) { return s.entity_id_by_name("ANNA"); });
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1);
  // A blank or unknown name is a successful answer holding no id, not an error.
  EXPECT_FALSE(with_store([](MemoryStore& s) { return s.entity_id_by_name("  "); }).value());
  EXPECT_FALSE(with_store([](MemoryStore& s) { return s.entity_id_by_name("Bob"); }).value());

  auto entries = with_store([](MemoryStore& s) { return s.entries_for_entity(1, 5); });
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<std::int64_t>{12, 11, 10}));  // newest first, then higher id
  // The limit applies after ordering, so a limit of 1 keeps entry 12 and not the first one
  // inserted.
  auto limited = with_store([](MemoryStore& s) { return s.entries_for_entity(1, 1); });
  EXPECT_EQ(limited.value(), (std::vector<std::int64_t>{12}));

  auto linked = with_store([](MemoryStore& s) { return s.entities_for_entry(12); });
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->size(), 2u);
  EXPECT_EQ((*linked)[0].id, 1);
  EXPECT_EQ((*linked)[1].id, 3);
  EXPECT_FALSE((*linked)[1].description);
}

TEST_F(GraphTest, RelationsAmongEntitiesAskBothDirectionsAndNeverSelfLoops) {
  // With ids 1 and 2, relations 1 and 2 qualify; 3 is a self loop, and 4 leaves the set because
  // entity 3 was not asked for.
  exec("INSERT INTO relations(id, source, target, relation_type, edge_text) VALUES (1, 2, 1, 'knows', 'Tom knows Anna'),"
       "(2, 1, 2, 'trusts', NULL), (3, 1, 1, 'self', 'x'), (4, 1, 3, 'tends', 'Anna tends the garden');");
  auto r = with_store([](MemoryStore& s) {
    const std::vector<std::int64_t> ids{1, 2};
    return s.relations_for_entities(ids);
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].relation_type, "trusts");  // 1 -> 2 first
  // Names come back as stored, spaces included; only lookups normalise them.
  EXPECT_EQ((*r)[0].source_name, " anna ");
  EXPECT_FALSE((*r)[0].edge_text);
  EXPECT_EQ((*r)[1].relation_type, "knows");
  auto empty = with_store([](MemoryStore& s) { return s.relations_for_entities({}); });
  EXPECT_TRUE(empty.value().empty());
}

TEST_F(GraphTest, ConflictsNeedTwoDistinctTrimmedEdgeTexts) {
  exec("INSERT INTO relations(id, source, target, relation_type, edge_text) VALUES "
       "(1, 1, 2, 'likes', 'likes tea'), (2, 1, 2, 'likes', ' likes tea '),"  // one text after trimming
       "(3, 2, 3, 'owns', NULL), (4, 2, 3, 'owns', 'x'),"                     // NULL and 'x' differ
       "(5, 3, 1, 'near', NULL), (6, 3, 1, 'near', '');");                    // NULL and '' do not
  auto groups = with_store([](MemoryStore& s) { return s.conflicting_relation_groups(); });
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0][0].id, 3);
  // Row 3 holds NULL, which this query gives as an empty string, while relations_for_entities
  // leaves it absent.
  EXPECT_EQ((*groups)[0][0].edge_text, "");
  // Row 7 gives the 'likes' group a second distinct text. The group then lists all three of its
  // rows, including the two whose texts are equal after trimming.
  exec("INSERT INTO relations(id, source, target, relation_type, edge_text) VALUES (7, 1, 2, 'likes', 'hates tea');");
  groups = with_store([](MemoryStore& s) { return s.conflicting_relation_groups(); });
  ASSERT_EQ(groups.value().size(), 2u);
  auto likes = std::find_if(groups->begin(), groups->end(), [](const auto& g) { return g[0].id == 1; });
  ASSERT_NE(likes, groups->end());
  EXPECT_EQ(likes->size(), 3u);
}

TEST_F(GraphTest, MergeMovesRelationsLinksAndDescriptionsInOneStep) {
  // Merging 1 into 2 turns relation 1 into 2>3 with the type and text of relation 2, so one must
  // go. Relation 3 only has its target moved, from 1 to 2.
  exec("INSERT INTO relations(id, source, target, relation_type, edge_text, status) VALUES "
       "(1, 1, 3, 'tends', 'tends it', 'superseded'), (2, 2, 3, 'tends', 'tends it', 'current'),"
       "(3, 3, 1, 'near', NULL, 'current');");
  auto deleted = with_store([](MemoryStore& s) { return s.merge_entity(1, 2, " ; "); });
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, 1u);  // the superseded duplicate goes, the current one stays
  EXPECT_EQ(statuses(), (std::vector<std::string>{"2:2>3:current", "3:3>2:current"}));
  // The merged entity keeps its row, marked with where it went, and active_entities leaves it out.
  EXPECT_EQ(count("SELECT merged_into FROM entities WHERE id = 1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities WHERE entity_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities WHERE entity_id = 2"), 3);  // 11 was linked already
  auto description = with_store([](MemoryStore& s) -> Result<std::string> {
    auto q = s.connection().prepare("SELECT description FROM entities WHERE id = 2");
    if (!q || !q->step().value_or(false)) return fail("no row");
    return q->column_text(0);
  });
  // The merged entity's description comes first, both are trimmed, and texts that differ only in
  // case are both kept.
  EXPECT_EQ(description.value(), "Engineer ; engineer");
  auto active = with_store([](MemoryStore& s) { return s.active_entities(); });
  ASSERT_EQ(active.value().size(), 2u);
  // Merging an entity into itself succeeds and deletes nothing.
  EXPECT_EQ(with_store([](MemoryStore& s) { return s.merge_entity(2, 2, " ; "); }).value(), 0u);
}

TEST_F(GraphTest, AFailedMergeChangesNothing) {
  exec("INSERT INTO relations(id, source, target, relation_type, edge_text) VALUES (1, 1, 3, 'tends', 'x');");
  // Entity 99 does not exist: copying the links to it breaks the foreign key after the earlier
  // steps have run, and all of them are undone.
  auto r = with_store([](MemoryStore& s) { return s.merge_entity(1, 99, " ; "); });
  ASSERT_FALSE(r);
  // A result of 0 from rfind with start 0 means the error begins with this text, which names the
  // step that failed.
  EXPECT_EQ(r.error().rfind("Merge links re-point failed: ", 0), 0u) << r.error();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"1:1>3:current"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE merged_into IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities WHERE entity_id = 1"), 3);
}

}  // namespace
}  // namespace quillmere::memory

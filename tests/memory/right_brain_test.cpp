/*
 * Checks how an agent's right-brain nodes get in, are found and are printed. Nodes come from two
 * sources: a search seeds them from the bullets of the agent's personality file, or a test inserts
 * them directly without vectors. The tests then search through the public call and count rows in
 * the store with plain SQL. The personality file has to be written before the agent's first
 * search, because seeding happens once per run.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixture.h"
#include "memory/right_brain.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;
namespace fs = std::filesystem;

class RightBrainTest : public MemoryTest {
 protected:
  void write_identity(const std::string& agent, const std::string& personality) {
    const fs::path dir = data_.data() / "agents" / agent / "IDENTITY";
    fs::create_directories(dir);
    quillmere::testing::write_file(dir / "PERSONALITY.md", personality);
  }
  // Passes one empty optional per node, so the vector list is as long as the node list and the
  // nodes go in without embeddings. The result is the number stored, which can be lower than the
  // number given.
  Result<std::size_t> insert(std::vector<NewRightNode> nodes) {
    return with_store([&](MemoryStore& s) {
      return insert_right_nodes(s, nodes, std::vector<std::optional<std::vector<float>>>(nodes.size()));
    });
  }
};

TEST_F(RightBrainTest, SeedsOncePerRunFromTheIdentityBullets) {
  // The text mixes four list markers and holds 24 items: four here and twenty from the loop.
  // Seeding stops at 12 rows.
  std::string text = "# Personality\n- short\n\xE2\x80\xA2 Loves long walks by the sea\n1. Curious about everything\n* " +
                     std::string(300, 'x') + "\n";
  for (int i = 0; i < 20; ++i) text += "- Enjoys puzzle number " + std::to_string(i) + " a lot\n";
  write_identity("ivra", text);
  auto hits = right_search(data_.located(), "ivra", "walks sea", 5);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM right_nodes WHERE kind = 'personality'"), 12);
  EXPECT_EQ(count("SELECT COUNT(*) FROM right_nodes WHERE length(text) = 240"), 1);  // the long bullet is cut
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].text, "Loves long walks by the sea");
  EXPECT_EQ((*hits)[0].lane, "lexical");
  EXPECT_GT((*hits)[0].score, 0.0f);
  // Not again in this run, even with the nodes gone.
  exec("DELETE FROM right_nodes;");
  ASSERT_TRUE(right_search(data_.located(), "ivra", "walks", 5));
  EXPECT_EQ(count("SELECT COUNT(*) FROM right_nodes"), 0);
  // An empty query seeds nothing and opens nothing.
  EXPECT_TRUE(right_search(data_.located(), "otto", "   ", 5).value().empty());
  EXPECT_FALSE(fs::exists(data_.data() / "agents" / "otto" / "memory"));
}

// One node of another kind is enough to hold seeding back, so the count stays at 1 although the
// personality file has a usable bullet.
TEST_F(RightBrainTest, AnAgentWithNodesIsNotSeeded) {
  write_identity("ivra", "- Loves long walks by the sea\n");
  ASSERT_EQ(insert({{.kind = "emotion", .subject = "user", .text = "Felt proud after the concert"}}).value(), 1u);
  ASSERT_TRUE(right_search(data_.located(), "ivra", "proud", 5));
  EXPECT_EQ(count("SELECT COUNT(*) FROM right_nodes"), 1);
}

TEST_F(RightBrainTest, NodesSkipBlanksAndNearDuplicatesOfTheirKindAndLinkEntitiesOnce) {
  // The second node differs from the first by a "!" that tokenising drops, so it is a duplicate.
  // The third has the same text under another kind and is stored; the fourth is blank. That leaves
  // 2.
  auto n = insert({{.kind = "relationship", .subject = "Anna", .text = "Anna trusts Tom with the garden every summer",
                    .entity_names = {"Anna", " anna ", "Tom"}},
                   {.kind = "relationship", .subject = "Anna", .text = "Anna trusts Tom with the garden every summer!"},
                   {.kind = "emotion", .subject = "Anna", .text = "Anna trusts Tom with the garden every summer"},
                   {.kind = "emotion", .subject = "Anna", .text = "   "}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  // "Anna" and " anna " normalise to one name, so with Tom there are two entities, and the
  // repeated name adds no second link.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM right_node_entities"), 2);
  // Both stored nodes hold the word garden, so the limit of 1 decides the size of the result.
  auto hits = right_search(data_.located(), "ivra", "garden", 1);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);  // the cap
  EXPECT_EQ(format_right_hits(*hits).front().rfind("- (", 0), 0u);
}

TEST(RightBrainFormat, LinesNameTheKindAndTheEntities) {
  // The second hit has no entities, which must drop the whole ", about" part and not leave it
  // dangling.
  const std::vector<RightHit> hits{{.kind = "relationship", .text = "Anna trusts Tom with the garden", .entity_names = {"Anna", "Tom"}},
                                   {.kind = "emotion", .text = "Felt proud after the concert"}};
  EXPECT_EQ(format_right_hits(hits), (std::vector<std::string>{"- (relationship, about Anna, Tom) Anna trusts Tom with the garden",
                                                               "- (emotion) Felt proud after the concert"}));
}

}  // namespace
}  // namespace quillmere::memory

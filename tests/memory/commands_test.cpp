/*
 * Checks the memory commands, the purge of an agent's memory, the memory plugin's tools and the
 * memory text put into prompts. The tests write rows with plain SQL through the fixture's exec and
 * read them back through the function under test, so wrong output cannot be hidden by a matching
 * error in the writing code. The fixture's helpers work on the database of the agent "ivra"; other
 * names stand for agents that have no rows. Tests of the purge and the prompt text install the
 * memory hooks first. The warning is switched off because some initialisers here name only the
 * fields they need.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>

#include <gtest/gtest.h>

#include "agents/agent_deletion.h"
#include "codec/nlohmann_bridge.h"
#include "fixture.h"
#include "memory/commands.h"
#include "plugins/registry.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;
using nlohmann::json;
namespace fs = std::filesystem;

// Runs the same command on an empty memory, a filled one and one that cannot be opened. The
// model's fields are filled in even when the model is absent, so its dims can be read before it is
// there.
TEST_F(MemoryTest, StatusOfANewMemoryIsEmptyWithTheModelState) {
  auto s = memory_status_blocking("ivra");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["agentname"], "ivra");
  EXPECT_EQ((*s)["counts_by_kind"], json::array());
  EXPECT_EQ((*s)["total_entries"], 0);
  EXPECT_EQ((*s)["watermarked_sessions"], 0);
  EXPECT_EQ((*s)["model"]["state"], "absent");
  EXPECT_TRUE((*s)["model"]["progress"].is_null());
  EXPECT_EQ((*s)["model"]["dims"], 384);
  EXPECT_TRUE((*s)["last_ingestion_at"].is_null());

  // Two facts and one lesson give the pairs [fact, 2] and [lesson, 1] and a total of 3. The last
  // number of the watermark row, 77, is what last_ingestion_at must return.
  exec("INSERT INTO entries(kind, text, source_session, created_at) VALUES ('fact', 'a', 's', 1), ('lesson', 'b', 'l', 1),"
       "('fact', 'c', 's', 1); INSERT INTO entities(name) VALUES ('Anna');"
       "INSERT INTO watermarks VALUES ('s', 3, 77);");
  s = memory_status_blocking("ivra");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["counts_by_kind"], json::parse(R"([["fact", 2], ["lesson", 1]])"));
  EXPECT_EQ((*s)["total_entries"], 3);
  EXPECT_EQ((*s)["entities"], 1);
  EXPECT_EQ((*s)["last_ingestion_at"], 77);

  // A memory that cannot be opened (the vault is locked) reports zeros, not an error.
  vault_->lock();
  // Without this the connection opened above would still be there; closing it makes the next
  // status open the database again, now with the vault locked.
  close_memory_databases();
  s = memory_status_blocking("ivra");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["total_entries"], 0);
  // This field alone tells a memory that cannot be opened from one that is really empty, since
  // both report zero entries.
  EXPECT_FALSE((*s)["store_error"].is_null());
}

// The session must be named in the error, so the caller can see which id was wrong.
TEST_F(MemoryTest, IngestCommandNamesAnUnknownSession) {
  auto r = memory_ingest_session("nope", "close");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Session not found: nope");
}

TEST_F(MemoryTest, PurgeClosesTheDatabaseBeforeTheFolderGoes) {
  // The purge is called through the agents namespace, so the memory side takes part only once its
  // hooks are installed.
  install_memory_hooks();
  exec("INSERT INTO entries(kind, text, source_session, created_at) VALUES ('fact', 'kept before', 's', 1);");
  agents::purge_agent_memory_sync(data_.located(), "ivra");
  EXPECT_FALSE(fs::exists(memory_dir(data_.located(), "ivra")));
  // A memory made after the purge is a new, empty one, not the old connection's removed file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  // The count just above opened the database again, which made the folder and the file anew.
  EXPECT_TRUE(fs::exists(memory_dir(data_.located(), "ivra") / "memory.db"));
  agents::purge_agent_memory_sync(data_.located(), "never-had-one");  // nothing there: nothing happens
}

// Calls the tools the way a plugin host does, through the registry and with a ToolCall. The agent
// comes from the call and not from the parameters, and it decides whose memory is read.
TEST_F(MemoryTest, TheMemoryPluginSearchesAndReadsForTheCallingAgent) {
  plugins::PluginRegistry registry;
  memory::register_plugins(registry);
  auto plugin = registry.find("memory");
  ASSERT_TRUE(plugin && plugin->execute);
  // The id is set by hand so that memory_read can ask for entry 7 without relying on the
  // numbering.
  exec("INSERT INTO entries(id, kind, text, source_session, created_at) VALUES (7, 'fact', 'Anna waters the garden', 's', 1);");
  auto run = [&](std::string tool, json params, std::optional<std::string> agent) {
    plugins::ToolCall call{.id = "c", .plugin_id = "memory", .tool_name = std::move(tool),
                           .parameters = codec::from_json(params), .agent_id = std::move(agent)};
    return plugin->execute(plugins::ToolRequest{.call = call});
  };
  auto found = run("memory_search", {{"query", "garden"}}, "ivra");
  ASSERT_TRUE(found.second) << found.second.error();
  const json hits = codec::to_plain_json(*found.second);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["entry_id"], 7);
  EXPECT_EQ(hits[0]["lane"], "lexical");
  auto read = run("memory_read", {{"entry_id", 7}}, "ivra");
  ASSERT_TRUE(read.second) << read.second.error();
  EXPECT_EQ(codec::to_plain_json(*read.second)["text"], "Anna waters the garden");
  // Another agent's memory is not this one's.
  auto other = run("memory_search", {{"query", "garden"}}, "otto");
  // An agent with no matching memory gets a successful, empty list and not an error, so a caller
  // must not take success to mean that something was found.
  ASSERT_TRUE(other.second);
  EXPECT_TRUE(codec::to_plain_json(*other.second).empty());
  // The id is given as text here: "7" is refused and not converted to the number 7.
  EXPECT_FALSE(run("memory_read", {{"entry_id", "7"}}, "ivra").second);
  EXPECT_FALSE(run("memory_search", {{"query", "garden"}}, std::nullopt).second);
}

}  // namespace
}  // namespace quillmere::memory

#include "prompt_contributors/warm_memory.h"

namespace quillmere::memory {
namespace {

TEST_F(MemoryTest, ThePromptsWarmMemoryAndRecallReadThisMemory) {
  install_memory_hooks();
  // The confidences 1.0, 0.9, 0.8 and 0.5 lie on both sides of the cut-off for the warm memory.
  // Only one row has an effective date, which shows up in its line.
  exec("INSERT INTO entries(kind, text, source_session, created_at, confidence, effective_date) VALUES "
       "('lesson', 'The user prefers short answers', 'lessons', 100, 1.0, NULL),"
       "('fact', 'Anna grows tomatoes in the garden', 's', 200, 0.9, '2024-05-01'),"
       "('fact', 'The user lives in Lyon', 's', 300, 0.8, NULL),"
       "('fact', 'A guess that is not confident', 's', 400, 0.5, NULL);");
  const std::string warm = prompt_contributors::warm_memory_context(data_.located(), "ivra");
  EXPECT_NE(warm.find("## Warm memory"), std::string::npos) << warm;
  EXPECT_NE(warm.find("- (2024-05-01) Anna grows tomatoes in the garden"), std::string::npos) << warm;
  // The row with 0.5 is left out while the one with 0.9 is shown, so the cut-off lies between
  // them.
  EXPECT_EQ(warm.find("not confident"), std::string::npos) << warm;
  // The row about Anna holds "grows", "in", "the" and "garden" but not "What", and one missing
  // word is enough to drop it. The result is then fully empty, without even a heading.
  const std::string light = prompt_contributors::warm_memory_context_light(data_.located(), "ivra", "What grows in the garden?");
  EXPECT_EQ(light, "");  // every word must match: none holds "What grows in the"
  // Both words occur in the row about Anna, though not side by side, so a match needs all the
  // words but not the exact phrase.
  const std::string hit = prompt_contributors::warm_memory_context_light(data_.located(), "ivra", "tomatoes garden");
  EXPECT_NE(hit.find("(2024-05-01) Anna grows tomatoes in the garden"), std::string::npos) << hit;
}

}  // namespace
}  // namespace quillmere::memory

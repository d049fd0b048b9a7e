// Opening an agent's memory: one sealed database per agent (`memory.db` in the agent's memory
// folder), on the database layer's own sequence. The memory holds what the user said in every
// chat, so it is sealed under the vault like the chats themselves: it opens only while the vault
// is unlocked and moves to the new key on a password change, also when it is not open (every
// agent's file is registered with the layer's re-seal).
//
// with_memory_store runs work on the agent's sequence and waits for it: callers are blocking
// workers (commands, ingestion, tool calls), never the GTK main thread. The agent id must be a
// valid agent reference (segments of 1 to 32 letters, digits, '-' or '_'), so no id climbs out of
// the agents folder; any other id is refused before a folder is touched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "database/database.h"
#include "layout/data_folders.h"
#include "memory/store.h"
#include "memory/vector_index.h"

namespace quillmere::memory {

// The key derivation's name of every memory database.
inline constexpr std::string_view kMemoryDatabaseName = "memory";

// Refuses an id that is not an agent reference: "Invalid agent id for memory: '{id}'."
Status check_agent_id(std::string_view agent_id);

// The agent's folder for its memory: the id check above, then the agents module's containment
// check. Made once, it opens the agent's database as often as needed without a new walk.
Result<layout::AgentFolder> memory_agent_folder(const layout::DataDir& data_dir, std::string_view agent_id);
// The same for a caller that still holds the data directory as a bare path.
Result<layout::AgentFolder> memory_agent_folder(const std::filesystem::path& data_dir, std::string_view agent_id);

// The agent's database, made on first use and kept for the process.
Result<std::shared_ptr<database::Database>> memory_database(const layout::AgentFolder& agent);
Result<std::shared_ptr<database::Database>> memory_database(const layout::DataDir& data_dir,
                                                            std::string_view agent_id);

// Runs work(MemoryStore&) on the agent's database and gives its result (the work returns a
// Result or Status).
template <class F>
auto with_memory_store(const layout::AgentFolder& agent, F&& work) -> std::invoke_result_t<F&, MemoryStore&> {
  using R = std::invoke_result_t<F&, MemoryStore&>;
  auto db = memory_database(agent);
  if (!db) return R(std::unexpected(db.error()));
  return (*db)
      ->run([work = std::forward<F>(work)](database::Connection& conn) mutable -> R {
        MemoryStore store(conn);
        return work(store);
      })
      .get();
}
template <class F>
auto with_memory_store(const layout::DataDir& data_dir, std::string_view agent_id, F&& work)
    -> std::invoke_result_t<F&, MemoryStore&> {
  using R = std::invoke_result_t<F&, MemoryStore&>;
  auto agent = memory_agent_folder(data_dir, agent_id);
  if (!agent) return R(std::unexpected(agent.error()));
  return with_memory_store(*agent, std::forward<F>(work));
}

// The in-memory index of the agent's vectors, kept with its database (use it inside work on that
// database only).
std::shared_ptr<VectorIndex> vector_index(const layout::DataDir& data_dir, std::string_view agent_id);
std::shared_ptr<VectorIndex> vector_index(const layout::AgentFolder& agent);

// Closes and forgets the agent's database (the work handed in before still runs), so its folder
// can be removed.
void forget_memory_database(const layout::DataDir& data_dir, std::string_view agent_id);
// Drops every memory database; the exit sequence.
void close_memory_databases();
// Names every agent's memory file to the re-seal of a password change.
void register_memory_files();

}  // namespace quillmere::memory

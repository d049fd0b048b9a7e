/*
 * Keeps one process-wide table from the normalized path of an agent's memory file to its database
 * and its vector index, and hands out shared pointers to both. The table is touched only under one
 * mutex, so callers asking for the same agent get the same objects. A database enters on first
 * request and leaves by being moved out under the lock and released after it. A finder for the
 * memory files on disk is registered separately and does not use the table.
 */
#include "memory/memory_database.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "agents/agent_folders.h"
#include "database/sealed_databases.h"
#include "utils/data_dir.h"

namespace quillmere::memory {

namespace fs = std::filesystem;

namespace {

// The index exists as soon as the entry does, while db stays null until memory_database asks for
// it.
struct AgentMemory {
  std::shared_ptr<database::Database> db;
  std::shared_ptr<VectorIndex> index = std::make_shared<VectorIndex>();
};

std::mutex g_mutex;
// Allocated and not deleted, so no database destructor runs during static destruction;
// close_memory_databases has to empty the map before the program ends.
std::map<fs::path, AgentMemory>& databases() {
  static auto* map = new std::map<fs::path, AgentMemory>();
  return *map;
}

fs::path database_path(const layout::DataDir& data_dir, std::string_view agent_id) {
  // The path is the table's key, so it is normalized: "a/./b" and "a/b" must not give two
  // databases over one file.
  return (memory_dir(data_dir, agent_id) / "memory.db").lexically_normal();
}

}  // namespace

Status check_agent_id(std::string_view agent_id) {
  auto valid = agents::validate_agent_reference(agent_id);
  // The comparison also refuses an id that the validator accepts but gives back in a different
  // form, so one agent cannot be reached under two spellings.
  if (!valid || *valid != agent_id) return fail(fmt::format("Invalid agent id for memory: '{}'.", agent_id));
  return {};
}

Result<layout::AgentFolder> memory_agent_folder(const layout::DataDir& data_dir, std::string_view agent_id) {
  if (auto st = check_agent_id(agent_id); !st) return fail(st.error());
  return agents::agent_folder(layout::DataDir::adopt(data_dir), agent_id);
}

Result<layout::AgentFolder> memory_agent_folder(const fs::path& data_dir, std::string_view agent_id) {
  return memory_agent_folder(layout::DataDir::adopt(data_dir), agent_id);
}

Result<std::shared_ptr<database::Database>> memory_database(const layout::DataDir& data_dir, std::string_view agent_id) {
  auto agent = memory_agent_folder(data_dir, agent_id);
  if (!agent) return fail(agent.error());
  return memory_database(*agent);
}

Result<std::shared_ptr<database::Database>> memory_database(const layout::AgentFolder& agent) {
  const fs::path path = database_path(agent.data(), agent.agent());
  std::lock_guard lock(g_mutex);
  // An entry that vector_index made earlier is reused here, and its index stays with the new
  // database.
  auto& slot = databases()[path].db;
  if (!slot) {
    slot = std::make_shared<database::Database>(database::DatabaseOptions{.name = std::string(kMemoryDatabaseName),
                                                                          .path = path,
                                                                          .sealing = database::Sealing::kSealed,
                                                                          .migrations = memory_migrations()});
  }
  return slot;
}

std::shared_ptr<VectorIndex> vector_index(const layout::DataDir& data_dir, std::string_view agent_id) {
  std::lock_guard lock(g_mutex);
  return databases()[database_path(data_dir, agent_id)].index;
}

std::shared_ptr<VectorIndex> vector_index(const layout::AgentFolder& agent) {
  return vector_index(agent.data(), agent.agent());
}

void forget_memory_database(const layout::DataDir& data_dir, std::string_view agent_id) {
  AgentMemory taken;
  {
    std::lock_guard lock(g_mutex);
    auto it = databases().find(database_path(data_dir, agent_id));
    if (it == databases().end()) return;
    // Moved out under the lock but destroyed after it: waiting for queued work with g_mutex held
    // would deadlock if that work asked for vector_index.
    taken = std::move(it->second);
    databases().erase(it);
  }
  taken.db.reset();  // the destructor runs the queued work, then closes the file
}

void close_memory_databases() {
  std::map<fs::path, AgentMemory> taken;
  {
    std::lock_guard lock(g_mutex);
    taken.swap(databases());
  }
  taken.clear();
}

void register_memory_files() {
  database::register_sealed_database_files(std::string(kMemoryDatabaseName), [](const fs::path& data_dir) {
    std::vector<fs::path> files;
    const fs::path root = utils::agents_root_path(data_dir);
    std::error_code ec;
    // A missing agents folder sets ec, so the loop does not start and the list is empty.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      // Both names must match, at whatever depth: "x/memory/memory.db" is taken, "x/memory.db" is
      // not. is_regular_file follows links, hence the separate symlink test.
      if (p.filename() == "memory.db" && p.parent_path().filename() == "memory" && it->is_regular_file(ec) &&
          !it->is_symlink(ec)) {
        files.push_back(p);
      }
    }
    return files;
  });
}

}  // namespace quillmere::memory

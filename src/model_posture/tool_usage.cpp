/*
 * Tallies tool names over an agent's newest session folders. scan_tool_usage gathers the folders
 * with their modification times, sorts and cuts the list, then loads the action log of each one
 * left and hands its appended steps to count_step, which adds to one shared map. Filesystem errors
 * met while listing shrink the result instead of failing the call.
 */
#include "model_posture/tool_usage.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "chat_store/action_log.h"
#include "agents/agent_folders.h"
#include "layout/data_folders.h"

namespace quillmere::model_posture {

namespace fs = std::filesystem;

namespace {

void count_step(const codec::Value& step, ToolUsage& usage) {
  const codec::Value* type = step.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "tool_calls") return;
  const codec::Value* calls = step.find("calls");
  if (calls == nullptr || !calls->is_array()) return;
  // Repeats within a step count separately: calls to read, read and write add 2 to read and 1 to
  // write. A new name starts from 0 through operator[].
  for (const codec::Value& call : calls->as_array()) {
    const codec::Value* name = call.find("name");
    if (name != nullptr && name->is_string()) ++usage[name->as_string()];
  }
}

}  // namespace

ToolUsage scan_tool_usage(const layout::DataDir& data_dir, std::string_view agent_id) {
  ToolUsage usage;
  // An id that is no agent reference (a ".." step, say) names no agent folder.
  if (!agents::validate_agent_reference(agent_id)) return usage;
  const fs::path chats = agents::agent_dir_path(data_dir, agent_id) / "Chats";
  std::error_code ec;
  fs::directory_iterator it(chats, ec);
  if (ec) return usage;
  std::vector<std::pair<fs::file_time_type, fs::path>> sessions;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway still counts the sessions gathered so far.
    if (ec) break;
    std::error_code entry_ec;
    // The separate error code lets one unreadable entry be skipped without ending the listing.
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    const auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    sessions.emplace_back(modified, it->path());
  }
  // Newest first; equal times by path so the choice of the 15 does not depend on listing order.
  std::sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // Guarded because resize would pad a shorter list with empty paths.
  if (sessions.size() > kToolUsageSessions) sessions.resize(kToolUsageSessions);
  for (const auto& [modified, folder] : sessions) {
    for (const auto& event : chat_store::load_action_log(folder)) {
      if (const auto* step = std::get_if<chat_store::StepAppended>(&event)) count_step(step->step, usage);
    }
  }
  return usage;
}

}  // namespace quillmere::model_posture

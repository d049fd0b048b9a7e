/*
 * Stores each agent's assigned models and default model as two JSON files in the agent's
 * PERMISSIONS folder. A missing file loads as an empty list or as no default, while one that does
 * not decode is an error. The save functions take no lock, so a caller that loads, changes and
 * saves must hold the one from agent_assignment_lock_path throughout. That path is the list file's
 * own, yet the lock stands for both files; unassign_agent_model_clearing_default takes it itself.
 */
#include "providers/assignments.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "codec/codec.h"
#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "providers/json_files.h"

namespace quillmere::providers {

namespace {

// Adds the id one segment at a time: "team/bot" gives agents/team/bot/PERMISSIONS. Appending the
// whole id at once would let one with a leading slash replace the data folder, since joining an
// absolute path discards what came before.
fs::path permissions_dir(const layout::DataDir& data, std::string_view agent) {
  fs::path p = data / "agents";
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = agent.find('/', start);
    p /= std::string(agent.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return p / "PERMISSIONS";
}

// `updated_at` as an unsigned decimal: digits with one optional leading '+', within 64 bits.
std::uint64_t recency(const std::string& text) {
  std::string_view s = text;
  if (s.starts_with('+')) s.remove_prefix(1);
  // One '+' is already gone, so "+17" reads as 17 but "++17" gives 0.
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used up: "12x" stops early and gives 0, as does a number too large for
  // 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// The first text ignores the folder it is given and names the file, matching the create failure in
// save_agent_default_model.
const WriteTexts kDefaultWriteTexts{
    [](const fs::path&, const fs::path& file, std::string_view e) {
      return fmt::format("Failed to create {}: {}", file.string(), e);
    },
    [](const fs::path& file, std::string_view e) { return fmt::format("Failed to write {}: {}", file.string(), e); },
};

}  // namespace

fs::path agent_model_assignment_path(const layout::DataDir& data, std::string_view agent) {
  return permissions_dir(data, agent) / "model_assignment.json";
}
fs::path agent_default_model_path(const layout::DataDir& data, std::string_view agent) {
  return permissions_dir(data, agent) / "default_model.json";
}
fs::path agent_assignment_lock_path(const layout::DataDir& data, std::string_view agent) {
  return agent_model_assignment_path(data, agent);
}

Result<AssignmentList> load_agent_model_assignments(const layout::DataDir& data, std::string_view agent) {
  const fs::path path = agent_model_assignment_path(data, agent);
  auto text = read_text_if_exists(path);
  if (!text) return fail(text.error());
  if (!*text) return AssignmentList{};
  // The array form is tried first, then the single record. When both fail, the error reported is
  // that of the single record, even if the file holds a damaged array.
  if (auto list = codec::decode_text<AssignmentList>(**text)) return std::move(*list);
  auto one = codec::decode_text<AgentModelAssignment>(**text);
  if (!one) return fail(fmt::format("Invalid model assignment at {}: {}", path.string(), one.error()));
  return AssignmentList{std::move(*one)};
}

Result<std::optional<AgentModelAssignment>> load_agent_model_assignment(const layout::DataDir& data, std::string_view agent) {
  auto list = load_agent_model_assignments(data, agent);
  if (!list) return fail(list.error());
  if (list->empty()) return std::optional<AgentModelAssignment>{};
  // A default that is missing, unreadable or no longer in the list is passed over without an
  // error, and recency decides.
  if (auto def = load_agent_default_model(data, agent); def && *def) {
    for (const auto& a : *list)
      if (a.provider_id == (*def)->provider_id && a.model == (*def)->model) return std::optional(a);
  }
  const AgentModelAssignment* newest = &list->front();
  std::uint64_t best = recency(newest->updated_at);
  for (const auto& a : *list) {
    const std::uint64_t r = recency(a.updated_at);
    // With >= a later equal entry replaces an earlier one: for "5", "9", "9" the third is chosen.
    // If no timestamp is readable, all count 0 and the last entry wins.
    if (r >= best) {
      best = r;
      newest = &a;
    }
  }
  return std::optional(*newest);
}

Status save_agent_model_assignments(const layout::DataDir& data, std::string_view agent, const AssignmentList& list) {
  return write_text_file(agent_model_assignment_path(data, agent), codec::write_pretty(list), kStandardWriteTexts);
}

Result<std::optional<DefaultModelRef>> load_agent_default_model(const layout::DataDir& data, std::string_view agent) {
  const fs::path path = agent_default_model_path(data, agent);
  auto text = read_text_if_exists(path);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<DefaultModelRef>{};
  auto def = codec::decode_text<DefaultModelRef>(**text);
  if (!def) return fail(fmt::format("Invalid default_model at {}: {}", path.string(), def.error()));
  return std::optional(std::move(*def));
}

Status save_agent_default_model(const layout::DataDir& data, std::string_view agent,
                                const std::optional<DefaultModelRef>& def) {
  const fs::path path = agent_default_model_path(data, agent);
  if (def) return write_text_file(path, codec::write_pretty(*def), kDefaultWriteTexts);
  std::error_code ec;
  ec = fsio::create_private_dirs(path.parent_path());
  if (ec) return fail(fmt::format("Failed to create {}: {}", path.string(), ec.message()));
  // The status is that of the path itself, not of a link's target, so a dangling link still counts
  // as present and is removed.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  if (auto st = fsio::remove_file(path); !st) return fail(fmt::format("Failed to remove {}: {}", path.string(), st.error()));
  return {};
}

Result<std::pair<AssignmentList, bool>> unassign_agent_model_clearing_default(const layout::DataDir& data,
                                                                             std::string_view agent,
                                                                             std::string_view provider_id,
                                                                             std::string_view model) {
  layout::RecordUpdateLock lock(layout::RecordFile{.path = agent_assignment_lock_path(data, agent)});
  // An unreadable list counts as empty; nothing is then erased, and the return below leaves the
  // file as it was.
  AssignmentList list = load_agent_model_assignments(data, agent).value_or(AssignmentList{});
  const std::size_t before = list.size();
  std::erase_if(list, [&](const AgentModelAssignment& a) { return a.provider_id == provider_id && a.model == model; });
  if (list.size() == before) return std::pair{std::move(list), false};
  // The list is saved before the default is touched. If a later step fails, the default may name a
  // pair that is gone, which load_agent_model_assignment passes over.
  if (auto st = save_agent_model_assignments(data, agent, list); !st) return fail(st.error());
  auto def = load_agent_default_model(data, agent);
  if (!def || !*def) return std::pair{std::move(list), false};
  if ((*def)->provider_id == provider_id && (*def)->model == model) {
    if (auto st = save_agent_default_model(data, agent, std::nullopt); !st) return fail(st.error());
    return std::pair{std::move(list), true};
  }
  return std::pair{std::move(list), false};
}

}  // namespace quillmere::providers

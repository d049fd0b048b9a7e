#include "agents/agent_folders.h"

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/agent_folders.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/text.h"

namespace quillmere::agents {
namespace {

constexpr std::array<std::string_view, 11> kNonAgentNames = {
    "_base", "_template", "templates", "system", "IDENTITY", "References",
    "PERMISSIONS", "Files", ".meta", ".scratch", "Chats",
};

}  // namespace

Result<AgentTarget> require_agent_target(std::string_view reference, std::string_view missing_text) {
  auto folder = require_agent_folder(reference, missing_text);
  if (!folder) return fail(folder.error());
  return AgentTarget{folder->data(), folder->agent()};
}

Result<layout::AgentFolder> require_agent_folder(std::string_view reference, std::string_view missing_text) {
  auto data = layout::DataDir::locate(missing_text);
  if (!data) return fail(data.error());
  auto ref = validate_agent_reference(reference);
  if (!ref) return fail(ref.error());
  return agent_folder(*data, *ref);
}

Result<layout::AgentFolder> agent_folder(const layout::DataDir& data, std::string_view agentname) {
  // Steps that do not exist yet are fine: they are created as real folders.
  auto folder = layout::AgentFolder::of(data, agentname);
  if (folder) return std::move(*folder);
  const layout::Refusal& refused = folder.error();
  switch (refused.kind) {
    case layout::Refusal::Kind::kNotAFolder:
      return fail(fmt::format("Invalid agent reference: '{}' leads through a file ({}).", agentname,
                              refused.at.string()));
    case layout::Refusal::Kind::kLink:
    case layout::Refusal::Kind::kOutside:
      break;
  }
  return fail(
      fmt::format("Invalid agent reference: '{}' leads through a link ({}).", agentname, refused.at.string()));
}

Status check_agent_path_contained(const layout::DataDir& data, std::string_view agentname) {
  if (auto folder = agent_folder(data, agentname); !folder) return fail(folder.error());
  return {};
}

Result<std::string> validate_agent_reference(std::string_view reference) {
  const std::string_view trimmed = utils::trim_whitespace(reference);
  if (!utils::is_valid_agent_reference(trimmed)) {
    return fail(
        "Invalid agent reference: expected one or more '/'-separated names of 1 to 32 lower-case "
        "letters, digits or '-' (no \"--\", no leading or trailing '-'), for example team/agent-x");
  }
  return std::string(trimmed);
}

fs::path agent_dir_path(const layout::DataDir& data, std::string_view agentname) {
  fs::path out = utils::agents_root_path(data);
  std::size_t start = 0;
  while (start <= agentname.size()) {
    const std::size_t slash = agentname.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? agentname.size() : slash;
    if (end > start) out /= std::string(agentname.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

fs::path agent_meta_dir(const fs::path& agent_dir) { return agent_dir / ".meta"; }

bool is_non_agent_entry_name(std::string_view name) {
  for (std::string_view n : kNonAgentNames) {
    if (n == name) return true;
  }
  return false;
}

std::vector<std::string> all_agent_names(const layout::DataDir& data) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(utils::agents_root_path(data), ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const fs::file_status st = it->symlink_status(tec);
    if (tec || !fs::is_directory(st)) continue;
    const std::string name = it->path().filename().string();
    if (is_non_agent_entry_name(name)) continue;
    if (!fs::exists(it->path() / "config.json", tec)) continue;
    names.push_back(name);
  }
  return names;
}

Status ensure_agent_canonical(const fs::path& agent_dir) {
  auto make = [&](std::string_view rel, bool log) -> Status {
    const fs::path p = agent_dir / fs::path(std::string(rel));
    std::error_code ec;
    if (fs::is_directory(p, ec)) return {};
    ec = fsio::create_private_dirs(p);
    if (ec) return fail("Failed to create " + p.string() + ": " + ec.message());
    if (log) spdlog::info("[canon] Created agent folder: {}", p.string());
    return {};
  };
  for (std::string_view rel : layout::kAgentTopFolders) {
    if (auto st = make(rel, true); !st) return st;
  }
  for (std::string_view rel : layout::kAgentDeepFolders) {
    if (auto st = make(rel, false); !st) return st;
  }
  return {};
}

}  // namespace quillmere::agents

#include "agents/agent_config.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "layout/data_folders.h"
#include "codec/codec.h"
#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

AgentConfig load_agent_config(const layout::DataDir& data, std::string_view agentname) {
  return layout::load_record_or(layout::RecordFile{.path = utils::agent_config_path(data, agentname)}, AgentConfig{});
}

Result<AgentConfig> get_agent_config(const AgentReferenceInput& input) {
  return run_guarded([&]() -> Result<AgentConfig> {
    auto agent = require_agent_folder(input.agentname, kDataDirMissingLong);
    if (!agent) return fail(agent.error());
    const fs::path path = agent->path() / "config.json";
    auto loaded = layout::load_record<AgentConfig>({.path = path});
    if (!loaded) {
      // The file module words a failed read "Failed to read {path}: {e}" already.
      if (loaded.error().kind == layout::RecordReadError::Kind::kInvalid) {
        return fail("Invalid agent config.json format: " + loaded.error().text);
      }
      return fail(loaded.error().text);
    }
    if (!*loaded) return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(ENOENT)));
    return std::move(**loaded);
  });
}

Result<AgentConfig> save_agent_config(const AgentReferenceInput& input, const AgentConfig& config) {
  return run_guarded([&]() -> Result<AgentConfig> {
    auto agent = require_agent_folder(input.agentname, kDataDirMissingLong);
    if (!agent) return fail(agent.error());
    if (utils::trim_whitespace(config.display_name).empty()) return fail("display_name cannot be empty.");
    AgentConfig out = config;
    out.agentname = agent->agent();
    auto now = utils::now_unix_timestamp_string();
    if (!now) return fail(now.error());
    out.updated_at = *now;
    out.updated_by = "desktop-ui";
    const fs::path path = agent->path() / "config.json";
    // A reference without a folder yet becomes a whole agent folder, with the layout every agent
    // has; an existing folder is left as it is. Failures here are reported by the write below.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path.parent_path(), ec))) (void)ensure_agent_canonical(path.parent_path());
    (void)fsio::create_parent_dirs(path);
    if (auto st = layout::save_record(layout::RecordFile{.path = path}, out); !st) {
      return fail("Failed to write " + path.string() + ": " + st.error());
    }
    return out;
  });
}

}  // namespace quillmere::agents

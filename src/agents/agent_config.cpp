#include "agents/agent_config.h"

#include <system_error>

#include "agents/agent_folders.h"
#include "codec/codec.h"
#include "fsio/file_io.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

Result<std::string> read_text(const fs::path& path) {
  auto bytes = fsio::read_file(path);
  if (!bytes) {
    // fsio words it "Failed to read {path}: {e}" already.
    return fail(bytes.error());
  }
  return bytes;
}

}  // namespace

AgentConfig load_agent_config(const fs::path& data, std::string_view agentname) {
  const fs::path path = utils::agent_config_path(data, agentname);
  std::error_code ec;
  if (!fs::exists(path, ec)) return AgentConfig{};
  auto text = fsio::read_file(path);
  if (!text) return AgentConfig{};
  auto cfg = codec::decode_text<AgentConfig>(*text);
  return cfg ? std::move(*cfg) : AgentConfig{};
}

Result<AgentConfig> get_agent_config(const AgentReferenceInput& input) {
  return run_guarded([&]() -> Result<AgentConfig> {
    auto data = require_data_dir(kDataDirMissingLong);
    if (!data) return fail(data.error());
    auto ref = validate_agent_reference(input.agentname);
    if (!ref) return fail(ref.error());
    const fs::path path = utils::agent_config_path(*data, *ref);
    auto text = read_text(path);
    if (!text) return fail(text.error());
    auto cfg = codec::decode_text<AgentConfig>(*text);
    if (!cfg) return fail("Invalid agent config.json format: " + cfg.error());
    return cfg;
  });
}

Result<AgentConfig> save_agent_config(const AgentReferenceInput& input, const AgentConfig& config) {
  return run_guarded([&]() -> Result<AgentConfig> {
    auto data = require_data_dir(kDataDirMissingLong);
    if (!data) return fail(data.error());
    auto ref = validate_agent_reference(input.agentname);
    if (!ref) return fail(ref.error());
    if (utils::trim_whitespace(config.display_name).empty()) return fail("display_name cannot be empty.");
    AgentConfig out = config;
    out.agentname = *ref;
    auto now = utils::now_unix_timestamp_string();
    if (!now) return fail(now.error());
    out.updated_at = *now;
    out.updated_by = "desktop-ui";
    const fs::path path = utils::agent_config_path(*data, *ref);
    (void)fsio::create_parent_dirs(path);  // the write below reports a folder it could not make
    const std::string text = codec::write_pretty(out);
    if (auto st = fsio::atomic_replace(path, text); !st) {
      return fail("Failed to write " + path.string() + ": " + st.error());
    }
    return out;
  });
}

}  // namespace quillmere::agents

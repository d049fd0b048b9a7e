#include "agents/agent_listing.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agents/agent_folders.h"
#include "agents/plugin_bindings.h"
#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "layout/fs_helpers.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuiltinModels[] = {"GPT-5.3-Codex Medium", "GPT-5.3-Codex Fast", "IVRA-Reasoning Base"};

void count_members_of(const fs::path& entity, std::map<std::string, std::uint32_t>& counts) {
  const auto doc = layout::read_json_file(entity / "metadata.json");
  if (!doc || !doc->is_object()) return;
  const auto it = doc->find("agent_members");
  if (it == doc->end() || !it->is_array()) return;
  for (const auto& m : *it) {
    if (m.is_string()) ++counts[m.get<std::string>()];
  }
}

void count_children_of(const fs::path& folder, std::map<std::string, std::uint32_t>& counts) {
  for (const fs::path& entity : layout::list_subfolders(folder)) count_members_of(entity, counts);
}

std::optional<std::string> string_of(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<nlohmann::json> read_plain_json(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Rewrites a JSON document (keys in ascending byte order, two-space indent); failures ignored.
void write_plain_json(const fs::path& path, const nlohmann::json& doc) {
  try {
    (void)fsio::atomic_replace(path, doc.dump(2));
  } catch (const std::exception&) {
    // A text that cannot be rendered (invalid UTF-8) leaves the file as it was.
  }
}

void personalise_config(const fs::path& dest, const std::string& name, const CreateAgentInput& input) {
  const fs::path path = dest / "config.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto doc = read_plain_json(path);
  if (!doc || !doc->is_object()) return;
  (*doc)["agentname"] = name;
  auto set_trimmed = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    const std::string_view t = utils::trim_whitespace(*value);
    if (!t.empty()) (*doc)[key] = std::string(t);
  };
  set_trimmed("display_name", input.display_name);
  set_trimmed("gender", input.gender);
  (*doc)["no_ai_consciousness"] = true;
  (*doc)["status"] = "active";
  auto now = utils::now_unix_timestamp_string();
  (*doc)["updated_at"] = now ? *now : std::string();
  (*doc)["updated_by"] = "desktop-ui";
  write_plain_json(path, *doc);
}

void personalise_assets_index(const fs::path& dest, const std::string& name) {
  const fs::path meta = agent_meta_dir(dest);
  std::error_code ec;
  ec = fsio::create_private_dirs(meta);
  const fs::path path = meta / "assets_index.json";
  if (!fs::exists(path, ec)) return;
  auto doc = read_plain_json(path);
  if (!doc) return;
  if (doc->is_object()) (*doc)["owner_id"] = name;
  write_plain_json(path, *doc);
}

}  // namespace

std::map<std::string, std::uint32_t> compute_workspace_agent_counts(const layout::DataDir& data) {
  std::map<std::string, std::uint32_t> counts;
  const fs::path w = data / "workspaces";
  std::error_code ec;
  if (!fs::exists(w, ec)) return counts;
  count_children_of(w / "home", counts);
  count_children_of(w / "worlds", counts);
  for (const fs::path& org : layout::list_subfolders(w / "organizations")) {
    count_members_of(org, counts);
    count_children_of(org / "sub_organizations", counts);
  }
  return counts;
}

Result<std::vector<AgentCardSummary>> list_agents() {
  return run_guarded([]() -> Result<std::vector<AgentCardSummary>> {
    auto data = layout::DataDir::locate(kDataDirMissingLong);
    if (!data) return fail(data.error());
    const fs::path root = utils::agents_root_path(*data);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return fail("Failed to read " + root.string() + ": " + ec.message());
    const auto counts = compute_workspace_agent_counts(*data);
    std::vector<AgentCardSummary> cards;
    for (const fs::directory_iterator end; it != end;) {
      std::error_code tec;
      const fs::file_status st = it->symlink_status(tec);
      if (tec) return fail("Failed to inspect directory entry: " + tec.message());
      const std::string name = utils::utf8_lossy(it->path().filename().native());
      if (fs::is_directory(st) && !is_non_agent_entry_name(name) && fs::exists(it->path() / "config.json", tec)) {
        const auto doc = read_plain_json(it->path() / "config.json").value_or(nlohmann::json());
        AgentCardSummary card;
        card.agentname = name;
        card.username = string_of(doc, "username");
        card.display_name = string_of(doc, "display_name");
        card.agent_kind = string_of(doc, "agent_kind");
        card.custom_label = string_of(doc, "custom_label");
        card.profile_description = string_of(doc, "profile_description");
        card.agent_home_path = it->path().string();
        if (const auto c = counts.find(name); c != counts.end()) card.workspace_count = c->second;
        if (doc.is_object()) {
          if (const auto s = doc.find("show_in_hub_menu"); s != doc.end() && s->is_boolean()) {
            card.show_in_hub_menu = s->get<bool>();
          }
        }
        cards.push_back(std::move(card));
      }
      it.increment(ec);
      if (ec) return fail("Failed to read directory entry: " + ec.message());
    }
    std::stable_sort(cards.begin(), cards.end(),
                     [](const AgentCardSummary& a, const AgentCardSummary& b) { return a.agentname < b.agentname; });
    return cards;
  });
}

Result<CreatedAgentSummary> create_agent(const CreateAgentInput& input) {
  return run_guarded([&]() -> Result<CreatedAgentSummary> {
    auto data = layout::DataDir::locate(kDataDirMissingLong);
    if (!data) return fail(data.error());
    const std::string name(utils::trim_whitespace(input.agentname));
    if (!utils::is_valid_agentname(name)) {
      return fail("Invalid agent name '" + name +
                  "': use 1 to 32 lower-case letters, digits or '-', without \"--\" and without a leading or "
                  "trailing '-'.");
    }
    // The agents root keeps folders of these names for itself: an agent under one would never be
    // listed, and "templates" is swept away at the next start with everything in it.
    if (is_non_agent_entry_name(name)) {
      return fail("Invalid agent name '" + name + "': the name is reserved.");
    }
    if (auto st = check_agent_path_contained(*data, name); !st) return fail(st.error());
    const fs::path root = utils::agents_root_path(*data);
    const fs::path base = root / "_base";
    std::error_code ec;
    if (!fs::exists(base, ec)) return fail("Base structure not found: " + base.string());
    const fs::path dest = root / name;
    if (fs::exists(fs::symlink_status(dest, ec))) {
      return fail(i18n::translate_message("errors.workspace.agent_exists", {{"agent", name}}));
    }
    if (auto st = layout::copy_dir_recursive(base, dest); !st) return fail(st.error());
    if (auto st = ensure_agent_canonical(dest); !st) {
      spdlog::warn("create_agent: ensure_agent_canonical failed: {}", st.error());
    }
    personalise_config(dest, name, input);
    personalise_assets_index(dest, name);
    write_default_plugin_bindings(*data, name);
    return CreatedAgentSummary{name, dest.string()};
  });
}

ComposerRuntimeOptions list_composer_runtime_options() {
  ComposerRuntimeOptions out;
  if (auto env = utils::parse_csv_env_values("QUILLMERE_COMPOSER_MODELS")) {
    out.models = std::move(*env);
  } else {
    out.models.assign(std::begin(kBuiltinModels), std::end(kBuiltinModels));
  }
  if (out.models.empty()) out.models.emplace_back(kBuiltinModels[0]);
  out.default_model = out.models.front();
  if (const char* d = std::getenv("QUILLMERE_COMPOSER_DEFAULT_MODEL")) {
    const std::string_view t = utils::trim_whitespace(d);
    if (!t.empty() && std::find(out.models.begin(), out.models.end(), t) != out.models.end()) {
      out.default_model = std::string(t);
    }
  }
  return out;
}

}  // namespace quillmere::agents

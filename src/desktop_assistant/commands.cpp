#include "desktop_assistant/commands.h"

#include <map>
#include <mutex>

#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/frame.h"
#include "desktop_assistant/open_with.h"
#include "desktop_assistant/shell.h"
#include "editor_plugin/plugin.h"
#include "user/text_case.h"

namespace quillmere::desktop_assistant {

namespace {

// The process's icon answers by name, negative ones included; never evicted. The lock is held
// while a name is resolved, so concurrent first look-ups of one name walk the themes once.
struct IconCache {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> answers;
};

IconCache& icon_cache() {
  static auto* cache = new IconCache();
  return *cache;
}

}  // namespace

nlohmann::json desktop_app_catalog() {
  std::vector<DesktopApp> apps = load_catalog();
  std::stable_sort(apps.begin(), apps.end(), [](const DesktopApp& a, const DesktopApp& b) {
    return user::unicode_lower(a.name) < user::unicode_lower(b.name);
  });
  nlohmann::json rows = nlohmann::json::array();
  for (const DesktopApp& a : apps) {
    rows.push_back({{"app_id", a.id},
                    {"name", a.name},
                    {"icon", a.icon ? nlohmann::json(*a.icon) : nlohmann::json(nullptr)},
                    {"comment", a.comment ? nlohmann::json(*a.comment) : nlohmann::json(nullptr)}});
  }
  return {{"apps", std::move(rows)}};
}

nlohmann::json desktop_app_icon(const std::string& icon_name) {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.answers.find(icon_name);
  if (it == cache.answers.end()) it = cache.answers.emplace(icon_name, resolve_app_icon_data_url(icon_name)).first;
  return {{"data_url", it->second ? nlohmann::json(*it->second) : nlohmann::json(nullptr)}};
}

Result<nlohmann::json> run_command_stop(const std::string& run_id, const std::string& agent) {
  const bool allowed = shell_enabled_for_agent(agent) || editor_plugin::workspace_shell_enabled_for_agent(agent);
  return stop_command_impl(run_id, agent, allowed);
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("desktop_app_catalog", &desktop_app_catalog);
  table.add("desktop_app_icon", &desktop_app_icon, arg<std::string>("iconName"));
  table.add("run_command_stop", &run_command_stop, arg<std::string>("runId"), arg<std::string>("agentname"));
  table.add("desktop_open_with", &desktop_open_with, arg<std::string>("path"), arg<std::string>("appId"));
  table.add("desktop_open_url_with", &desktop_open_url_with, arg<std::string>("url"), arg<std::string>("appId"));
  table.add("desktop_open_default_app", &desktop_open_default_app, arg<std::string>("path"));
  table.add("desktop_open_with_options", &desktop_open_with_options, arg<std::string>("path"));
  table.add("desktop_url_open_options", &desktop_url_open_options);
  table.add("desktop_open_software_manager", &desktop_open_software_manager, arg<std::string>("appName"));
  table.add("desktop_open_file_guard", &desktop_open_file_guard, arg<std::string>("path"));
}

}  // namespace quillmere::desktop_assistant

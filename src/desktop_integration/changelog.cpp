#include "desktop_integration/changelog.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/resources.h"
#include "desktop_assistant/detached.h"
#include "desktop_integration/helper_run.h"
#include "desktop_integration/updater.h"

namespace quillmere::desktop_integration {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::vector<ChangelogVersion> parse_changelog_versions(std::string_view text) {
  std::vector<ChangelogVersion> versions;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view lead = line;
    while (!lead.empty() && std::isspace(static_cast<unsigned char>(lead.front()))) lead.remove_prefix(1);
    bool heading = false;
    if (lead.starts_with("## [")) {
      const auto close = lead.find(']', 4);
      if (close != std::string_view::npos) {
        const auto v = trim(lead.substr(4, close - 4));
        if (!v.empty()) {
          versions.push_back({std::string(v), {}});
          heading = true;
        }
      }
    }
    if (!heading && !versions.empty()) {
      auto& body = versions.back().body;
      if (!body.empty()) body += '\n';
      body += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return versions;
}

std::optional<std::string> changelog_slice(const std::vector<ChangelogVersion>& versions, std::string_view from,
                                           std::string_view to) {
  auto has = [&](std::string_view v) {
    for (const auto& e : versions)
      if (e.version == v) return true;
    return false;
  };
  if (!has(from) || !has(to)) return std::nullopt;
  std::string out;
  for (const auto& v : versions) {
    if (!version_lt(from, v.version)) continue;
    if (v.version != to && !version_lt(v.version, to)) continue;
    if (!out.empty()) out += "\n\n";
    out += "## " + v.version + "\n" + std::string(trim(v.body));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<std::string> read_embedded_changelog() {
  if (auto root = app::resource_root()) {
    if (auto text = read_text(*root / "resources" / "CHANGELOG.md")) return text;
  }
  auto text = read_text(app::build_tree_root() / "resources" / "CHANGELOG.md");
  if (!text) return fail("the embedded changelog could not be read: " + text.error());
  return text;
}

Result<std::optional<std::string>> update_get_changelog(const std::string& current_version,
                                                        const std::string& new_version) {
  auto text = read_embedded_changelog();
  if (!text) return fail(text.error());
  return changelog_slice(parse_changelog_versions(*text), current_version, new_version);
}

std::vector<ManagerCandidate> manager_candidates() {
  return {{"gnome-software", "updates"}, {"plasma-discover", "update"}};
}

Status open_software_manager_updates() {
  for (const auto& c : manager_candidates()) {
    const std::string program(c.program);
    if (!on_search_path(program)) continue;
    if (auto st = desktop_assistant::start_detached(program, {"--mode", std::string(c.mode)}, std::nullopt); !st)
      return fail(fmt::format("failed to launch {}: {}", program, st.error()));
    return {};
  }
  return fail("no known software manager found on this machine");
}

}  // namespace quillmere::desktop_integration

#include "mail_client/detect.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "desktop_assistant/detached.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"

namespace quillmere::mail_client {

using nlohmann::json;

namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

nlohmann::ordered_json to_json(const Detection& d) {
  nlohmann::ordered_json j;
  j["installed"] = d.installed;
  j["channel"] = d.channel ? json(*d.channel) : json();
  j["running"] = d.running;
  j["profile_path"] = d.profile ? json(d.profile->string()) : json();
  j["extension_installed"] = d.extension_installed;
  j["extension_version"] = d.extension_version ? json(*d.extension_version) : json();
  return j;
}

std::optional<ChannelBase> detect_channel_and_base(const fs::path& home, const fs::path& root) {
  const ChannelBase rows[] = {
      {"flatpak-esr", home / ".var/app/org.mozilla.thunderbird_esr/.thunderbird"},
      {"flatpak", home / ".var/app/org.mozilla.Thunderbird/.thunderbird"},
      {"deb", home / ".thunderbird"},
      {"snap", home / "snap/thunderbird/common/.thunderbird"},
  };
  const fs::path markers[] = {home / ".var/app/org.mozilla.thunderbird_esr", home / ".var/app/org.mozilla.Thunderbird",
                              root / "usr/bin/thunderbird", root / "snap/bin/thunderbird"};
  for (const auto& r : rows)
    if (is_dir(r.profile_base)) return r;
  for (std::size_t i = 0; i < 4; ++i)
    if (path_exists(markers[i])) return rows[i];
  return std::nullopt;
}

std::optional<fs::path> resolve_profile_base(const fs::path& base) {
  auto text = fsio::read_file(base / "profiles.ini");
  if (!text) return std::nullopt;
  std::optional<std::string> install_default, flagged, first_path, section_path;
  bool in_install = false, in_profile = false;
  std::istringstream in(*text);
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.starts_with("[")) {
      in_install = line.starts_with("[Install");
      in_profile = line.starts_with("[Profile");
      section_path.reset();
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (in_install && key == "Default" && !install_default) install_default = value;
    if (in_profile && key == "Path") {
      if (!first_path) first_path = value;
      section_path = value;
    }
    if (in_profile && key == "Default" && value == "1" && section_path) flagged = section_path;
  }
  const auto chosen = install_default ? install_default : flagged ? flagged : first_path;
  if (!chosen) return std::nullopt;
  const fs::path p(*chosen);
  return p.is_absolute() ? p : base / p;
}

std::optional<std::string> installed_extension_version(const fs::path& profile) {
  auto text = fsio::read_file(profile / "extensions" / std::string(kAddonId) / "manifest.json");
  if (!text) return std::nullopt;
  json m = json::parse(*text, nullptr, false);
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string()) return std::nullopt;
  return m["version"].get<std::string>();
}

bool is_running() {
  std::FILE* p = ::popen("pgrep -f thunderbird 2>/dev/null", "r");
  if (!p) return false;
  char buf[64];
  bool any = false;
  while (std::fgets(buf, sizeof buf, p))
    if (trim(buf).size() > 0) any = true;
  ::pclose(p);
  return any;
}

Detection detect(const fs::path& home, const fs::path& root) {
  Detection d;
  auto cb = detect_channel_and_base(home, root);
  if (!cb) return d;
  d.installed = true;
  d.channel = cb->channel;
  d.profile = resolve_profile_base(cb->profile_base);
  if (d.profile) {
    d.extension_installed = is_dir(*d.profile / "extensions" / std::string(kAddonId));
    d.extension_version = installed_extension_version(*d.profile);
  }
  d.running = is_running();
  return d;
}

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

Status launch() {
  auto home = home_dir();
  if (!home) return fail("cannot resolve the home directory");
  const Detection d = detect(*home);
  if (!d.installed) return fail(i18n::try_translate(i18n::current_locale(), "errors.workspace.thunderbird_not_installed")
                                    .value_or("errors.workspace.thunderbird_not_installed"));
  std::string program = "thunderbird";
  std::vector<std::string> args;
  if (d.channel == "flatpak-esr") program = "flatpak", args = {"run", "org.mozilla.thunderbird_esr"};
  else if (d.channel == "flatpak") program = "flatpak", args = {"run", "org.mozilla.Thunderbird"};
  else if (d.channel == "snap") program = "snap", args = {"run", "thunderbird"};
  if (auto st = desktop_assistant::start_detached(program, args, std::nullopt); !st)
    return fail(fmt::format("failed to launch Thunderbird: {}", st.error()));
  return {};
}

}  // namespace quillmere::mail_client

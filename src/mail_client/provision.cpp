#include "mail_client/provision.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/log.h"
#include "app/resources.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/token.h"
#include "mail_client/detect.h"

namespace quillmere::mail_client {

using nlohmann::json;

namespace {

constexpr const char* kRequired[] = {"manifest.json", "background.js", "icon-128.png"};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool copied_name(const std::string& n) {
  return n == "manifest.json" || n == "background.js" || (n.starts_with("icon-") && n.ends_with(".png"));
}

std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& dir_slot() {
  static std::optional<fs::path> d;
  return d;
}

std::string not_installed_text() {
  return i18n::try_translate(i18n::current_locale(), "errors.workspace.thunderbird_not_installed")
      .value_or("errors.workspace.thunderbird_not_installed");
}

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string stamped_script(std::string content, const Stamp& stamp) {
  if (stamp.token) replace_all(content, mail_bridge::kTokenPlaceholder, *stamp.token);
  replace_all(content, mail_bridge::kPortPlaceholder, std::to_string(stamp.port));
  return content;
}

// The copy in the profile carries this stamp: the bundled script stamped alike, byte for byte.
bool stamped_with(const fs::path& source, const fs::path& target, const Stamp& stamp) {
  auto bundled = fsio::read_file(source / "background.js");
  auto copied = fsio::read_file(target / "background.js");
  return bundled && copied && stamped_script(std::move(*bundled), stamp) == *copied;
}

}  // namespace

json to_json(const ProvisionOutcome& o) {
  if (std::holds_alternative<AlreadyUpToDate>(o)) return "already_up_to_date";
  if (std::holds_alternative<Provisioned>(o)) return "provisioned";
  if (std::holds_alternative<DisabledByClient>(o)) return "disabled_by_client";
  return json{{"upgraded", {{"from", std::get<Upgraded>(o).from}}}};
}

std::string text_form(const ProvisionOutcome& o) {
  if (std::holds_alternative<AlreadyUpToDate>(o)) return "AlreadyUpToDate";
  if (std::holds_alternative<Provisioned>(o)) return "Provisioned";
  if (std::holds_alternative<DisabledByClient>(o)) return "DisabledByClient";
  return fmt::format("Upgraded {{ from: \"{}\" }}", std::get<Upgraded>(o).from);
}

void set_bundled_dir(fs::path dir) {
  std::lock_guard lock(dir_mutex());
  dir_slot() = std::move(dir);
}

fs::path bundled_dir() {
  {
    std::lock_guard lock(dir_mutex());
    if (dir_slot()) return *dir_slot();
  }
  const auto root = app::resource_root();
  return (root ? *root : app::build_tree_root()) / "resources" / "thunderbird-extension";
}

std::optional<std::string> read_version(const fs::path& folder) {
  auto text = fsio::read_file(folder / "manifest.json");
  if (!text) return std::nullopt;
  json m = json::parse(*text, nullptr, false);
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string()) return std::nullopt;
  return m["version"].get<std::string>();
}

bool files_complete(const fs::path& folder) {
  for (const char* f : kRequired)
    if (!is_file(folder / f)) return false;
  return true;
}

Status copy_files(const fs::path& source, const fs::path& target, const Stamp& stamp) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", target.string(), ec.message()));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(fmt::format("cannot read {}: {}", source.string(), ec.message()));
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!copied_name(name) || !is_file(entry.path())) continue;
    auto bytes = fsio::read_file(entry.path());
    if (!bytes) return fail(fmt::format("copy {}: {}", name, bytes.error()));
    std::string content = std::move(*bytes);
    if (name == "background.js") content = stamped_script(std::move(content), stamp);
    // The stamped script holds the token: readable by the user alone.
    auto st = name == "background.js" ? fsio::atomic_replace_owner_only(target / name, content)
                                      : fsio::atomic_replace(target / name, content);
    if (!st) return fail(fmt::format("copy {}: {}", name, st.error()));
  }
  return {};
}

Result<ProvisionOutcome> copy_pipeline(const fs::path& source, const fs::path& target, const Stamp& stamp) {
  for (const char* f : kRequired)
    if (!is_file(source / f)) return fail(fmt::format("bundled extension is incomplete: missing {}", f));
  const auto version = read_version(source);
  if (!version) return fail("bundled manifest has no version");
  if (files_complete(target)) {
    const auto have = read_version(target);
    if (have == version) {
      if (stamped_with(source, target, stamp)) return ProvisionOutcome{AlreadyUpToDate{}};
      if (auto st = copy_files(source, target, stamp); !st) return fail(st.error());
      return ProvisionOutcome{Provisioned{}};
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return fail(fmt::format("cannot clear {}: {}", target.string(), ec.message()));
    if (auto st = copy_files(source, target, stamp); !st) return fail(st.error());
    return ProvisionOutcome{Upgraded{have.value_or("")}};
  }
  if (auto st = copy_files(source, target, stamp); !st) return fail(st.error());
  return ProvisionOutcome{Provisioned{}};
}

std::optional<RegistryEntry> registered_extension(const fs::path& profile) {
  auto text = fsio::read_file(profile / "extensions.json");
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("addons") || !doc["addons"].is_array()) return std::nullopt;
  for (const auto& a : doc["addons"]) {
    if (!a.is_object() || a.value("id", json()) != kAddonId) continue;
    RegistryEntry e;
    if (a.contains("version") && a["version"].is_string()) e.version = a["version"].get<std::string>();
    const bool active = a.value("active", json(true)) == json(true);
    const bool user_disabled = a.value("userDisabled", json(false)) == json(true);
    const bool app_disabled = a.value("appDisabled", json(false)) == json(true);
    e.active = active && !user_disabled && !app_disabled;
    return e;
  }
  return std::nullopt;
}

Result<ProvisionOutcome> provision_live(const fs::path& home, const Stamp& stamp, const fs::path& system_root) {
  const Detection d = detect(home, system_root);
  if (!d.installed) return fail(not_installed_text());
  if (!d.profile)
    return fail("Thunderbird is installed but was never launched \xE2\x80\x94 no profile yet. Launch Thunderbird once, then "
                "install the bridge.");
  const fs::path target = *d.profile / "extensions" / std::string(kAddonId);
  auto outcome = copy_pipeline(bundled_dir(), target, stamp);
  if (!outcome) return outcome;
  if (!std::holds_alternative<AlreadyUpToDate>(*outcome))
    app::log_info(app::kEngineTarget, "[Thunderbird bridge] provisioning: {} \xE2\x86\x92 {}", text_form(*outcome),
                  target.string());
  // A client that lists the add-on but keeps it disabled would never link: say so in words.
  if (auto reg = registered_extension(*d.profile); reg && !reg->active) return ProvisionOutcome{DisabledByClient{}};
  return outcome;
}

std::optional<std::string> stale_registry_version(const fs::path& home, const fs::path& system_root) {
  const Detection d = detect(home, system_root);
  if (!d.profile) return std::nullopt;
  const auto on_disk = read_version(*d.profile / "extensions" / std::string(kAddonId));
  if (!on_disk) return std::nullopt;
  auto reg = registered_extension(*d.profile);
  if (!reg || !reg->version || *reg->version == *on_disk) return std::nullopt;
  return reg->version;
}

namespace {

void emit_stale(const app::AppHandlePtr& app, const fs::path& home) {
  auto stale = stale_registry_version(home);
  if (!stale) return;
  app::log_info(app::kEngineTarget, "[Thunderbird bridge] registry stale: TB registered {}, a restart will load the provisioned update",
                *stale);
  if (app) app->emit("thunderbird-extension-stale", json{{"registered_version", *stale}});
}

}  // namespace

namespace {

// The port the add-on is to dial: the bridge's own while it listens, else its usual one.
std::uint16_t stamped_port() {
  const auto port = mail_bridge::port();
  return port != 0 ? port : mail_bridge::kBridgePort;
}

}  // namespace

Result<ProvisionOutcome> provision_now(const app::AppHandlePtr& app) {
  auto home = home_dir();
  if (!home) return fail("cannot resolve the home directory");
  auto outcome = provision_live(*home, Stamp{mail_bridge::current_token(), stamped_port()});
  if (outcome && !std::holds_alternative<AlreadyUpToDate>(*outcome) && app)
    app->emit("thunderbird-provisioned", to_json(*outcome));
  return outcome;
}

void boot_provision(const app::AppHandlePtr& app) {
  auto home = home_dir();
  if (!home) return;
  auto outcome = provision_live(*home, Stamp{mail_bridge::current_token(), stamped_port()});
  if (!outcome) app::log_warn(app::kEngineTarget, "[Thunderbird bridge] boot provisioning: {}", outcome.error());
  else if (!std::holds_alternative<AlreadyUpToDate>(*outcome) && app)
    app->emit("thunderbird-provisioned", to_json(*outcome));
  emit_stale(app, *home);
}

bool appeared_check_due(std::atomic<std::uint64_t>& last_check, std::uint64_t now) {
  const std::uint64_t last = last_check.load(std::memory_order_relaxed);
  const std::uint64_t elapsed = now >= last ? now - last : 0;
  if (last != 0 && elapsed < 60) return false;
  last_check.store(now, std::memory_order_relaxed);
  return true;
}

}  // namespace quillmere::mail_client

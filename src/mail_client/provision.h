// Installing the program's mail add-on into the client's profile: the bundled files (manifest,
// script, icons) are copied to <profile>/extensions/<add-on id>, the install's bridge token is
// stamped into the script, and a newer bundled version replaces an older copy. The client's own
// registry (extensions.json) tells whether it still runs an older copy (a restart loads the new
// one) or keeps the add-on disabled (the user enables it in the client's add-on manager).
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::mail_client {

namespace fs = std::filesystem;

struct AlreadyUpToDate {};
struct Provisioned {};
struct Upgraded {
  std::string from;
};
// The files are in place, but the client's registry lists the add-on as disabled: it will not
// run until the user enables it.
struct DisabledByClient {};
using ProvisionOutcome = std::variant<AlreadyUpToDate, Provisioned, Upgraded, DisabledByClient>;
nlohmann::json to_json(const ProvisionOutcome& o);
std::string text_form(const ProvisionOutcome& o);

// Where the bundled add-on lies (resources/thunderbird-extension beside the program by default).
void set_bundled_dir(fs::path dir);
fs::path bundled_dir();

std::optional<std::string> read_version(const fs::path& folder);
bool files_complete(const fs::path& folder);
// What the copied script is stamped with: where the bridge listens and the install's token.
struct Stamp {
  std::optional<std::string> token;
  std::uint16_t port = 47811;
};
Status copy_files(const fs::path& source, const fs::path& target, const Stamp& stamp);
Result<ProvisionOutcome> copy_pipeline(const fs::path& source, const fs::path& target, const Stamp& stamp);

struct RegistryEntry {
  std::optional<std::string> version;
  bool active = true;
};
std::optional<RegistryEntry> registered_extension(const fs::path& profile);

// Detection, then the copy into the found profile, then the registry's verdict.
Result<ProvisionOutcome> provision_live(const fs::path& home, const Stamp& stamp, const fs::path& system_root = "/");
// The registered version when it differs from the copy on disk.
std::optional<std::string> stale_registry_version(const fs::path& home, const fs::path& system_root = "/");

// The page's command: provisions now, emitting `thunderbird-provisioned` when files changed.
Result<ProvisionOutcome> provision_now(const app::AppHandlePtr& app);
// At start-up: provisions (a failure is logged) and reports a stale registry.
void boot_provision(const app::AppHandlePtr& app);
// The 60-second gate of the checks a window change triggers: true when a check is due at `now`
// (seconds since the epoch), and then the clock moves to `now`.
bool appeared_check_due(std::atomic<std::uint64_t>& last_check, std::uint64_t now);

}  // namespace quillmere::mail_client

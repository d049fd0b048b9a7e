// Installing the connector into the editors' per-user plugins folder: the program's copy of the
// connector, the bridge token stamped into its main script, the three plugin-SDK files taken from
// the deb installation, and the version stamp written last. Also the installation's state for the
// page, whether the editors run, and the boot-time install when an agent has the office plugin.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::office_bridge {

struct ProvisionReport {
  std::string state;  // provisioned | not-detected | unsupported-channel | error
  std::string detail;
  std::optional<std::string> bundled_version;
  std::optional<std::string> installed_version;
  bool onlyoffice_running = false;
};
// The status has the same members; its state is not-detected | detected | provisioned | stale.
using OnlyOfficeStatus = ProvisionReport;
nlohmann::ordered_json to_json(const ProvisionReport& r);

struct AlreadyUpToDate {};
struct Provisioned {};
struct Upgraded {
  std::string from;
};
using CopyOutcome = std::variant<AlreadyUpToDate, Provisioned, Upgraded>;

// Where the program's copy of the connector lies (resources/onlyoffice-plugin); set at boot.
void set_bundled_connector_dir(std::filesystem::path dir);
std::filesystem::path bundled_connector_dir();

ProvisionReport provision();
OnlyOfficeStatus status();
OnlyOfficeStatus status_impl(const std::filesystem::path& source, const std::optional<std::filesystem::path>& dest);
std::optional<ProvisionReport> startup_provision_if_assigned(const layout::DataDir& data_dir);
bool any_agent_has_onlyoffice_enabled(const layout::DataDir& data_dir);
// The same two for a caller that still holds a bare path to the data directory.
inline std::optional<ProvisionReport> startup_provision_if_assigned(const std::filesystem::path& data_dir) {
  return startup_provision_if_assigned(layout::DataDir::adopt(data_dir));
}
inline bool any_agent_has_onlyoffice_enabled(const std::filesystem::path& data_dir) {
  return any_agent_has_onlyoffice_enabled(layout::DataDir::adopt(data_dir));
}
bool onlyoffice_running();

std::optional<std::string> read_version(const std::filesystem::path& dir);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
bool v1_complete(const std::filesystem::path& dir);
Result<CopyOutcome> copy_pipeline(const std::filesystem::path& source, const std::filesystem::path& sdk,
                                  const std::filesystem::path& dest, const std::optional<std::string>& token);
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quillmere::office_bridge

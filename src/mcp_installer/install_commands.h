// The UI commands that install and open the companion apps and their launcher, with the state
// they share: the cancel requests, the one-app-install-at-a-time lock, the running install jobs
// and the app processes started here.
//
// Installs run on this module's thread group as jobs of the job registry (kind "tessel_install"),
// their steps sent to the page as "tessel-install-progress" {app_id, step}. A cancel request
// drops the install's further events, ends it at its next step boundary and stops a running
// download at once; after the elevation it runs to its end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"

namespace quillmere::mcp_installer {

inline constexpr std::string_view kInstallJobKind = "tessel_install";

struct TesselInstallProgress {
  static constexpr std::string_view kName = "tessel-install-progress";
  std::string app_id;
  nlohmann::json step;
  nlohmann::json payload() const { return {{"app_id", app_id}, {"step", step}}; }
};

// Whether a cancel of the install of `app_id` has been asked for since it started.
bool is_cancelled(std::string_view app_id);

void register_commands(app::CommandTable& table);
// Stops the install threads at exit (a download ends; an elevated package run is waited for).
void stop_installs();
// Tests point the machine check at an os-release file of their own (empty: the system's).
void set_os_release_for_tests(std::filesystem::path path);

}  // namespace quillmere::mcp_installer

// The install of one companion app (or the launcher) from its latest release as a native package,
// as one ordered list of steps: detect the machine, choose the build, look up the release, fetch
// and check its signed checksum list, download and verify the package, elevate and install,
// check that the app answers.
//
// Each step is reported to the caller's step callback. A callback that answers false at a
// guarded report (before the machine check, the build choice, the release, the download, the
// verification and the elevation) ends the flow with the cancel text; so does a cancel of the
// install's job, which also ends a running download. Once "elevating" has been reported nothing
// stops the flow.
//
// Nothing is run as administrator unless the checksum list carries a valid signature by the
// release key of the installer's settings; without a key the flow stops before the elevation and
// says why, leaving the verified package where the user can install it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "jobs/job_registry.h"
#include "mcp_host/profiles.h"
#include "mcp_installer/installer_settings.h"
#include "mcp_installer/package_install.h"
#include "mcp_installer/release.h"

namespace quillmere::mcp_installer {

struct InstallStep {
  enum class Kind {
    DetectingMachine,
    ChoosingBuild,
    CheckingRelease,
    Downloading,
    VerifyingChecksum,
    Elevating,
    Installing,
    PostInstallCheck,
    Done,
    Failed,
  };
  Kind kind = Kind::DetectingMachine;
  BuildFormat format = BuildFormat::Deb;  // ChoosingBuild
  std::string text;                       // the version of CheckingRelease and Done, the reason of Failed
  std::uint64_t percent = 0;              // Downloading

  // {"step": "<tag>", ...its own keys}.
  nlohmann::json to_json() const;
};

// True to carry on, false to stop.
using StepCallback = std::function<bool(InstallStep)>;

// "The installation was cancelled: the flow stopped at the next step boundary."
std::string cancelled_reason();
// Reports a guarded step: the cancel text when the callback answers false.
Status emit_step(const StepCallback& callback, InstallStep step);

// What a flow runs with besides its callback.
struct FlowContext {
  InstallerSettings settings;
  std::filesystem::path os_release{kOsReleasePath};
  std::shared_ptr<PrivilegedRunner> runner;  // required
  jobs::Job* job = nullptr;                  // required: the download's progress and stop
  std::chrono::milliseconds answer_limit{std::chrono::seconds(10)};  // of the post-install check
};

// Installs a companion app; gives its install format afterwards.
Result<mcp_host::InstallFormat> run_install_flow(const mcp_host::TesselProfile& profile, const StepCallback& callback,
                                                 const FlowContext& context);

// What differs between an app's flow and the launcher's.
struct FlowPlan {
  const mcp_host::TesselProfile* profile = nullptr;
  std::string_view unsupported_text;
  bool up_to_date_shortcut = true;       // an app whose installed version is current is left alone
  bool done_with_release_version = false;  // "done" carries the release's version, not the program's
};
Result<mcp_host::InstallFormat> run_package_flow(const FlowPlan& plan, const StepCallback& callback,
                                                 const FlowContext& context);

// The percent of `received` in `total` (0 without a total).
std::uint64_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace quillmere::mcp_installer

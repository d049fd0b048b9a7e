/*
 * Builds the toolchain report on top of the SDK's status object, and runs the SDK bootstrap inside
 * a registered job. The job is started first, so that the stop callback has an id to cancel and
 * the bootstrap can report to it, and it is closed from the bootstrap's result.
 */
#include "shell_tools/toolchain_tools.h"

#include "device_preview/verdicts.h"
#include "jobs/job_registry.h"
#include "shell_tools/dispatch.h"
#include "toolchain_hygiene/toolchain_hygiene.h"
#include "toolchain_sdk_bootstrap/bootstrap.h"
#include "toolchain_sdk_bootstrap/inventory.h"

namespace quillmere::shell_tools {

nlohmann::json toolchain_report() {
  nlohmann::json report = toolchain_sdk_bootstrap::sdk_status();
  report["java"] = toolchain_sdk_bootstrap::java_presence();
  if (auto hygiene = toolchain_hygiene::hygiene_status()) report["cache_hygiene"] = std::move(*hygiene);
  report["avd"] = device_preview::avd_row(device_preview::probe_avd());
  return report;
}

Result<nlohmann::json> sdk_bootstrap_tool(const std::vector<std::string>& packages, std::stop_token stop) {
  jobs::Job job = jobs::job_registry().start("android_sdk_bootstrap", noted_app_handle());
  // The call's stop (the user's Stop, the turn's stop, the program's exit) cancels the job.
  std::stop_callback on_stop(stop, [id = job.id()] { jobs::job_registry().cancel(id); });
  auto result = toolchain_sdk_bootstrap::sdk_bootstrap_reported(
      packages,
      [&](std::string_view, std::string_view, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total) {
        // A report without a done count leaves the job's progress as it was; the total may be
        // absent.
        if (done) job.progress(*done, total);
      },
      job);
  // Either outcome closes the job, and the caller still gets the same result.
  if (result) job.succeed();
  else job.fail(result.error());
  return result;
}

}  // namespace quillmere::shell_tools

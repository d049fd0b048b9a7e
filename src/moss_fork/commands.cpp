/*
 * Answers the page's four commands for the bundle by putting one process-wide install flag in
 * front of the provisioning functions. An install claims the flag, starts a job and publishes its
 * id, runs to its end on the caller's thread, then clears the flag and closes the job. Status,
 * cancel and uninstall look at that shared state first, so they can answer while an install holds
 * the bundle's own lock.
 */
#include "moss_fork/commands.h"

#include <mutex>
#include <optional>
#include <string>

#include "app/command_args.h"
#include "jobs/job_registry.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::moss_fork {

namespace {

// The job of the install that runs now, if any.
struct RunningInstall {
  // Guards both fields below. It is held just for short reads and writes and not across the
  // install, or cancel could not get at the job id.
  std::mutex mutex;
  bool busy = false;
  // Empty for a moment after busy turns true, until the job has started; a cancel in that gap
  // answers false.
  std::optional<std::string> job_id;
};
RunningInstall& running() {
  static RunningInstall r;
  return r;
}

bool installing() {
  std::lock_guard lock(running().mutex);
  return running().busy;
}

}  // namespace

nlohmann::json marrowick_status_in(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  const bool busy = installing();
  // While an install runs the bundle is not there yet; its lock would hold this answer until the
  // end, so the state is not asked for then.
  const MarrowickState state = busy ? MarrowickState{.published = !is_unpublished(pin)} : moss_fork_state_in(data_dir, pin);
  return {{"version", pin.version},     {"variant", pin.variant},         {"published", state.published},
          {"installed", state.installed}, {"installing", busy},           {"size_bytes", pin.size},
          {"partial_bytes", state.partial_bytes}};
}

Result<nlohmann::json> marrowick_install_in(const layout::DataDir& data_dir, const MarrowickPin& pin, const app::AppHandlePtr& events,
                                            InstallOptions options) {
  {
    std::lock_guard lock(running().mutex);
    if (running().busy) return fail(std::string(kAlreadyInstalling));
    // Tested and set under one lock, so of two calls arriving together exactly one goes on.
    running().busy = true;
  }
  jobs::Job job = jobs::job_registry().start("marrowick_install", events);
  {
    std::lock_guard lock(running().mutex);
    running().job_id = job.id();
  }
  options.job = &job;
  auto home = install_moss_fork_in(data_dir, pin, options);
  {
    std::lock_guard lock(running().mutex);
    // Cleared on success and failure alike, and before the job ends: a page that starts a new
    // install on hearing of the job's end is then not refused as already installing.
    running().job_id.reset();
    running().busy = false;
  }
  if (!home) {
    job.fail(home.error());
    return fail(std::move(home.error()));
  }
  job.succeed();
  return nlohmann::json{{"installed", true}};
}

bool marrowick_cancel_install() {
  std::optional<std::string> id;
  {
    std::lock_guard lock(running().mutex);
    // The id is copied out so that the registry is called without this mutex held.
    id = running().job_id;
  }
  return id && jobs::job_registry().cancel(*id);
}

Status marrowick_uninstall_in(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  if (installing()) return fail(std::string(kRemoveWhileInstalling));
  return uninstall_moss_fork_in(data_dir, pin);
}

void register_commands(app::CommandTable& table) {
  table.add("marrowick_status", []() -> Result<nlohmann::json> {
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    return marrowick_status_in(*data, active_marrowick_pin());
  });
  table.add(
      "marrowick_install",
      [](app::AppHandlePtr events) -> Result<nlohmann::json> {
        auto data = layout::DataDir::find();
        if (!data) return fail(std::string(utils::kDataDirNotFound));
        return marrowick_install_in(*data, active_marrowick_pin(), events);
      },
      app::app_handle());
  table.add("marrowick_cancel_install", [] { return marrowick_cancel_install(); });
  table.add("marrowick_uninstall", []() -> Status {
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    return marrowick_uninstall_in(*data, active_marrowick_pin());
  });
}

}  // namespace quillmere::moss_fork

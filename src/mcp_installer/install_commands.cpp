/*
 * Answers the page's commands to show, install, cancel and open the companion apps and their
 * launcher. Status and installs run on one thread group; an install goes from spawn_install() to
 * run_install_job(), which wraps the work in a registry job, and from there into the install flow.
 * A cancel reaches a running install in two ways: its app id is put in the shared CancelState,
 * which the progress callback reads at each step, and its job is stopped. Opening an app starts a
 * separate process whose pid is kept so that it can be reaped later.
 */
#include "mcp_installer/install_commands.h"

#include <sys/wait.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "app/lanes.h"
#include "app/reply.h"
#include "child_process/spawn.h"
#include "jobs/job_registry.h"
#include "mcp_host/profiles.h"
#include "mcp_installer/install_flow.h"
#include "mcp_installer/launcher.h"

namespace quillmere::mcp_installer {
namespace {

using app::arg;
using app::reply;
using nlohmann::json;

// The cancel requests and the running install jobs by app id.
struct CancelState {
  std::mutex mutex;
  // App ids stay here until forget_cancel() takes them out at the start of an install, so a cancel
  // sent while nothing runs does not affect the next attempt.
  std::set<std::string, std::less<>> cancelled;
  // App id to job id, filled and cleared by RunningJob.
  std::map<std::string, std::string, std::less<>> running_jobs;
};
// Allocated once and never freed, so install threads that are still busy while the program's
// static objects are destroyed can go on using it.
CancelState& cancel_state() {
  static CancelState* s = new CancelState;
  return *s;
}

// Held by an app install for its whole flow, so a second app install waits here until the first
// one ends.
std::mutex& flow_lock() {
  static std::mutex m;
  return m;
}

std::mutex& launched_mutex() {
  static std::mutex m;
  return m;
}
// Pids of the apps opened from here that have not been reaped yet; use it only with
// launched_mutex() held.
std::vector<pid_t>& launched() {
  static std::vector<pid_t>* list = new std::vector<pid_t>;
  return *list;
}

std::mutex& os_release_mutex() {
  static std::mutex m;
  return m;
}
std::filesystem::path& os_release_override() {
  static std::filesystem::path p;
  return p;
}
// Returns a copy made under the lock, so a later change of the override does not touch a path
// already handed out. An empty override means the system's file.
std::filesystem::path os_release_path() {
  std::lock_guard lock(os_release_mutex());
  return os_release_override().empty() ? std::filesystem::path(kOsReleasePath) : os_release_override();
}

app::ThreadGroup& install_threads() {
  static app::ThreadGroup* group = new app::ThreadGroup("tessel-install");
  return *group;
}

void forget_cancel(std::string_view app_id) {
  CancelState& s = cancel_state();
  std::lock_guard lock(s.mutex);
  // Looked up first and erased by iterator, which lets a string_view be used without building a
  // std::string for the key.
  if (auto it = s.cancelled.find(app_id); it != s.cancelled.end()) s.cancelled.erase(it);
}

// Lists the job as the one a cancel of `app_id` stops, for as long as it lives.
class RunningJob {
 public:
  RunningJob(std::string app_id, const jobs::Job& job) : app_id_(std::move(app_id)) {
    CancelState& s = cancel_state();
    std::lock_guard lock(s.mutex);
    s.running_jobs[app_id_] = job.id();
  }
  ~RunningJob() {
    CancelState& s = cancel_state();
    std::lock_guard lock(s.mutex);
    s.running_jobs.erase(app_id_);
  }
  // Not copyable, since the destructor of a copy would take the entry away while the original
  // still runs.
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  std::string app_id_;
};

// The returned callback is the point where a cancel meets the flow: it gives false once the app's
// cancel is recorded or the job is stopped, and sends no event then. It holds `job` by reference,
// so it must not outlive the job, which lives on the stack of run_install_job().
StepCallback progress_callback(std::string app_id, app::AppHandlePtr handle, const jobs::Job& job) {
  return [app_id = std::move(app_id), handle = std::move(handle), &job](InstallStep step) {
    if (is_cancelled(app_id) || job.stop_requested()) return false;
    app::emit_event(handle, TesselInstallProgress{app_id, step.to_json()});
    return true;
  };
}

// Settings are loaded for each install, so a signing key added to them counts at the next attempt
// without a restart. The context keeps a bare pointer to the job and is meant for use within that
// job only.
Result<FlowContext> flow_context(jobs::Job& job) {
  auto settings = load_installer_settings();
  if (!settings) return fail(std::move(settings.error()));
  return FlowContext{.settings = std::move(*settings),
                     .os_release = os_release_path(),
                     .runner = privileged_runner(),
                     .job = &job};
}

// Runs `body` on an install thread (it gets the thread's stop token, which the program's exit
// fires).
template <class Body>
void spawn_install(app::Reply reply, std::string_view what, Body body) {
  // The lambda takes its own copy of `reply`, which leaves the outer one free to answer when the
  // group no longer accepts work. It is mutable because the body gets that copy as a non-const
  // reference.
  const bool started = install_threads().spawn(
      [reply, body = std::move(body)](std::stop_token stop) mutable { body(reply, stop); });
  if (!started) reply.finish(Result<json>(fail(fmt::format("the {} task failed to join: the program is exiting", what))));
}

// Runs `work` as an install job whose events go to the call's page; the call's own stop (the page
// aborted it, its view closed) and the program's exit cancel the job. The job ends with the
// work's outcome, which answers the call.
template <class Work>
void run_install_job(app::Reply& reply, std::stop_token exiting, Work work) {
  jobs::Job job = jobs::job_registry().start(std::string(kInstallJobKind), reply.context().handle, reply.stop());
  // Captures the id and not the job. If the exit has already been requested, std::stop_callback
  // runs the function at once in its constructor, so a job started late is cancelled too.
  std::stop_callback cancel_on_exit(exiting, [id = job.id()] { jobs::job_registry().cancel(id); });
  Result<json> result = work(job);
  // The job is closed before the reply goes out, so a page that has its answer finds the job
  // ended. The error is copied into the job first because the result is moved into the reply after
  // it.
  if (result) job.succeed();
  else job.fail(result.error());
  reply.finish(std::move(result));
}

// Picks the button the page offers. The format is looked at before the version, so a missing app
// gives "install" and a Flatpak "reinstall-deb" even when the latest version is unknown. For the
// other formats an unknown latest version gives "none": without a release to compare with, no
// update is offered.
std::string_view action_for(const mcp_host::InstallState& state, const std::optional<std::string>& latest) {
  switch (state.format) {
    case mcp_host::InstallFormat::Absent: return "install";
    case mcp_host::InstallFormat::Flatpak: return "reinstall-deb";
    default: break;
  }
  if (latest && !is_current(state.version, *latest)) return "update";
  return "none";
}

// The program's exit (`stop`) ends the release look-ups at once.
json status_now(const InstallerSettings& settings, std::stop_token stop) {
  json profiles = json::array();
  for (const mcp_host::TesselProfile& profile : mcp_host::profiles()) {
    const mcp_host::InstallState state = mcp_host::resolve(profile);
    // Profiles are looked up one after the other. A failed look-up leaves "latest_version" null
    // for that profile and does not fail the status as a whole.
    auto latest = latest_version(settings.origin(), profile.app_id, stop);
    const std::optional<std::string> known = latest ? std::optional(*latest) : std::nullopt;
    profiles.push_back({{"app_id", profile.app_id},
                        {"display_name", profile.display_name},
                        {"format", mcp_host::install_format_key(state.format)},
                        {"degraded", state.degraded},
                        {"version", state.version ? json(*state.version) : json()},
                        {"latest_version", known ? json(*known) : json()},
                        {"action", action_for(state, known)},
                        {"icon", fmt::format("/icons/apps/{}.png", profile.app_id)}});
  }
  const bool installed = launcher_installed();
  // Stays null when the launcher is installed, as its latest version is then not looked up, and
  // also when the look-up fails.
  json latest_launcher;
  if (!installed) {
    if (auto v = latest_launcher_version(settings, stop)) latest_launcher = *v;
  }
  return {{"profiles", std::move(profiles)},
          {"launcher", {{"installed", installed}, {"offered", !installed}, {"latest_version", latest_launcher}}}};
}

void tessel_install_status(app::Reply reply) {
  // Goes to an install thread because the version look-ups use the network and may take a while.
  spawn_install(reply, "install status", [](app::Reply& r, std::stop_token exiting) {
    auto settings = load_installer_settings();
    if (!settings) return r.finish(Result<json>(fail(std::move(settings.error()))));
    r.finish(status_now(*settings, exiting));
  });
}

void tessel_install_app(app::Reply reply, std::string app_id) {
  const mcp_host::TesselProfile* profile = mcp_host::profile_by_app_id(app_id);
  // An unknown id is answered here, before a thread or a job is taken up.
  if (!profile) return reply.finish(Result<json>(fail(fmt::format("unknown app '{}'", app_id))));
  // Done on the calling thread, before the install is queued. Clearing it later, on the install
  // thread, would wipe out a cancel that came in between.
  forget_cancel(app_id);
  spawn_install(reply, "install", [profile, app_id](app::Reply& r, std::stop_token exiting) {
    run_install_job(r, exiting, [&](jobs::Job& job) -> Result<json> {
      // Listed before the wait for the lock, so that a cancel can find this job while another app
      // is still being installed.
      RunningJob listed(app_id, job);
      std::lock_guard one_at_a_time(flow_lock());
      // The wait on the lock cannot be interrupted, so a cancel made during it takes effect here.
      // If B is cancelled while A installs, B gets the lock when A is done and ends without having
      // sent a step.
      if (is_cancelled(app_id) || job.stop_requested()) return fail("cancelled before it started");
      auto context = flow_context(job);
      if (!context) return fail(std::move(context.error()));
      auto format = run_install_flow(*profile, progress_callback(app_id, r.context().handle, job), *context);
      if (!format) return fail(std::move(format.error()));
      return json{{"app_id", app_id}, {"format", mcp_host::install_format_key(*format)}, {"success", true}};
    });
  });
}

void tessel_install_launcher(app::Reply reply) {
  spawn_install(reply, "launcher install", [](app::Reply& r, std::stop_token exiting) {
    // Checked on the install thread. An installed launcher is answered with "skipped": true and no
    // job is started.
    if (launcher_installed()) return r.finish(json{{"installed", true}, {"skipped", true}});
    const std::string id(kLauncherAppId);
    forget_cancel(id);
    run_install_job(r, exiting, [&](jobs::Job& job) -> Result<json> {
      RunningJob listed(id, job);
      auto context = flow_context(job);
      if (!context) return fail(std::move(context.error()));
      if (Status st = install_launcher(progress_callback(id, r.context().handle, job), *context); !st)
        return fail(std::move(st.error()));
      return json{{"installed", true}, {"skipped", false}};
    });
  });
}

// Records the cancel and finds the job under one lock, then stops the job. The id is not checked,
// so cancelling an unknown or idle app only leaves an entry in the set.
void tessel_cancel_install(std::string app_id) {
  std::optional<std::string> job_id;
  {
    CancelState& s = cancel_state();
    std::lock_guard lock(s.mutex);
    // Looked up before the insert below, which moves `app_id` away.
    if (auto it = s.running_jobs.find(app_id); it != s.running_jobs.end()) job_id = it->second;
    s.cancelled.insert(std::move(app_id));
  }
  // Called after the lock is released, so that code set off by the stop can call is_cancelled(),
  // which takes the same mutex.
  if (job_id) jobs::job_registry().cancel(*job_id);
}

Status tessel_open_app(std::string app_id) {
  std::string program;
  if (app_id == kLauncherAppId) {
    program = std::string(kLauncherAppId);
  } else if (const mcp_host::TesselProfile* profile = mcp_host::profile_by_app_id(app_id)) {
    program = profile->desktop_program;
  } else {
    return fail(fmt::format("unknown app '{}'", app_id));
  }
  // Tested before the spawn so that a missing program gives the system's ENOENT text.
  if (!child_process::resolve_program(program))
    return fail(fmt::format("could not open {}: {}", program, std::strerror(ENOENT)));
  child_process::SpawnSpec request;
  request.program = program;
  // The app gets no streams of ours and a session of its own, so it is not tied to this program's
  // terminal or output.
  request.in = child_process::Stdio::Null;
  request.out = child_process::Stdio::Null;
  request.err = child_process::Stdio::Null;
  request.environment = child_process::EnvironmentBase::Inherited;
  request.grouping = child_process::Grouping::OwnSession;
  auto child = child_process::spawn(request);
  if (!child) return fail(fmt::format("could not open {}: {}", program, child.error()));
  std::lock_guard lock(launched_mutex());
  std::vector<pid_t>& list = launched();
  // Reaps children that have ended, without waiting. waitpid() with WNOHANG gives 0 for one still
  // running, which stays listed; its own pid means it has now been reaped, and a negative result
  // that there is nothing to wait for, so both are dropped. This happens on each successful
  // launch, so an ended app stays unreaped until the next one.
  std::erase_if(list, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || r < 0;
  });
  list.push_back(child->pid);
  return {};
}

}  // namespace

// Takes the CancelState mutex itself; calling it with that mutex held would deadlock, as
// std::mutex is not recursive.
bool is_cancelled(std::string_view app_id) {
  CancelState& s = cancel_state();
  std::lock_guard lock(s.mutex);
  return s.cancelled.contains(app_id);
}

// The argument names are the keys the page sends, and their order follows the functions'
// parameters. The commands with reply() answer later from an install thread; cancel and open do
// their work within the call.
void register_commands(app::CommandTable& table) {
  table.add("tessel_install_status", &tessel_install_status, reply());
  table.add("tessel_install_app", &tessel_install_app, reply(), arg<std::string>("appId"));
  table.add("tessel_install_launcher", &tessel_install_launcher, reply());
  table.add("tessel_cancel_install", &tessel_cancel_install, arg<std::string>("appId"));
  table.add("tessel_open_app", &tessel_open_app, arg<std::string>("appId"));
}

void stop_installs() { install_threads().stop(); }

void set_os_release_for_tests(std::filesystem::path path) {
  std::lock_guard lock(os_release_mutex());
  os_release_override() = std::move(path);
}

}  // namespace quillmere::mcp_installer

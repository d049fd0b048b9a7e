#include "program/boot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/log.h"
#include "app/resources.h"
#include "crypto/auth_store.h"
#include "layout/data_folders.h"
#include "program/program.h"
#include "program/steps.h"
#include "program/wiring.h"

namespace quillmere::program {

namespace fs = std::filesystem;

namespace {

std::mutex hooks_mutex;
ShellHooks installed_hooks;
std::atomic<bool> settled{false};

void log_skipped(std::string_view sequence, int step, std::string_view what, std::string_view missing) {
  app::log_info(app::kEngineTarget, "{} step {}: {} skipped ({} not part of this build)", sequence, step, what,
                missing);
}

std::optional<fs::path> resolve_resource_root(const ShellHooks& hooks) {
  if (hooks.resource_root) return hooks.resource_root();
  return app::resource_root();
}

// What the steps share, kept alive for the thread that runs the later ones.
struct BootRun {
  ShellHooks hooks;
  BootContext ctx;
  explicit BootRun(const app::AppHandlePtr& handle, ShellHooks shell_hooks)
      : hooks(std::move(shell_hooks)), ctx{handle, hooks, resolve_resource_root(hooks)} {}
};

std::unique_ptr<BootRun> prepare(const app::AppHandlePtr& handle, const ShellHooks& hooks) {
  settled = false;
  app::set_app_handle(handle);
  managed_state();  // the application's state exists before the first step, as in a built app
  install_module_providers();
  return std::make_unique<BootRun>(handle, hooks);
}

// Each step that runs leaves its time in the log, with the thread it ran on: a step on the
// shell's thread runs before the window's first frame, one on the boot thread before the page's
// first command is served. The start-up benchmark reads these records.
Status run_steps(BootContext& ctx, std::span<const BootStep> steps, std::string_view thread) {
  for (const BootStep& step : steps) {
    const bool reaches_skipped = !step.skipped.empty() && (!step.skip_applies || step.skip_applies(ctx));
    if (step.run) {
      const auto started = std::chrono::steady_clock::now();
      Status st = step.run(ctx);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
      app::log_info(app::kEngineTarget, "boot timing: step {} ran {:.1f} ms on the {} thread", step.number,
                    took.count(), thread);
      if (!st && step.fatal) return st;
    }
    if (step.settles_account) settled = true;
    if (reaches_skipped) log_skipped("boot", step.number, step.skipped, step.missing);
  }
  return {};
}

// The steps up to and including the last fatal one, and the rest.
std::pair<std::span<const BootStep>, std::span<const BootStep>> split_at_last_fatal() {
  std::span<const BootStep> steps = boot_steps();
  auto last = std::find_if(steps.rbegin(), steps.rend(), [](const BootStep& s) { return s.fatal; });
  const std::size_t head = static_cast<std::size_t>(steps.rend() - last);
  return {steps.first(head), steps.subspan(head)};
}

std::mutex boot_thread_mutex;
std::thread boot_thread;

}  // namespace

Status boot(const app::AppHandlePtr& handle, const ShellHooks& hooks) {
  std::unique_ptr<BootRun> run = prepare(handle, hooks);
  return run_steps(run->ctx, boot_steps(), "calling");
}

Status start_boot(const app::AppHandlePtr& handle, const ShellHooks& hooks, std::function<void()> done) {
  std::lock_guard lock(boot_thread_mutex);
  if (boot_thread.joinable()) return fail("the boot sequence is already running");
  std::unique_ptr<BootRun> run = prepare(handle, hooks);
  auto [head, rest] = split_at_last_fatal();
  if (Status st = run_steps(run->ctx, head, "shell"); !st) return st;
  boot_thread = std::thread([run = std::move(run), rest, done = std::move(done)] {
    (void)run_steps(run->ctx, rest, "boot");  // no step after the last fatal one fails the sequence
    app::log_info(app::kEngineTarget, "boot timing: the back end is up");
    if (done) done();
  });
  return {};
}

bool account_settled() { return settled; }

bool serves_before_boot_ends(std::string_view command) {
  if (!settled) return false;
  if (command == "is_account_created" || command == "is_onboarding_complete" || command == "is_session_unlocked" ||
      command == "get_login_info") {
    return true;
  }
  if (command == "try_stay_logged_in_unlock") {
    std::optional<layout::DataDir> data = layout::DataDir::find();
    if (!data) return true;  // it fails for want of the folder, now as later
    std::optional<crypto::AuthStore> account = crypto::read_auth(data->path());
    return !account || !account->stay_logged_in_device_id;
  }
  return false;
}

void wait_for_boot() {
  std::lock_guard lock(boot_thread_mutex);
  if (boot_thread.joinable()) boot_thread.join();
}

void exit_sequence() {
  for (const ExitStep& step : exit_steps()) {
    if (step.run) step.run();
    if (!step.skipped.empty()) log_skipped("exit", step.number, step.skipped, step.missing);
  }
  for (const ThreadStop& thread : thread_stops()) thread.stop();
}

void set_shell_hooks(ShellHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  installed_hooks = std::move(hooks);
}

ShellHooks shell_hooks() {
  std::lock_guard lock(hooks_mutex);
  return installed_hooks;
}

}  // namespace quillmere::program

#include "program/boot.h"

#include <mutex>

#include "app/application.h"
#include "app/log.h"
#include "app/resources.h"
#include "program/program.h"
#include "program/steps.h"
#include "program/wiring.h"

namespace quillmere::program {

namespace fs = std::filesystem;

namespace {

std::mutex hooks_mutex;
ShellHooks installed_hooks;

void log_skipped(std::string_view sequence, int step, std::string_view what, std::string_view missing) {
  app::log_info(app::kEngineTarget, "{} step {}: {} skipped ({} not part of this build)", sequence, step, what,
                missing);
}

std::optional<fs::path> resolve_resource_root(const ShellHooks& hooks) {
  if (hooks.resource_root) return hooks.resource_root();
  return app::resource_root();
}

}  // namespace

Status boot(const app::AppHandlePtr& handle, const ShellHooks& hooks) {
  app::set_app_handle(handle);
  managed_state();  // the application's state exists before the first step, as in a built app
  install_module_providers();

  BootContext ctx{handle, hooks, resolve_resource_root(hooks)};
  for (const BootStep& step : boot_steps()) {
    const bool reaches_skipped = !step.skipped.empty() && (!step.skip_applies || step.skip_applies(ctx));
    if (step.run) {
      Status st = step.run(ctx);
      if (!st && step.fatal) return st;
    }
    if (reaches_skipped) log_skipped("boot", step.number, step.skipped, step.missing);
  }
  return {};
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

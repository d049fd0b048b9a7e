#include "desktop_app/run.h"

#include "app/dispatch.h"
#include "app/lifecycle.h"
#include "desktop_shell/shell.h"

namespace quillmere::desktop_app {

int run(std::vector<std::string> args) {
  desktop_shell::ShellHooks hooks;
  hooks.setup = [](app::AppHandlePtr handle) { app::run_boot_sequence(std::move(handle)); };
  hooks.dispatch = [](app::CommandCall&& call) { return app::dispatch_command(std::move(call)); };
  hooks.window_destroyed = [](std::string label) { app::on_window_destroyed(std::move(label)); };
  hooks.permission = [](std::string_view label, app::PermissionKind kind) {
    return app::on_permission_request(label, kind);
  };
  hooks.exit = [] { app::run_exit_sequence(); };
  return desktop_shell::run_shell(std::move(hooks), desktop_shell::default_shell_options(std::move(args)));
}

}  // namespace quillmere::desktop_app

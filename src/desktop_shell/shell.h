// The desktop shell: GTK 3 windows with a WebKitGTK web view each, the application scheme serving
// the embedded front end, the asset protocol for files of the asset scope, IPC from the
// application's own pages to the command dispatcher and to the shell's plugins, events and
// per-call channels back to the pages, a single running instance, log files, native dialogs and
// autostart. It is the only part of the program that uses GTK or WebKit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/command_call.h"
#include "app/permissions.h"
#include "desktop_shell/app_scheme.h"
#include "desktop_shell/file_dialogs.h"
#include "utils/result.h"

namespace quillmere::desktop_shell {

class WindowControl;  // shell_plugins.h

// What the application plugs into the shell. Every hook is optional.
struct ShellHooks {
  // Once, on the main thread, when the event loop is ready and the windows exist (their pages
  // already loading). The hook calls `ready` once, from any thread, when the back end is up: IPC
  // calls that arrive before are held, and served then in their order. Without this hook the back
  // end counts as up at once.
  std::function<void(app::AppHandlePtr, std::function<void()> ready)> setup;
  // A command the page may have served while the back end is not up yet (set-up has not said
  // `ready`): it reads only what the boot has already set up. Asked on the main thread for each
  // such call; without this hook every call waits.
  std::function<bool(std::string_view command)> serves_before_up;
  // Every IPC call that is not a shell plugin command. False: unknown name, the shell answers
  // "Command {} not found".
  std::function<bool(app::CommandCall&&)> dispatch;
  // After a window was destroyed.
  std::function<void(std::string)> window_destroyed;
  // A web view asks for a permission.
  std::function<app::PermissionDecision(std::string_view, app::PermissionKind)> permission;
  // Once, when the web context exists: the folder its website data manager keeps data in on
  // disk, none for a context that keeps nothing there.
  std::function<void(std::optional<std::filesystem::path>)> website_data;
  // Each time the main window's page is served: the screen it can show as markup before any
  // script runs, when the account's state says already which one it is; nothing serves the page
  // as it is. Runs on the main thread after the boot's first steps (the data directory is known).
  std::function<std::optional<FirstScreen>()> first_screen;
  // On the final exit, after the event loop ended; blocks until done.
  std::function<void()> exit;
  // Once, on the main thread before set-up: the native dialogs, and how to run a task on the main
  // thread (the thread that must open them).
  std::function<void(FileDialogs&, std::function<void(std::function<void()>)>)> dialogs_ready;
  // Once, on the main thread before set-up: the shell's windows (their commands run on the main
  // thread), and how to run a task there.
  std::function<void(WindowControl&, std::function<void(std::function<void()>)>)> windows_ready;
  // Once, on the main thread, right after the set-up hook has returned (the boot's first steps
  // have run: the data directory is known) and before the main window is first shown: the window
  // exists, unshown, its page loading. The hook sizes and places it through its window commands,
  // so that it shows at its start size and place and never jumps once painted.
  std::function<void(WindowControl&)> before_main_shown;
};

struct ShellOptions {
  std::vector<std::string> args;           // the program's arguments (handed to a running instance)
  std::filesystem::path asset_scope;       // first folder the asset protocol serves from
  std::filesystem::path log_dir;           // folder of the log files
  std::string instance_name;               // single-instance socket name
  // Test hook, off unless set (the program sets it from QUILLMERE_E2E_REPORT): a probe script
  // exercises the page's bridge once the main page has loaded, and the page's findings and every
  // second start are appended to this file as JSON lines.
  std::optional<std::filesystem::path> e2e_report;
  // Test hook, off unless set (from QUILLMERE_E2E_DRIVER): the socket of the interface's
  // end-to-end driver (e2e_driver.h), opened once the main page has first loaded.
  std::optional<std::filesystem::path> e2e_driver;
};

// Options for the running user: scope, log folder and instance name from the application data
// folder, the test hook from QUILLMERE_E2E_REPORT.
ShellOptions default_shell_options(std::vector<std::string> args);

// Lets the asset protocol serve `folder` and everything below it (any thread, any time).
Status allow_asset_folder(const std::filesystem::path& folder);

// Runs the shell until its last window is gone (or SIGTERM/SIGINT), then the exit hook. Returns
// the process exit status. When another instance is running, hands the start over and returns 0
// without opening a window.
int run_shell(ShellHooks hooks, ShellOptions options);

}  // namespace quillmere::desktop_shell

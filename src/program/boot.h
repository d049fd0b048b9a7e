// The boot sequence: brings the back-end services up in their fixed order when the shell's event
// loop is ready, before the first window event or command. The steps are the table of steps.cpp.
// Only the registration of the shell's plugins (step 5) and the claim of the data directory
// (step 8: another process holds it) can fail it; every other step is best effort, and a step (or
// the part of one) whose service is not part of this build is skipped with one Info record naming
// it.
//
// The sequence needs a few things only the shell can do; it gets them as hooks. A hook left empty
// means the shell offers nothing there: no plugins to register (the shell did it itself, or there
// is no shell), no application data directory (QUILLMERE_DATA_DIR stays as it is), no asset scope.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::program {

struct ShellHooks {
  // Step 5: registers single instance, log files, file dialogs, update check and autostart, in
  // this order; the first failure is returned and ends start-up.
  std::function<Status()> register_plugins;
  // Step 8: the shell's per-user data directory of this application; nothing when it does not
  // resolve.
  std::function<std::optional<std::filesystem::path>()> app_data_dir;
  // Steps 4 and 18: the folder that holds `resources/`; when empty, app::resource_root() is used.
  std::function<std::optional<std::filesystem::path>()> resource_root;
  // Step 15: allows a folder, recursively, in the web view's asset scope.
  std::function<Status(const std::filesystem::path&)> allow_asset_scope;
  // Step 15: the loopback port of the office bridge; none leaves the bridge off (the headless
  // runner and the tests, which must not hold the program's one port).
  std::optional<std::uint16_t> office_bridge_port;
  // Step 15: the loopback port of the mail bridge; none means its usual port.
  std::optional<std::uint16_t> mail_bridge_port;
};

// Runs the whole sequence with `handle` as the application's handle, in order, on this thread. The
// only errors are those of steps 5 and 8, returned unchanged.
Status boot(const app::AppHandlePtr& handle, const ShellHooks& hooks);

// The same sequence in two parts, so that the window's page can start while the back end's slow
// best-effort work (migrations, the built-in agents and instance files, watchers) is done: the
// steps up to the last one that can fail start-up (step 8) run here, in order, and an error of
// theirs is returned unchanged (no later step runs then). The steps after it run in their order on
// a thread of their own, and `done` is called on that thread once the last has returned. The
// caller serves no command before `done`. A second call is refused until wait_for_boot() returned.
Status start_boot(const app::AppHandlePtr& handle, const ShellHooks& hooks, std::function<void()> done);

// Whether the boot now running (or the last one) has passed its step that settles the account
// (the resumed onboarding's unlock): false from the start of each boot until then.
bool account_settled();

// Whether a page command that comes while the boot's later steps still run may be served at
// once: a question that reads only the account's records and the vault's state (which no later
// step changes), asked once the account is settled. Everything else waits for the back end.
// "Stay logged in" is tried early only when the account keeps no key for it (the try then only
// reads): an unlock before the later steps would change what they do (the forge tokens move out
// of an open vault).
bool serves_before_boot_ends(std::string_view command);

// Blocks until the steps that start_boot left to its thread have finished; returns at once when
// there are none. The exit sequence calls it first.
void wait_for_boot();

// Hooks that run_boot_sequence (lifecycle.h) passes to boot(); the shell sets them before its
// event loop starts.
void set_shell_hooks(ShellHooks hooks);
ShellHooks shell_hooks();

// The exit sequence: language servers, MCP sessions and live bridges, agent shell runs, terminal
// sessions, local model servers, in this order; a step whose service is not part of this build is
// skipped with one Info record; then the threads the modules own are stopped and joined. Blocks
// until done. run_exit_sequence (lifecycle.h) runs it once.
void exit_sequence();

}  // namespace quillmere::program

#include "program/steps.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "agents/layout_migration.h"
#include "desktop_integration/hub_window.h"
#include "desktop_integration/os_trash.h"
#include "elevenlabs_ttd/dialogue.h"
#include "scribe_stt/realtime.h"
#include "readaloud_ws/readaloud_ws.h"
#include "voice_loop/capture.h"
#include "voice_loop/event.h"
#include "identity/personal_files.h"
#include "local_runtime/bench.h"
#include "local_runtime/events.h"
#include "local_runtime/pins.h"
#include "local_runtime/provision.h"
#include "local_runtime/sd_server.h"
#include "local_runtime/servers.h"
#include "lsp/commands.h"
#include "office_bridge/commands.h"
#include "office_bridge/provision.h"
#include "lsp/client.h"
#include "lsp/registry.h"
#include "agents/profile_pictures.h"
#include "agents/retired_bindings.h"
#include "app/log.h"
#include "app/resources.h"
#include "attachments/chat_attachments.h"
#include "backup/commands.h"
#include "binder/binder.h"
#include "binding_overlay/overlays.h"
#include "boot_probe/boot_probe.h"
#include "file_explorer/listing.h"
#include "forge_release/vault_move.h"
#include "git_identities/commands.h"
#include "bootstrap/builtin_agents.h"
#include "bootstrap/interface_language.h"
#include "cancel_session/abort_registry.h"
#include "chat_turn/turn_runner.h"
#include "crypto/onboarding_resume.h"
#include "fs_windows/fs_windows.h"
#include "fsio/file_io.h"
#include "fsio/private_tree.h"
#include "fsio/process_lock.h"
#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/token.h"
#include "mail_client/provision.h"
#include "plugins/tool_calls.h"
#include "security/volumes.h"
#include "shell/ledger.h"
#include "shell/run.h"
#include "shell/runs.h"
#include "stream_turn/stream_turn.h"
#include "terminal/pty_registry.h"
#include "thumbnails/cache.h"
#include "tiling_commands/supervisor.h"
#include "thumbnails/maintenance.h"
#include "toolchain_hygiene/toolchain_hygiene.h"
#include "toolchain_sdk_bootstrap/commands.h"
#include "device_preview/commands.h"
#include "shell_tools/dispatch.h"
#include "dev_server_registry/dev_server_registry.h"
#include "task_manager/scheduler_loop.h"
#include "memory/ingest.h"
#include "mcp_host/live.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/status.h"
#include "model_store_core/system_models.h"
#include "mcp_host/registry.h"
#include "mcp_installer/install_commands.h"
#include "memory/memory_database.h"
#include "user/instance_init.h"
#include "utils/data_dir.h"
#include "window_tracker/backend.h"
#include "utils/utf8.h"
#include "voice_provider/streaming.h"
#include "workspace_v1/workspace_watcher.h"

namespace quillmere::program {

namespace fs = std::filesystem;
using app::kEngineTarget;
using app::log_error;
using app::log_info;
using app::log_warn;

namespace {

// --- the program's own steps, which join the shell's hooks and several modules ---

Status register_shell_plugins(BootContext& ctx) {
  if (!ctx.hooks.register_plugins) return {};
  return ctx.hooks.register_plugins();
}

// Step 8: pins the data directory below the application data directory.
Status export_data_dir(BootContext& ctx) {
  if (!ctx.hooks.app_data_dir) return {};
  std::optional<fs::path> app_dir = ctx.hooks.app_data_dir();
  if (!app_dir) return {};
  const fs::path data = *app_dir / utils::kDataDirName;
  std::error_code ec;
  if (!fs::exists(data, ec)) ec = fsio::create_private_dirs(data);  // a failure leaves it missing
  if (!fs::exists(data, ec)) return {};
  setenv(std::string(utils::kDataDirEnv).c_str(), data.c_str(), 1);
  log_info(kEngineTarget, "SPEC_142: QuillmereData resolved to {}", data.string());
  return {};
}

// Right after step 8: the data directory this start uses becomes this process's alone until it
// ends, before anything in it changes; a second process is refused here, so two processes never
// write the same stores (under two keys after a password change, or through the same temporary
// names). Then the folder and everything in it are made private to the user, once.
Status claim_data_dir(const ShellHooks& hooks) {
  std::optional<fs::path> data = utils::find_quillmere_data_dir();
  if (!data) return {};
  if (Status st = fsio::hold_folder_for_process(*data, utils::kDataDirLockName, utils::kDataDirBusy); !st) {
    return st;
  }
  // The application data directory also holds the log files.
  std::optional<fs::path> app_dir = hooks.app_data_dir ? hooks.app_data_dir() : std::nullopt;
  for (const fs::path& root : app_dir ? std::vector<fs::path>{*app_dir, *data} : std::vector<fs::path>{*data}) {
    if (Status st = fsio::restrict_tree_to_owner(root); !st) {
      log_warn(kEngineTarget, "could not make {} private: {}", root.string(), st.error());
    }
  }
  return {};
}

// Step 8 and the claim that follows it; only the claim can fail (another process holds the
// data directory), and that ends start-up.
Status export_and_claim_data_dir(BootContext& ctx) {
  (void)export_data_dir(ctx);
  return claim_data_dir(ctx.hooks);
}

// Step 14 reads the variable itself: without it, nothing is stripped.
Status strip_retired_bindings(BootContext&) {
  if (const char* dir = std::getenv(std::string(utils::kDataDirEnv).c_str());
      dir && *dir && utils::is_valid_utf8(dir)) {
    agents::strip_retired_plugin_bindings(layout::DataDir::adopt(dir));
  }
  return {};
}

// Step 15, the part this build has: the web view may load files of the data directory, and the
// thumbnail maintenance starts on it.
// The mail add-on's link (its server runs on threads of its own) and the add-on's provisioning.
void start_mail_link(BootContext& ctx) {
  mail_bridge::start(ctx.handle, mail_bridge::BridgeOptions{
                                     .port = ctx.hooks.mail_bridge_port.value_or(mail_bridge::kBridgePort),
                                     .token = &mail_bridge::current_token});
  if (auto port = mail_bridge::listening())
    log_info(kEngineTarget, "[Thunderbird bridge] listening on 127.0.0.1:{}: waiting for the Mailextension to connect", *port);
  else
    log_error(kEngineTarget, "[Thunderbird bridge] {}", port.error());
  if (ctx.resources) mail_client::set_bundled_dir(*ctx.resources / "resources" / "thunderbird-extension");
  mail_client::boot_provision(ctx.handle);
}

Status extend_asset_scope(BootContext& ctx) {
  std::optional<layout::DataDir> found = layout::DataDir::find();
  if (!found) return {};
  std::error_code ec;
  fs::path scope = fs::canonical(found->path(), ec);
  if (ec) scope = found->path();
  thumbnails::start_maintenance(*found);
  if (!ctx.hooks.allow_asset_scope) {
    log_info(kEngineTarget, "boot step 15: asset protocol scope skipped (no web view to extend it for)");
  } else if (Status st = ctx.hooks.allow_asset_scope(scope); st) {
    log_info(kEngineTarget, "Asset protocol scope extended to {}", scope.string());
  } else {
    log_warn(kEngineTarget, "Failed to extend asset protocol scope to {}: {}", scope.string(), st.error());
  }
  start_mail_link(ctx);
  return {};
}

Status start_office_bridge(BootContext& ctx) {
  if (ctx.resources) office_bridge::set_bundled_connector_dir(*ctx.resources / "resources" / "onlyoffice-plugin");
  if (!ctx.hooks.office_bridge_port) return {};
  office_bridge::start_bridge(ctx.handle, *ctx.hooks.office_bridge_port);
  if (auto data = layout::DataDir::find()) office_bridge::start_startup_provision(*data);
  return {};
}

// Step 15: the asset scope, then the office bridge (its session watch and loopback server, and
// the connector's start-up install when an agent has the office plugin).
Status asset_scope_and_office_bridge(BootContext& ctx) {
  Status st = extend_asset_scope(ctx);
  start_office_bridge(ctx);
  return st;
}

// Step 16, the part this build has: Ivra's fallback avatar is shipped among the resources
// (resources/public/ivra-avatar-1.png).
Status set_builtin_avatar_root(BootContext& ctx) {
  agents::set_builtin_avatar_root(ctx.resources ? std::optional<fs::path>(*ctx.resources / "resources")
                                                : std::nullopt);
  // The language servers started from now on report their diagnostics to the page.
  lsp::process_registry()->set_app_handle(ctx.handle);
  return {};
}

Status migrate_agent_folders(BootContext&) {
  if (Status st = agents::migrate_all_agent_dirs(); !st) {
    log_warn(kEngineTarget, "SPEC_345: migrate_all_agent_dirs failed: {}", st.error());
  }
  if (Status st = file_explorer::ensure_canonical_folders(); !st) log_warn(kEngineTarget, "{}", st.error());
  // The program's former private trash goes to the desktop's trash (kept while anything in it
  // could not be moved).
  if (Status st = desktop_integration::migrate_legacy_trash_to_os(); !st)
    log_warn(kEngineTarget, "legacy trash migration: {}", st.error());
  return {};
}

// Step 18: the built-in agents and the agent base, then the instance and identity files.
Status scaffold_instance(BootContext& ctx) {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) {
    log_warn(kEngineTarget, "BETA_RUSH_SIDE_QUEST_2 Phase I: data dir not found; skipping account/Ivra scaffolding");
    return {};
  }
  // Without a resource root the build tree stands in, so each bundle is reported missing there;
  // an empty root would look for bundles in whatever folder the program was started from.
  const fs::path root = ctx.resources.value_or(app::build_tree_root());
  if (root.is_absolute()) {
    bootstrap::ensure_system_agents(*data, root);
    bootstrap::ensure_agent_base(*data, root);
  } else {
    log_warn(kEngineTarget, "built-in agents skipped: no resource folder found");
  }
  if (Result<bool> init = user::initialize_instance_impl(*data); !init) {
    log_warn(kEngineTarget, "BETA_RUSH_SIDE_QUEST_2 Phase I: initialize_instance failed: {}", init.error());
  }
  if (Status st = identity::migrate_user_identity_files_v1(*data); !st) {
    log_warn(kEngineTarget, "SPEC_345: migrate_user_identity_files_v1 failed: {}", st.error());
  }
  identity::sweep_retired_personal_identity_files(*data);
  return {};
}

bool data_dir_found(const BootContext&) { return utils::find_quillmere_data_dir().has_value(); }

// Step 6: the boot probe, when QUILLMERE_PROBE558 asks for it; it waits on its own thread.
Status start_boot_probe(BootContext& ctx) {
  if (boot_probe::probe_requested(std::getenv("QUILLMERE_PROBE558"))) boot_probe::boot_probe(ctx.handle);
  return {};
}

// --- the tables ---

constexpr BootStep kBootSteps[] = {
    {.number = 1,
     .run = [](BootContext& ctx) -> Status {
       task_manager::spawn_scheduler(ctx.handle);
       return {};
     }},
    {.number = 2,
     .run = [](BootContext& ctx) -> Status {
       dev_server_registry::note_app_handle(ctx.handle);
       shell_tools::note_app_handle(ctx.handle);
       mcp_host::live::note_app_handle(ctx.handle);
       mcp_host::live::install_live_link();
       local_runtime::runtime_events().note_app_handle(ctx.handle);
       model_store::note_app_handle(ctx.handle);
       voice_loop::note_app_handle(ctx.handle);
       return {};
     }},
    {.number = 3,
     .run = [](BootContext&) -> Status {
       local_runtime::bench::process_auto_bench().arm_at_boot_in_background();
       return {};
     }},
    {.number = 4,
     .run = [](BootContext& ctx) -> Status {
       local_runtime::load_pins_from_environment();
       if (!ctx.resources) return {};
       local_runtime::note_bundled_runtime_root(*ctx.resources / "runtimes");
       model_store::note_bundled_root(*ctx.resources / "resources" / "models");
       return {};
     }},
    {.number = 5, .run = &register_shell_plugins, .fatal = true},
    {.number = 6, .run = &start_boot_probe},
    {.number = 7,
     .run = [](BootContext&) -> Status {
       bootstrap::init_from_user_config();
       return {};
     }},
    {.number = 8, .run = &export_and_claim_data_dir, .fatal = true},
    {.number = 9,
     .run = [](BootContext&) -> Status {
       crypto::resume_onboarding_unlock();
       return {};
     },
     .settles_account = true},
    {.number = 10,
     .run = [](BootContext& ctx) -> Status {
       workspace_v1::start_workspace_watcher_loop(ctx.handle);
       git_identities::bootstrap();
       forge_release::migrate_vault_pats();
       return {};
     }},
    // Runs a crashed earlier process left behind: their groups are reaped, the ledger emptied.
    {.number = 11,
     .run = [](BootContext&) -> Status {
       if (auto data = layout::DataDir::find()) shell::sweep_ledger_at_boot(*data);
       return {};
     }},
    {.number = 12,
     .run = [](BootContext&) -> Status {
       toolchain_hygiene::start_janitor();
       return {};
     }},
    // The session binder, made once the data directory is exported, so its registry's audit log
    // lives under it for the whole run.
    {.number = 13,
     .run = [](BootContext&) -> Status {
       binder::process_binder();
       return {};
     }},
    {.number = 14, .run = &strip_retired_bindings},
    {.number = 15,
     .run = &asset_scope_and_office_bridge},
    {.number = 16,
     .run = &set_builtin_avatar_root},
    {.number = 17,
     .run = &migrate_agent_folders},
    {.number = 18,
     .run = &scaffold_instance,
     .skip_applies = &data_dir_found},
    {.number = 19,
     .run = [](BootContext& ctx) -> Status {
       security::spawn_hot_plug_watcher(ctx.handle);
       // The hub's native size first; the bridge places it on its tile only once onboarding is
       // complete (the wizard keeps its centred size), then the supervisor starts.
       const auto sized = desktop_integration::size_main_window_on_boot();
       tiling_commands::start_boot_tiling(sized == desktop_integration::HubSizing::Tiled);
       return {};
     }},
};

constexpr ExitStep kExitSteps[] = {
    {.number = 1, .run = &lsp::shutdown_all_at_exit},
    // The headless MCP sessions, within 3 seconds, then the live bridges, within 3 of their own.
    {.number = 2, .run = &mcp_host::live::close_mcp_sessions_and_bridges_at_exit},
    {.number = 3, .run = &shell::kill_all_at_exit},
    {.number = 4, .run = [] { terminal::kill_all_pty_sessions_at_exit(*terminal::process_pty_state()); }},
    // The model store's downloads end first (their workers are joined), then the benchmark (its
    // measuring server goes with it), every model server and every image server.
    {.number = 5,
     .run = [] {
       model_store::download::stop_download_workers();
       local_runtime::bench::process_auto_bench().stop();
       local_runtime::model_servers().kill_all_at_exit();
       local_runtime::kill_all_sd_servers_at_exit();
     }},
};

// The threads modules own, stopped (and joined) after the exit steps.
constexpr ThreadStop kThreadStops[] = {
    // The pass in progress ends first; then the task database's sequence runs out.
    {"task scheduler", &task_manager::stop_scheduler},
    {"task database", &task_manager::close_task_databases},
    {"workspace watcher loop", &workspace_v1::stop_workspace_watcher_loop},
    {"tool calls", &plugins::stop_tool_calls},
    // After the tool calls and the exit reap of the runs: every run's pipes have closed.
    {"command run output readers", &shell::stop_run_readers},
    {"terminal output readers", &terminal::stop_pty_readers},
    {"MCP session readers", &mcp_host::stop_mcp_readers},
    {"toolchain cache janitor", &toolchain_hygiene::stop_janitor},
    // The previews first: a start in progress may be provisioning through the SDK bootstrap.
    {"device previews, their streams and emulators", &device_preview::stop_device_previews},
    {"Android SDK bootstraps", &toolchain_sdk_bootstrap::stop_bootstraps},
    {"companion app installs", &mcp_installer::stop_installs},
    {"backup exports and restores", &backup::stop_backup_threads},
    {"attachment opener watches", &attachments::stop_attachment_openers},
    // After the tool calls: no operation holds a child any more, so each ends as it is unbound.
    {"session binder executors", &binder::stop_session_binder},
    // Each running turn is cancelled and joined; the streamed turns' manifest updates are written
    // after them. Their releases may start a re-arm thread, joined last.
    {"streamed chat turns and their manifest updates", &stream_turn::stop_stream_turns},
    {"chat turns", &chat_turn::stop_chat_turns},
    {"abort registry re-arm threads", &cancel_session::stop_abort_registry_threads},
    // After the chat turns, whose prompts read the memory: the ingestions a compaction started
    // end (stopped between chunks, or after their model call), then every agent's sequence runs out.
    {"memory ingestions", &memory::stop_background_ingestions},
    {"memory databases", &memory::close_memory_databases},
    {"boot probe", &boot_probe::stop_boot_probe},
    // The waiting thumbnail index is written as its writer stops.
    {"thumbnail maintenance", &thumbnails::stop_maintenance},
    {"mail bridge connections", &mail_bridge::stop},
    {"thumbnail index writer", &thumbnails::stop_index_writer},
    // After the exit step that shut every language server down.
    {"language-server readers", &lsp::stop_server_threads},
    {"window tracking poll loops and geometry watchers", &window_tracker::stop_window_tracking_threads},
    {"binding overlay rings", &binding_overlay::stop_binding_overlays},
    {"tiling supervisor", &tiling_commands::stop_tiling_supervisor},
    {"file-manager window registrars", &fs_windows::stop_fs_window_registrars},
    // Each dialogue stream is closed; its thread writes the file and reports the end.
    {"dialogue stream sessions", &elevenlabs_ttd::stop_dialogue_sessions},
    // The open local speech streams release their engines (the realtime child is killed and reaped).
    {"speech stream sessions", &voice_provider::stop_stream_sessions},
    {"office bridge", &office_bridge::stop_bridge},
    // Every voice-loop session ends; its recognition, recall and gate threads are joined.
    {"voice-loop sessions", &voice_loop::stop_voice_loop},
    // After the voice loop, whose cloud sessions close theirs: every realtime socket's thread.
    {"realtime transcription sessions", &scribe_stt::stop_scribe_sessions},
    {"read-aloud sessions", &readaloud_ws::stop_readaloud_sessions},
};

}  // namespace

std::span<const BootStep> boot_steps() { return kBootSteps; }
std::span<const ExitStep> exit_steps() { return kExitSteps; }
std::span<const ThreadStop> thread_stops() { return kThreadStops; }

}  // namespace quillmere::program

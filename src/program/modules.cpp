#include "program/modules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "agent_media/commands.h"
#include "agents/commands.h"
#include "attachments/commands.h"
#include "binding_overlay/commands.h"
#include "behavioral_focus/commands.h"
#include "backup/commands.h"
#include "binder/commands.h"
#include "cancel_session/commands.h"
#include "chat_store/commands.h"
#include "chat_turn/commands.h"
#include "chat_stream_mock/mock_streams.h"
#include "compaction/commands.h"
#include "crypto/commands.h"
#include "desktop_assistant/commands.h"
#include "desktop_assistant/plugin.h"
#include "mcp_installer/install_commands.h"
#include "mcp_host/live.h"
#include "desktop_integration/commands.h"
#include "editor_plugin/plugin.h"
#include "elevenlabs_api/commands.h"
#include "moss_fork/commands.h"
#include "elevenlabs_conversational/commands.h"
#include "elevenlabs_ttd/commands.h"
#include "editor_settings/commands.h"
#include "file_explorer/commands.h"
#include "forge_release/commands.h"
#include "git_identities/commands.h"
#include "git_tools/commands.h"
#include "identity/commands.h"
#include "internet_api/commands.h"
#include "internet_plugin/plugin.h"
#include "media_generation/plugin.h"
#include "image_provider/commands.h"
#include "jobdescriptions/commands.h"
#include "local_runtime/commands.h"
#include "lsp/commands.h"
#include "mail_duty/commands.h"
#include "office_bridge/commands.h"
#include "office_bridge/dispatch.h"
#include "mic_consent/mic_consent.h"
#include "memory/commands.h"
#include "mistral_api/commands.h"
#include "mind_control/commands.h"
#include "model_catalog/commands.h"
#include "model_posture/commands.h"
#include "model_store/commands.h"
#include "plugins/commands.h"
#include "providers/commands.h"
#include "qwen_api/commands.h"
#include "security/commands.h"
#include "stream_turn/commands.h"
#include "shell_tiling/commands.h"
#include "tiling_commands/commands.h"
#include "task_manager/commands.h"
#include "task_plugin/plugin.h"
#include "tessel_dispatch/plugin.h"
#include "thimra_editor/commands.h"
#include "thumbnails/commands.h"
#include "typst_pdf/commands.h"
#include "scribe_stt/commands.h"
#include "readaloud_ws/commands.h"
#include "voice_loop/commands.h"
#include "terminal/commands.h"
#include "toolchain_sdk_bootstrap/commands.h"
#include "device_preview/commands.h"
#include "mail_tools/commands.h"
#include "mail_tools/plugin.h"
#include "user/commands.h"
#include "vision/plugin.h"
#include "ssh_identity/assistant.h"
#include "voice_provider/commands.h"
#include "voice_settings/commands.h"
#include "workflow_scaffold/commands.h"
#include "window_tracker/commands.h"
#include "workspace_v1/commands.h"
#include "xai_api/commands.h"
#include "z_ai_api/commands.h"

namespace quillmere::program {

namespace {

// How to add a module: give it a register_commands(app::CommandTable&) in its own folder (and a
// register_state(app::ManagedState&) when it owns managed state, and a
// register_plugins(plugins::PluginRegistry&) when it serves plugins), add one entry below in build
// order naming the subsystems it owns (and, by name, any command of another subsystem it
// registers), put its library in this folder's CMakeLists.txt, add the hooks it installs in a
// lower module to wiring.cpp, and its boot and exit steps to the tables of steps.cpp. Nothing else
// in the program changes.
const std::vector<Module>& module_list() {
  static const auto* modules = new std::vector<Module>{
      {.name = "crypto", .subsystems = {2}, .register_commands = &crypto::register_commands},
      {.name = "user", .subsystems = {4}, .register_commands = &user::register_commands},
      {.name = "workspace_v1", .subsystems = {5}, .register_commands = &workspace_v1::register_commands},
      {.name = "agents", .subsystems = {6}, .register_commands = &agents::register_commands},
      // Of subsystem 7, the provider registry, keys and model assignments so far (the chat-turn
      // commands come with the chat engine, the session forwarders with the chat store).
      {.name = "providers",
       .commands = {"list_provider_presets", "list_provider_configs", "get_ivra_runtime_status", "save_provider_config", "set_provider_api_key", "test_provider_api_key", "remove_provider_api_key", "get_masked_provider_key", "assign_model_to_agent", "get_agent_model_assignment", "get_agent_model_assignments", "unassign_model_from_agent", "set_agent_default_model", "get_agent_default_model", "save_custom_provider", "remove_custom_provider", "add_custom_model", "remove_custom_model", "create_custom_provider", "add_custom_model_to_provider", "list_custom_providers", "get_custom_provider_icon_url"},
       .register_commands = &providers::register_commands},
      {.name = "model_catalog", .subsystems = {8}, .register_commands = &model_catalog::register_commands},
      // The session forwarders of subsystem 7 hand their work to the chat session store.
      {.name = "chat_store",
       .subsystems = {10},
       .commands = {"ensure_chat_session", "load_chat_session", "load_chat_session_page",
                    "get_chat_session_for_workspace", "persist_user_message", "persist_system_message",
                    "persist_assistant_message", "update_message_content", "update_message_ask_user",
                    "update_message_proposal", "update_message_ssh_setup", "update_message_git_identity",
                    "update_message_forge_release", "update_message_generated_files",
                    "update_message_workflow_proposal", "truncate_chat_session", "drop_trailing_error_messages",
                    "rename_chat_session", "archive_chat_session", "move_chat_session", "get_session_settings",
                    "save_session_settings", "set_session_elevated_access", "get_session_usage",
                    "save_session_generated_files"},
       .register_commands = &chat_store::register_commands},
      // The compaction, handoff and title forwarders of subsystem 7 hand their work to compaction.
      {.name = "compaction",
       .commands = {"compact_session", "read_session_handoff", "generate_session_title"},
       .register_commands = &compaction::register_commands},
      // The chat attachment commands, and the read-aloud forwarder of subsystem 7.
      {.name = "attachments",
       .subsystems = {14},
       .commands = {"attach_agent_audio_to_message"},
       .register_commands = &attachments::register_commands},
      // The two non-streaming chat commands of subsystem 7, served by the chat engine's turns.
      {.name = "chat_turn",
       .commands = {"send_chat_message", "send_chat_message_with_tools"},
       .register_commands = &chat_turn::register_commands},
      {.name = "model_posture", .subsystems = {13}, .register_commands = &model_posture::register_commands},
      // Of subsystem 33, the model store's commands built so far.
      {.name = "model_store",
       .commands = {"model_store_set_params", "model_store_host_verdict", "model_store_host_verdicts",
                    "install_user_model", "install_user_model_dynamic", "uninstall_user_model", "model_store_cancel_download",
                    "model_store_inventory", "system_models_provision", "browse_models", "browse_card",
                    "local_served_context", "model_store_local_ctx_info"},
       .register_commands = &model_store::register_commands},
      {.name = "security", .subsystems = {16}, .register_commands = &security::register_commands},
      {.name = "identity", .subsystems = {18}, .register_commands = &identity::register_commands},
      // Of subsystem 7, the repository status snapshot, served by the editor plugin's git pieces.
      {.name = "git_tools", .commands = {"git_status_snapshot"}, .register_commands = &git_tools::register_commands},
      // Of subsystem 19, the workflow project scaffold.
      {.name = "workflow_scaffold",
       .commands = {"scaffold_workflow_project"},
       .register_commands = &workflow_scaffold::register_commands},
      {.name = "plugins",
       .subsystems = {15},
       .register_commands = &plugins::register_commands,
       .register_plugins = &plugins::register_plugins},
      // Of subsystem 19, the editor plugin's tools so far (its UI command comes with the scaffold).
      {.name = "editor_plugin", .register_plugins = &editor_plugin::register_plugins},
      // Agent memory: its two commands and the memory plugin's tools (after the plugins module,
      // whose description of the plugin it completes with the tools' execute).
      {.name = "memory",
       .subsystems = {22},
       .register_commands = &memory::register_commands,
       .register_plugins = &memory::register_plugins},
      // Of subsystem 46, the session binder, its folder binding commands and the file-operation audit view so far.
      {.name = "binder",
       .commands = {"bind_folder", "elevate_binding", "revoke_binding", "bind_session_sandbox", "list_fs_audit_records"},
       .register_commands = &binder::register_commands},
      // Of subsystem 46, the behavioural focus settings.
      {.name = "behavioral_focus",
       .commands = {"app_focus_load", "app_focus_save", "app_focus_reset", "app_focus_default"},
       .register_commands = &behavioral_focus::register_commands},
      // Of subsystem 46, the file explorer's listing, copy, move, rename, delete and host import.
      {.name = "file_explorer",
       .commands = {"file_explorer_list_directory", "file_explorer_copy_files", "file_explorer_move_files",
                    "file_explorer_rename_file", "file_explorer_delete_files", "file_explorer_copy_host_file_to_folder"},
       .register_commands = &file_explorer::register_commands},
      // Of subsystem 46, the thumbnail cache and its purges.
      {.name = "thumbnails",
       .commands = {"get_thumbnail_path", "purge_thumbnail_cache", "purge_agent_thumbnails"},
       .register_commands = &thumbnails::register_commands},
      // Of subsystem 12 (the streaming chat turn), the named cancel and the development streams so far.
      {.name = "cancel_session",
       .commands = {"cancel_chat_session"},
       .register_commands = &cancel_session::register_commands},
      {.name = "chat_stream_mock",
       .commands = {"dev_chat_stream_mock", "dev_chat_stream_mock_stall"},
       .register_commands = &chat_stream_mock::register_commands},
      // The streamed chat turn, a chat-turn command of subsystem 7 whose body is the chat engine's.
      {.name = "stream_turn",
       .commands = {"send_chat_message_with_tools_stream"},
       .register_commands = &stream_turn::register_commands},
      // Of subsystem 20, the editor window's file, search, copy, device and remote commands.
      {.name = "thimra_editor",
       .commands = {"app_list_directory", "app_read_text_file", "app_write_binary_file", "app_write_text_file",
                    "app_create_file", "app_create_directory", "app_delete_file", "app_rename_file",
                    "app_search_in_directory", "copy_generated_file_to_workspace",
                    "copy_session_attachment_to_workspace", "pick_save_file_path", "save_file_to_device",
                    "save_binary_file_to_device", "export_file_to_device", "save_local_file_to_device",
                    "pick_files_for_attach", "read_host_files_for_attach", "pick_and_read_document_file",
                    "read_local_file_base64", "delete_local_file_by_path", "fetch_remote_image",
                    "download_remote_file_to_device"},
       .register_commands = &thimra_editor::register_commands},
      {.name = "editor_settings",
       .commands = {"read_editor_settings", "write_editor_settings"},
       .register_commands = &editor_settings::register_commands},
      {.name = "typst_pdf", .commands = {"generate_pdf"}, .register_commands = &typst_pdf::register_commands},
      // Subsystem 21: the terminals with the dev-server list, and the Android SDK.
      {.name = "terminal",
       .commands = {"pty_spawn", "pty_write", "pty_resize", "pty_kill", "pty_buffered_output", "list_dev_servers"},
       .register_commands = &terminal::register_commands},
      {.name = "toolchain_sdk_bootstrap",
       .commands = {"android_sdk_status", "android_sdk_bootstrap"},
       .register_commands = &toolchain_sdk_bootstrap::register_commands},
      // Subsystem 38: the mail bridge, the agents' mail tools and the mail client's add-on.
      {.name = "mail_tools",
       .subsystems = {38},
       .register_commands = &mail_tools::register_commands,
       .register_plugins = &mail_tools::register_plugins},
      // Subsystem 47: the Android device preview.
      {.name = "device_preview",
       .commands = {"device_preview_start_chain", "device_preview_stop_chain", "device_preview_see"},
       .register_commands = &device_preview::register_commands},
      // Of subsystem 25, the task and calendar commands of the interface.
      {.name = "task_manager",
       .commands = {"task_manager_create", "task_manager_list", "task_manager_get", "task_manager_patch",
                    "task_manager_set_status", "task_manager_set_session", "task_manager_delete",
                    "task_manager_list_runs", "task_manager_run_finish", "task_manager_unsettled_runs",
                    "task_manager_list_in_range", "task_manager_runs_in_range", "task_manager_run_now",
                    "event_create", "event_get", "event_list_in_range", "event_update", "event_delete",
                    "event_delete_occurrence", "event_update_occurrence", "event_move_occurrence"},
       .register_commands = &task_manager::register_commands},
      // Of subsystem 25, the agents' task and calendar tools and each agent's task access.
      {.name = "task_plugin",
       .commands = {"task_manager_get_agent_config", "task_manager_save_agent_config"},
       .register_commands = &task_plugin::register_commands,
       .register_plugins = &task_plugin::register_plugins},
      // Of subsystem 26, the desktop assistant's tools so far, with the application catalogue, the
      // stop of a run and the open-with commands.
      {.name = "desktop_assistant",
       .commands = {"desktop_app_catalog", "desktop_app_icon", "run_command_stop", "desktop_open_with",
                    "desktop_open_url_with", "desktop_open_default_app", "desktop_open_with_options",
                    "desktop_url_open_options", "desktop_open_software_manager", "desktop_open_file_guard"},
       .register_commands = &desktop_assistant::register_commands,
       .register_plugins = &desktop_assistant::register_plugins},
      // Of subsystem 28, the vision plugin (tools for attached images and videos, no command), the
      // voice-and-video-calls description (in the plugins module), mind control and job descriptions.
      {.name = "vision", .register_plugins = &vision::register_plugins},
      {.name = "mind_control",
       .commands = {"mind_control_load_profile", "mind_control_save_profile"},
       .register_commands = &mind_control::register_commands,
       .register_plugins = &mind_control::register_plugins},
      {.name = "jobdescriptions",
       .commands = {"read_jobdescription", "read_jobdesc_label", "save_jobdescription"},
       .register_commands = &jobdescriptions::register_commands},
      // Of subsystem 29, the agent's media: reference pictures, the wizard's picture pool, voice
      // samples, candidates and metadata, media files as data URLs and their pickers.
      {.name = "agent_media",
       .commands = {"save_agent_reference_image", "list_agent_reference_images", "delete_agent_reference_image",
                    "save_agent_reference_audio", "list_agent_reference_audio", "delete_agent_reference_audio",
                    "list_agent_voice_candidates", "delete_agent_voice_candidate", "clear_agent_voice_candidates",
                    "save_voice_candidate", "save_wizard_image", "list_wizard_images", "delete_wizard_image",
                    "clear_wizard_images", "save_voice_meta", "read_voice_meta", "voice_reference_status",
                    "delete_voice_meta", "read_audio_as_data_url", "pick_image_file", "pick_audio_file",
                    "read_image_as_data_url"},
       .register_commands = &agent_media::register_commands},
      // Of subsystem 30, the direct media calls of Mistral, xAI and Z.AI.
      {.name = "mistral_api",
       .commands = {"mistral_fim", "mistral_embed", "mistral_ocr", "mistral_text_to_speech", "mistral_speech_to_text"},
       .register_commands = &mistral_api::register_commands},
      {.name = "xai_api",
       .commands = {"xai_generate_image", "xai_generate_video", "xai_text_to_speech", "xai_speech_to_text"},
       .register_commands = &xai_api::register_commands},
      // The remote voice service: account voices, the dialogue stream and the voice-call set-up.
      {.name = "elevenlabs_api",
       .subsystems = {35},
       .register_commands = [](app::CommandTable& t) {
         elevenlabs_api::register_commands(t);
         elevenlabs_ttd::register_commands(t);
         elevenlabs_conversational::register_commands(t);
       }},
      // The voice loop of a live call (capture sessions, the call state and barge-in), the remote
      // speech-to-text (realtime sockets and batch requests) and microphone consent.
      {.name = "voice_loop",
       .subsystems = {37},
       .register_commands = [](app::CommandTable& t) {
         voice_loop::register_commands(t);
         scribe_stt::register_commands(t);
         mic_consent::register_commands(t);
       }},
      // Of subsystem 36, speech (one-shot and streamed), voice clones and voice lists.
      {.name = "voice_provider",
       .commands = {"voice_tts", "voice_tts_stream", "voice_clone", "voice_list_voices"},
       .register_commands = &voice_provider::register_commands},
      // Settings → Voice: the default voice of speech output, and the realtime speech bundle's
      // explicit install and removal.
      {.name = "voice_settings",
       .commands = {"voice_settings_get", "voice_settings_save"},
       .register_commands = &voice_settings::register_commands},
      {.name = "moss_fork", .subsystems = {34}, .register_commands = &moss_fork::register_commands},
      // The read-aloud socket of subsystem 36.
      {.name = "readaloud_ws",
       .commands = {"readaloud_ws_open", "readaloud_ws_send", "readaloud_ws_close"},
       .register_commands = &readaloud_ws::register_commands},
      {.name = "z_ai_api",
       .commands = {"zai_generate_image", "zai_generate_video", "zai_transcribe", "zai_ocr"},
       .register_commands = &z_ai_api::register_commands},
      // Web search and page fetches: the internet settings and keys, the test search and the
      // web-search plugin.
      {.name = "internet_api",
       .commands = {"internet_get_settings", "internet_save_settings", "internet_set_api_key",
                    "internet_remove_api_key", "internet_test_search"},
       .register_commands = &internet_api::register_commands,
       .register_plugins = &internet_plugin::register_plugins},
      // Of subsystem 29, the image commands: the dispatch to the local image server, fal and Venice.
      {.name = "image_provider",
       .commands = {"fal_generate_image", "fal_transform_image"},
       .register_commands = &image_provider::register_commands},
      // Of subsystem 28, the media-generation plugin over the image dispatch, the generation queue
      // and the reference pictures (no command).
      {.name = "media_generation", .register_plugins = &media_generation::register_plugins},
      // Of subsystem 27, the companion apps' plugins and the page's commands for their MCP servers
      // (live control and the installs come with their own modules).
      {.name = "tessel_dispatch",
       .commands = {"mcp_host_status", "mcp_host_list_tools", "mcp_host_call", "mcp_host_shutdown", "tessel_call"},
       .register_commands = &tessel_dispatch::register_commands,
       .register_plugins = &tessel_dispatch::register_plugins},
      {.name = "backup", .subsystems = {48}, .register_commands = &backup::register_commands},
      {.name = "desktop_integration",
       .subsystems = {49},
       .register_commands = &desktop_integration::register_commands},
      // Of subsystem 27, the companion apps' installer: install status, the app and launcher
      // installs with their cancel, and opening an app.
      {.name = "mcp_installer",
       .commands = {"tessel_install_status", "tessel_install_app", "tessel_install_launcher", "tessel_cancel_install",
                    "tessel_open_app"},
       .register_commands = &mcp_installer::register_commands},
      // Of subsystem 30, the Qwen media calls.
      {.name = "qwen_api",
       .commands = {"qwen_embed", "qwen_rerank", "qwen_generate_image", "qwen_generate_video", "qwen_speech_to_text",
                    "qwen_text_to_speech"},
       .register_commands = &qwen_api::register_commands},
      // Of subsystem 32, the local runtime's status, provisioning, liveness and benchmark commands.
      {.name = "local_runtime",
       .commands = {"local_runtime_status", "local_runtime_ensure_llama_server", "local_server_alive",
                    "local_runtime_bench"},
       .register_commands = &local_runtime::register_commands},
      // Of subsystem 27, live control of a running companion window: attach, detach and status.
      {.name = "lsp", .subsystems = {41}, .register_commands = &lsp::register_commands},
      // Subsystem 39, the mail duty: remote instructions, the routing and its dispatch, the duty log
      // and outcomes, the mail signatures.
      {.name = "mail_duty", .subsystems = {39}, .register_commands = &mail_duty::register_commands},
      {.name = "office_bridge",
       .subsystems = {40},
       .register_commands = &office_bridge::register_commands,
       .register_plugins = &office_bridge::register_plugins},
      {.name = "mcp_live",
       .commands = {"tessel_live_attach", "tessel_live_detach", "tessel_live_status"},
       .register_commands = &mcp_host::live::register_commands},
      // Of subsystem 42, the git identities with the managed git configuration, the machine's setups
      // and the account probes, and the SSH assistant.
      {.name = "git_identities",
       .commands = {"git_identities_list", "git_identities_set", "git_identities_remove", "git_identities_activate",
                    "git_identities_rescan", "git_identities_probe_username", "git_identities_probe_account",
                    "git_identities_machine_setups", "git_identities_set_icon", "git_identity_apply_to_repo"},
       .register_commands = &git_identities::register_commands},
      // Subsystem 43: forge tokens in git's credential file, their move out of the vault, releases.
      {.name = "forge_release", .subsystems = {43}, .register_commands = &forge_release::register_commands},
      {.name = "ssh_identity",
       .commands = {"ssh_assist_keygen", "ssh_assist_test", "ssh_assist_show_block"},
       .register_commands = &ssh_identity::register_commands},
      // Of subsystem 44, window tracking on X11: the active and visible windows, change tracking
      // and geometry subscriptions (the binding overlays come with their own module).
      {.name = "window_tracker",
       .commands = {"get_active_window", "start_active_window_tracking", "stop_active_window_tracking",
                    "get_visible_windows", "start_visible_windows_tracking", "stop_visible_windows_tracking",
                    "subscribe_window_geometry", "unsubscribe_window_geometry"},
       .register_commands = &window_tracker::register_commands},
      // Of subsystem 44, the binding overlays: the ring round a window bound to a chat.
      {.name = "binding_overlay",
       .commands = {"create_binding_overlay", "destroy_binding_overlay", "destroy_all_binding_overlays"},
       .register_commands = &binding_overlay::register_commands},
      // Of subsystem 45, the tiling bridge's status and its list of windows, the tiling commands
      // and the onboarding flag.
      {.name = "shell_tiling",
       .commands = {"tiling_bridge_status", "tiling_list_windows"},
       .register_commands = &shell_tiling::register_commands},
      {.name = "tiling_commands",
       .commands = {"tiling_apply_default", "tiling_tile_spawned", "tiling_extension_state",
                    "tiling_extension_set_enabled", "set_onboarding_wizard_active"},
       .register_commands = &tiling_commands::register_commands},
  };
  return *modules;
}

// One managed state in the order of start-up: the function that registers it, or null while its
// owner is not built (nothing is registered for it then).
struct StateEntry {
  std::string_view name;
  void (*manage)(app::ManagedState&);
};

constexpr StateEntry kStateOrder[] = {
    {"PTY state (terminals)", &terminal::register_state},
    {"vault", &crypto::register_state},
    {"abort registry (streaming chat)", nullptr},
    {"language-server registry", &lsp::register_state},
    {"microphone consent (voice loop)", &mic_consent::register_state},
};

}  // namespace

std::span<const Module> built_modules() { return module_list(); }

const Module& module_named(std::string_view name) {
  for (const Module& m : module_list()) {
    if (m.name == name) return m;
  }
  std::fprintf(stderr, "quillmere-engine: no module `%.*s` in the program\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

void register_module_commands(app::CommandTable& table, const Module& module) {
  if (!module.register_commands) return;
  app::ModuleRegistration registration(table, module.name, module.subsystems, module.commands);
  module.register_commands(table);
}

void register_module_commands(app::CommandTable& table, std::string_view module_name) {
  register_module_commands(table, module_named(module_name));
}

void register_all_commands(app::CommandTable& table) {
  for (const Module& m : module_list()) register_module_commands(table, m);
}

void register_all_plugins(plugins::PluginRegistry& registry) {
  for (const Module& m : module_list()) {
    if (m.register_plugins) m.register_plugins(registry);
  }
}

bool is_built_command(const app::CommandInfo& info) {
  for (const Module& m : module_list()) {
    if (std::find(m.subsystems.begin(), m.subsystems.end(), info.owner) != m.subsystems.end()) return true;
    if (std::find(m.commands.begin(), m.commands.end(), info.name) != m.commands.end()) return true;
  }
  return false;
}

void register_managed_state(app::ManagedState& state) {
  for (const StateEntry& entry : kStateOrder) {
    if (entry.manage) entry.manage(state);
  }
}

}  // namespace quillmere::program

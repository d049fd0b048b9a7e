// What the program is made of: the commands of every module that is built, registered into the
// one command table, and the managed state of every built owner. This file sits above all those
// modules (library qm_program_table); a module that adds commands adds its register_* call here.
#include "app/application.h"
#include "app/builtin_commands.h"
#include "agents/commands.h"
#include "cancel_session/commands.h"
#include "chat_store/commands.h"
#include "chat_store/store_hooks.h"
#include "chat_stream_mock/mock_streams.h"
#include "crypto/vault.h"
#include "providers/commands.h"
#include "security/commands.h"
#include "user/commands.h"
#include "user/home_workspace.h"
#include "workspace_v1/commands.h"
#include "workspace_v1/home.h"
#include "workspace_v1/members.h"

namespace quillmere::app {

void register_builtin_commands(CommandTable& table) {
  user::register_user_commands(table);
  workspace_v1::register_workspace_commands(table);
  agents::register_agent_commands(table);
  chat_store::register_chat_store_commands(table);
  security::register_security_commands(table);
  providers::register_provider_commands(table);
  cancel_session::register_cancel_session_commands(table);
  chat_stream_mock::register_mock_stream_commands(table);
  register_secret_commands(table);
  register_frontend_log_commands(table);
}

void install_module_providers() {
  chat_store::install_store_hooks();
  user::set_home_workspace_hooks({
      .ensure_home = [](std::string_view username) -> Status {
        auto home = workspace_v1::ensure_home_workspace_sync(username, std::nullopt);
        if (!home) return fail(home.error());
        return {};
      },
      .add_home_member = [](const std::filesystem::path& data, std::string_view agentname) {
        return workspace_v1::add_member_to_workspace_by_type_sync(data, workspace_v1::kTypeHome, agentname);
      },
  });
}

void register_builtin_state(ManagedState& state) {
  // Start-up order: PTY state, vault, abort registry, language-server registry, microphone
  // consent; each is registered once its owner is built.
  state.manage("vault", crypto::init_global_vault());
}

const CommandTable& command_table() {
  static const CommandTable* table = [] {
    install_module_providers();
    auto* t = new CommandTable();
    register_builtin_commands(*t);
    return t;
  }();
  return *table;
}

ManagedState& managed_state() {
  static ManagedState* state = [] {
    auto* s = new ManagedState();
    register_builtin_state(*s);
    return s;
  }();
  return *state;
}

}  // namespace quillmere::app

#include "program/wiring.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "chat_store/store_hooks.h"
#include "executor/registry.h"
#include "plugins/dispatcher.h"
#include "security/audit_store.h"
#include "user/home_workspace.h"
#include "utils/data_dir.h"
#include "workspace_v1/home.h"
#include "workspace_v1/members.h"

namespace quillmere::program {

void install_module_providers() {
  chat_store::install_store_hooks();
  security::register_audit_log_rekey();
  // The process's executor registry, with the persistent audit log once the data directory is
  // known; the session binder adds the bound roots when it is built.
  plugins::set_session_bindings([] {
    static std::mutex mutex;
    static std::shared_ptr<executor::ExecutorRegistry> registry;
    std::lock_guard lock(mutex);
    if (!registry) {
      auto data = utils::find_quillmere_data_dir();
      if (!data) return plugins::SessionBindings{};
      registry = executor::ExecutorRegistry::with_persistent_audit(*data);
    }
    return plugins::SessionBindings{registry, {}};
  });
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

}  // namespace quillmere::program

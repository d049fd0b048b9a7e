/*
 * Routes command calls through a table built on first use, with a context pointing at managed
 * state built the same way.
 */
#include "program/program.h"

#include "app/application.h"
#include "app/cancel_registry.h"
#include "program/modules.h"
#include "program/wiring.h"

namespace quillmere::program {

const app::CommandTable& command_table() {
  // Never deleted, so no destructor runs at exit; registration must not call back here, as
  // re-entering a static's initializer is undefined.
  static const app::CommandTable* table = [] {
    install_module_providers();
    auto* t = new app::CommandTable();
    register_all_commands(*t);
    // The plugins go in with the commands that serve them.
    register_all_plugins(plugins::plugin_registry());
    return t;
  }();
  return *table;
}

app::ManagedState& managed_state() {
  static app::ManagedState* state = [] {
    auto* s = new app::ManagedState();
    register_managed_state(*s);
    return s;
  }();
  return *state;
}

app::CommandContext application_context() {
  return app::CommandContext{app::current_app_handle(), &managed_state(), &app::async_runtime(),
                            &app::cancel_registry()};
}

bool dispatch_command(app::CommandCall&& call) {
  // The context is made before the lookup, so even an unknown name builds the managed state.
  return command_table().dispatch(std::move(call), application_context());
}

}  // namespace quillmere::program

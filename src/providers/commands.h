// The UI commands of the provider registry, the model assignments and the custom providers, and
// their registration into the application's command table with their argument keys. Every
// command runs its body on a worker of the blocking pool (the table's asynchronous mode); a body
// that throws answers "Task panicked: {error}". The program registers them through
// register_commands (src/program/modules.cpp).
#pragma once

#include <string>
#include <string_view>

#include "agents/agent_folders.h"
#include "agents/config_records.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "app/event_catalog.h"
#include "providers/assignment_commands.h"
#include "providers/custom_commands.h"
#include "providers/provider_commands.h"
#include "user/commands.h"

namespace quillmere::providers {

namespace commands_detail {

// Runs the body and, when it succeeded, announces the catalogue change to every window.
template <class F>
auto announcing(const app::AppHandlePtr& handle, F&& body) -> decltype(body()) {
  // The guard turns a throw into an error result, so a failing body still arrives at the test
  // below as a value.
  auto result = agents::run_guarded(std::forward<F>(body));
  // Sent after the body has returned and before the caller gets the answer, so whoever reads the
  // catalogue on this event finds the finished change. A failed body sends nothing.
  if (result) app::emit_event(handle, app::events::CatalogUpdated{});
  return result;
}

}  // namespace commands_detail

// Binds the command names to their bodies. A lambda with input owns it by value and lends it to
// the inner lambda by reference, which works because the guard runs the body to its end before
// returning. Names and argument keys are what the UI calls with, so changing one here breaks its
// callers. Argument descriptors follow the order of the lambda's parameters.
inline void register_commands(app::CommandTable& table) {
  using agents::run_guarded;
  using app::AppHandlePtr;
  using app::arg;
  using commands_detail::announcing;

  // This command returns a bare list, not a Result, so it catches for itself: a throw gives an
  // empty list where the others answer an error. Both returns must have one type, since the
  // lambda's return type is deduced from them.
  table.add("list_provider_presets", [] {
    try {
      return list_provider_presets();
    } catch (...) {
      return std::vector<ProviderConfig>{};
    }
  });
  table.add("list_provider_configs", [] { return run_guarded([] { return list_provider_configs(); }); });
  table.add("get_ivra_runtime_status", [] { return run_guarded([] { return get_ivra_runtime_status(); }); });
  table.add("save_provider_config",
            [](SaveProviderConfigInput in) { return run_guarded([&] { return save_provider_config(in); }); },
            arg<SaveProviderConfigInput>("input"));
  // The handle has no argument key; the UI sends only "input". Storing or removing a key goes
  // through announcing, while testing or masking one does not.
  table.add(
      "set_provider_api_key",
      [](AppHandlePtr h, SetProviderApiKeyInput in) { return announcing(h, [&] { return set_provider_api_key(in); }); },
      app::app_handle(), arg<SetProviderApiKeyInput>("input"));
  table.add("test_provider_api_key",
            [](ProviderKeyInput in) { return run_guarded([&] { return test_provider_api_key(in); }); },
            arg<ProviderKeyInput>("input"));
  table.add(
      "remove_provider_api_key",
      [](AppHandlePtr h, ProviderKeyInput in) { return announcing(h, [&] { return remove_provider_api_key(in); }); },
      app::app_handle(), arg<ProviderKeyInput>("input"));
  table.add("get_masked_provider_key",
            [](ProviderKeyInput in) { return run_guarded([&] { return get_masked_provider_key_command(in); }); },
            arg<ProviderKeyInput>("input"));

  // Assign, unassign and set-default share one input type, and the getters share another. None of
  // these commands is wrapped in announcing.
  table.add("assign_model_to_agent",
            [](AssignModelToAgentInput in) { return run_guarded([&] { return assign_model_to_agent(in); }); },
            arg<AssignModelToAgentInput>("input"));
  table.add("get_agent_model_assignment",
            [](agents::AgentReferenceInput in) { return run_guarded([&] { return get_agent_model_assignment(in); }); },
            arg<agents::AgentReferenceInput>("input"));
  table.add("get_agent_model_assignments",
            [](agents::AgentReferenceInput in) { return run_guarded([&] { return get_agent_model_assignments(in); }); },
            arg<agents::AgentReferenceInput>("input"));
  table.add("unassign_model_from_agent",
            [](AssignModelToAgentInput in) { return run_guarded([&] { return unassign_model_from_agent(in); }); },
            arg<AssignModelToAgentInput>("input"));
  table.add("set_agent_default_model",
            [](AssignModelToAgentInput in) { return run_guarded([&] { return set_agent_default_model(in); }); },
            arg<AssignModelToAgentInput>("input"));
  table.add("get_agent_default_model",
            [](agents::AgentReferenceInput in) { return run_guarded([&] { return get_agent_default_model(in); }); },
            arg<agents::AgentReferenceInput>("input"));

  // Adds an entry under a plain id, without a key or an icon. create_custom_provider below builds
  // a "custom/" id, stores a key and may add an icon.
  table.add("save_custom_provider",
            [](SaveCustomProviderInput in) { return run_guarded([&] { return save_custom_provider(in); }); },
            arg<SaveCustomProviderInput>("input"));
  table.add("remove_custom_provider",
            [](RemoveCustomProviderInput in) { return run_guarded([&] { return remove_custom_provider(in); }); },
            arg<RemoveCustomProviderInput>("input"));
  // The caller gives label and category here; add_custom_model_to_provider takes the label from
  // the model name and fixes the category to "chat".
  table.add("add_custom_model", [](AddCustomModelInput in) { return run_guarded([&] { return add_custom_model(in); }); },
            arg<AddCustomModelInput>("input"));
  table.add("remove_custom_model",
            [](RemoveCustomModelInput in) { return run_guarded([&] { return remove_custom_model(in); }); },
            arg<RemoveCustomModelInput>("input"));
  table.add(
      "create_custom_provider",
      [](AppHandlePtr h, CreateCustomProviderInput in) { return announcing(h, [&] { return create_custom_provider(in); }); },
      app::app_handle(), arg<CreateCustomProviderInput>("input"));
  table.add(
      "add_custom_model_to_provider",
      [](AppHandlePtr h, AddCustomModelToProviderInput in) {
        return announcing(h, [&] { return add_custom_model_to_provider(in); });
      },
      app::app_handle(), arg<AddCustomModelToProviderInput>("input"));
  table.add("list_custom_providers", [] { return run_guarded([] { return list_custom_providers(); }); });
  // Takes a bare string under "providerId", not an "input" object. An unknown provider or one
  // without an icon gives an empty optional, not an error.
  table.add("get_custom_provider_icon_url",
            [](std::string id) { return run_guarded([&] { return get_custom_provider_icon_url(id); }); },
            arg<std::string>("providerId"));
}

}  // namespace quillmere::providers

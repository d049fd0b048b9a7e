// The twelve catalogue commands and their registration into the application's command table,
// with their argument keys. The program registers them through register_commands
// (src/program/modules.cpp).
#pragma once

#include <filesystem>
#include <string>

#include "app/app_handle.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "app/event_catalog.h"
#include "app/reply.h"
#include "app/resources.h"
#include "model_catalog/catalog_commands.h"

namespace quillmere::model_catalog {

// The program's resource folder, below which resources/catalog/model_catalog.json lies.
inline std::filesystem::path resource_dir() { return app::resource_root().value_or(app::build_tree_root()); }

// Tells the pages that the catalogue changed; a delivery that fails changes no answer.
inline void emit_catalog_updated(const app::AppHandlePtr& handle) {
  // Without a handle there is nobody to tell, so the call does nothing and the command goes on to
  // its answer.
  if (!handle) return;
  try {
    // Whatever this throws is swallowed below. By now the synchronisation has succeeded, and an
    // exception here would replace its result with an error.
    app::emit_event(*handle, app::events::CatalogUpdated{});
  } catch (...) {
  }
}

// Each entry pairs a command name with a handler and then one descriptor per handler parameter, in
// the same order. Changing a handler's parameters therefore means changing the descriptors after
// it. The resource folder is worked out inside the handlers, so at each call and not at
// registration.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("get_model_catalog", [] { return get_model_catalog(resource_dir()); });
  table.add("sync_model_catalog",
            [](app::AppHandlePtr handle, app::StopSignalPtr stop) {
              // The handle serves twice, inside the synchronisation and for the event after it;
              // the stop signal goes only to the synchronisation.
              auto summary = sync_model_catalog(resource_dir(), {handle, stop});
              // A failed synchronisation sends no event and its error is returned as it is. On
              // success the event goes out before the answer.
              if (summary) emit_catalog_updated(handle);
              return summary;
            },
            app::app_handle(), app::stop_signal());
  table.add("sync_provider_models",
            [](app::AppHandlePtr handle, app::StopSignalPtr stop, std::string provider_id) {
              // The resource folder comes first here, the provider second, while the command's own
              // caller supplies only the provider.
              auto done = sync_provider_models(resource_dir(), provider_id, {handle, stop});
              if (done) emit_catalog_updated(handle);
              return done;
            },
            app::app_handle(), app::stop_signal(), arg<std::string>("providerId"));
  // From here on no handler emits the catalogue event itself.
  table.add("get_user_models", [] { return get_user_models(); });
  table.add("add_user_model", [](AddUserModelInput input) { return add_user_model(input); },
            arg<AddUserModelInput>("input"));
  table.add("remove_user_model", [](RemoveUserModelInput input) { return remove_user_model(input); },
            arg<RemoveUserModelInput>("input"));
  table.add("add_model_from_catalog",
            [](AddModelFromCatalogInput input) { return add_model_from_catalog(resource_dir(), input); },
            arg<AddModelFromCatalogInput>("input"));
  // The two keys here are in snake case, whereas sync_provider_models takes "providerId". The key
  // texts are part of what callers send, so making them uniform would break existing calls.
  table.add("get_model_overrides",
            [](std::string provider_id, std::string model_id) {
              return get_model_overrides(resource_dir(), provider_id, model_id);
            },
            arg<std::string>("provider_id"), arg<std::string>("model_id"));
  table.add("set_model_override", [](SetModelOverrideInput input) { return set_model_override(input); },
            arg<SetModelOverrideInput>("input"));
  table.add("reset_model_override", [](ResetModelOverrideInput input) { return reset_model_override(input); },
            arg<ResetModelOverrideInput>("input"));
  table.add("get_compute_preference", [] { return get_compute_preference(); });
  table.add("set_compute_choice", [](SetComputeChoiceInput input) { return set_compute_choice(input); },
            arg<SetComputeChoiceInput>("input"));
}

}  // namespace quillmere::model_catalog

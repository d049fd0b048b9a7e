// Installing a suggested model and uninstalling a user model, with the uninstall's cascade into
// the agents' model assignments and default models and into the user model library.
//
// An install only starts the download (download/fetched.h) and returns; the page follows it
// through the status events. An uninstall first stops a download of the model that is still
// running and waits for its worker to end, so no worker writes into the folder after it is gone;
// then it stops the model's servers (its model server and its image server) and removes the folder and the references to the model.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::model_store {

// Errors: "model_store: unknown user model '{id}'", "QuillmereData directory not found.", a hub
// address that is not set (sources/endpoints.h), and a file of the model without pins.
Status install_user_model(std::string_view id);

// Errors, in the order they are checked: "model_store: invalid user model id", "model_store: a
// system model is not uninstallable", "QuillmereData directory not found.", "model_store: the
// download of '{id}' did not stop", "model_store: no user model '{id}'", "model_store: refusing
// the symbolic link at {path}", "model_store: failed to remove '{id}': {e}".
Status uninstall_user(std::string_view id);
Status uninstall_user_in(const layout::DataDir& data_dir, std::string_view id,
                         std::chrono::milliseconds download_stop_limit = std::chrono::seconds(30));

// Drops the agents' assignments of the local model `id`, and the default model of an agent that
// had one when it names that model. Failures are logged, never returned.
void sweep_agent_assignments_for_uninstalled_local(const layout::DataDir& data_dir, std::string_view id);

}  // namespace quillmere::model_store

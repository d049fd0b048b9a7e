// The provisioning gate: one call that starts making every system component ready, the injection
// guard's classifier, the embedding model and the two local runtimes, without waiting for any of
// them. Their progress and outcome reach the page through the model store's and the runtime's
// status events.
#pragma once

#include "base/result.h"

namespace quillmere::model_store {

// Starts the classifier's copy, the embedding model's download and the llama-server and image
// runtimes' installs (each on a worker of the store's download group). Fails only when the
// embedding download cannot start (its error text; the runtimes are then not started).
Status system_models_provision();

}  // namespace quillmere::model_store

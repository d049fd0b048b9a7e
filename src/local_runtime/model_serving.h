// Serving an installed chat or vision model: what its server is started with (read from its store
// folder), the context size it is served with (fitted once to the machine and stored in its
// parameters, then corrected to what the running server reports), and the one call the chat engine
// makes for a local turn, ensure_model_server.
//
// A model folder is <data>/models/user/<id>, else <data>/models/system/<id>: the first whose
// store-manifest.json reads and parses as JSON decides, the other is not looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/launch_args.h"
#include "local_runtime/servers.h"

namespace quillmere::local_runtime {

// The launch of a chat or vision model: the largest weights and projector of its folder, the
// context size of params.runtime_ctx_size when it is an integer above 0 (else 8192), and the
// machine's hardware threads (else 4). Errors: "local_runtime: invalid model id", "local_runtime:
// '{id}' is not a servable model (the llama-server lane serves the chat + vision GGUFs)",
// "local_runtime: no GGUF weights in the store dir of '{id}'", "local_runtime: model '{id}' is not
// installed". Reads one or two manifests and lists one folder; writes nothing.
Result<ModelServerSpec> resolve_model_server_spec_in(const layout::DataDir& data_dir, std::string_view model_id);

// The context size the model gets on this machine: its stored runtime_ctx_size, else the fit
// (capped by the model's window and its GGUF's trained context). None when it is not installed or
// is not a chat model. Never fails.
std::optional<std::uint64_t> served_ctx_for(const layout::DataDir& data_dir, std::string_view model_id);

// Settles the size before a server starts: "user" when runtime_ctx_size is already set (nothing
// changes), "native" when the model is not installed, else "fitted" after fitting the size and
// storing it in the model's params (a failed store is logged; the floor then rides the start).
std::string ensure_runtime_ctx_param(const layout::DataDir& data_dir, std::string_view model_id);

// Stores `served`, the size the running server reports, as the model's runtime_ctx_size when it
// differs from the stored one, so what is shown is what is served. Failures are logged.
void store_served_ctx(const layout::DataDir& data_dir, std::string_view model_id, std::uint64_t served);

// The start-up of an installed chat model's server: the resolver above, the preferred runtime,
// context fitting on and the served size stored back.
ServerStart chat_server_start();

// The loopback port of the model's running server, starting it first when needed (up to 300 s);
// the error texts of ModelServers::ensure_server_for and of the resolver.
Result<std::uint16_t> ensure_model_server(std::string_view model_id);

// The launch of a speech-recognition model ("model_type" "asr"), read like a chat model's: the
// largest weights and projector of its folder, params.runtime_ctx_size when an integer above 0
// (else 8192), the hardware threads (else 4). Errors: "local_runtime: invalid model id",
// "local_runtime: '{id}' is not an ASR model (the STT lane serves ASR GGUFs)", "local_runtime: no
// GGUF weights in the store dir of '{id}'", "local_runtime: asr model '{id}' is not installed".
// Writes nothing.
Result<ModelServerSpec> resolve_asr_server_in(const layout::DataDir& data_dir, std::string_view model_id);
// The same for a caller that still holds the data directory as a bare path.
Result<ModelServerSpec> resolve_asr_server_in(const std::filesystem::path& data_dir, std::string_view model_id);

// The port of a speech-recognition model's server, started like a chat model's but with its
// context taken as stored (no fitting) and without arming the benchmark, which measures chat
// models only.
Result<std::uint16_t> ensure_asr_server(std::string_view model_id);

}  // namespace quillmere::local_runtime

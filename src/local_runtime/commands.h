// The runtime's UI commands: the status of the runtimes and of one model's server, provisioning
// the llama-server runtime now, whether one model's server answers, and the benchmark of one
// model (bench.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "base/result.h"

namespace quillmere::local_runtime {

// {"runtime": {state, tag, version, size_bytes}, "server": {state[, port]}, "sd_runtime": {...}}:
// a runtime is "ready" when the installation of its pin is current, else "absent" (also without
// a data directory). Never fails.
nlohmann::json local_runtime_status(std::string_view model_id);

// Provisions the llama-server runtime of the preferred pin; the server program's path.
Result<std::string> local_runtime_ensure_llama_server();

// Whether the model's registered server answers its health check (false when none is).
bool local_server_alive(std::string_view model_id);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::local_runtime

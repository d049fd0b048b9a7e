// The seven office commands of the page (status, provisioning, launch, new document, focus, the
// session snapshot and the debugging enqueue) and the bridge's start at boot: the session watch,
// then the HTTP server. A failed focus answers {code, message}, the code one of
// focus_failure_code's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::office_bridge {

void register_commands(app::CommandTable& table);

// Boot: the session watch and the bridge server on its port (a taken port leaves it off).
void start_bridge(app::AppHandlePtr app, std::uint16_t port);
// Boot: the connector is installed on a thread of its own when some agent of `data_dir` has the
// office plugin enabled; the outcome is logged.
void start_startup_provision(layout::DataDir data_dir);
// The same for a caller that still holds a bare path to the data directory.
inline void start_startup_provision(std::filesystem::path data_dir) {
  start_startup_provision(layout::DataDir::adopt(std::move(data_dir)));
}
// Exit: the server, its streams, the watch and the delayed focus stop.
void stop_bridge();

Result<nlohmann::ordered_json> launch_command(const std::optional<std::string>& doc_path);
Result<nlohmann::ordered_json> new_doc_command(const std::string& kind);
Result<nlohmann::json> debug_enqueue(const std::string& op, const std::optional<nlohmann::json>& params,
                                     const std::optional<std::string>& doc_id);

}  // namespace quillmere::office_bridge

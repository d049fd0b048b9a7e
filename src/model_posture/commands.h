// The two commands of this module: resolve_model_posture (keys "providerId", "modelId") and
// agent_tool_usage (key "agentname"). The program registers them through register_commands
// (src/program/modules.cpp).
#pragma once

#include <exception>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "layout/data_folders.h"
#include "model_posture/posture.h"
#include "model_posture/tool_usage.h"
#include "utils/result.h"

namespace quillmere::model_posture {

// No data directory gives an empty map; a scan that throws is the failed join of its worker.
inline Result<ToolUsage> agent_tool_usage(const std::string& agentname) {
  try {
    auto data = layout::DataDir::find();
    if (!data) return ToolUsage{};
    return scan_tool_usage(*data, agentname);
  } catch (const std::exception& e) {
    return fail(std::string("agent_tool_usage join failed: ") + e.what());
  }
}

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("resolve_model_posture",
            [](std::string provider_id, std::string model_id) { return resolve_model_posture(provider_id, model_id); },
            arg<std::string>("providerId"), arg<std::string>("modelId"));
  table.add("agent_tool_usage", [](std::string agentname) { return agent_tool_usage(agentname); },
            arg<std::string>("agentname"));
}

}  // namespace quillmere::model_posture

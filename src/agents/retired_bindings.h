// The boot step that drops retired plugins from the agents' bindings: removes every binding whose
// plugin id is retired (is_retired_plugin_id) from each agent's plain-JSON plugin_bindings.json
// under <data dir>/agents, keeping the order and the other keys, and rewriting only files that
// change. Files that do not parse as JSON (sealed ones among them) or have no "bindings" array
// are left alone. Each rewrite is logged: "[SPEC_438A] stripped {n} retired plugin binding(s)
// from {file}".
#pragma once

#include <filesystem>

#include "layout/data_folders.h"

namespace quillmere::agents {

void strip_retired_plugin_bindings(const layout::DataDir& data_dir);

}  // namespace quillmere::agents

// Putting a file that lies in the data directory into a workspace folder, at the place the user
// chose: a file an agent generated in its own folder, or a file attached to a chat session. The
// target is resolved inside the workspace root as the agents' tools resolve theirs.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::thimra_editor {

// {"filename", "relative_path", "workspace_root", "absolute_path"}.
Result<nlohmann::ordered_json> copy_generated_file_to_workspace(std::string_view agentname, std::string_view source_path,
                                                                std::string_view workspace_root,
                                                                std::string_view relative_path);

// {"filename", "relative_path", "workspace_root"}.
Result<nlohmann::ordered_json> copy_session_attachment_to_workspace(std::string_view session_id,
                                                                    std::string_view agentname,
                                                                    std::string_view filename,
                                                                    std::string_view workspace_root,
                                                                    std::string_view relative_path);

}  // namespace quillmere::thimra_editor

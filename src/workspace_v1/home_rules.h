// The Home rules that creation, deletion and dissolution apply: one Home per instance, always a
// root, never deleted or dissolved.
#pragma once

#include <optional>
#include <string>

#include "utils/result.h"

namespace quillmere::workspace_v1 {

// "The Home workspace is fundamental and cannot be deleted. ..." for the type "home".
Status home_fundamental_refusal(const std::optional<std::string>& type);
// The data directory, then no parent, then no Home registered yet.
Status ensure_home_creation_allowed(const std::optional<std::string>& parent_workspace_id);
Status ensure_home_creation_allowed_with(const std::optional<std::string>& parent_workspace_id, bool home_exists);

}  // namespace quillmere::workspace_v1

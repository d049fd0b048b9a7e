// Job descriptions: what one member of a workspace (an agent, or the user) does there, in
// Markdown, with an optional short label such as a job title. Each member has at most one per
// workspace, kept in the workspace's marker folder:
//   user:          W/.quillmere/user/JOBDESCRIPTION.md        and JOBDESCRIPTION.meta.json
//   agent (id a):  W/.quillmere/agents/<a>/JOBDESCRIPTION.md  and JOBDESCRIPTION.meta.json
// An agent id with namespace segments (team/agent-x) gives nested folders. Any member but "user"
// must pass the agent reference check before a path is built, so no member id reaches outside
// the marker folder.
//
// Both files go through the encrypted-file helpers: sealed under the master key while the vault is
// unlocked, read back whether sealed or plain. The label file holds {"label": "..."}; on reading,
// any JSON is accepted and only a string under "label" counts. A missing file is never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::jobdescriptions {

namespace fs = std::filesystem;

inline constexpr std::string_view kInvalidMember =
    "Invalid agent_id. Use namespace segments with letters, numbers, '-' or '_' (example: team/agent-x).";

// The member's JOBDESCRIPTION.md in the workspace folder; kInvalidMember for a refused member id.
Result<fs::path> resolve_jobdesc_path(const fs::path& workspace, std::string_view who);
// The JOBDESCRIPTION.meta.json beside a JOBDESCRIPTION.md.
fs::path resolve_jobdesc_meta_path(const fs::path& jobdesc_path);

// The whole text (invalid UTF-8 replaced), untrimmed; none without a file. Failure: "Failed to
// read JOBDESCRIPTION: {error}".
Result<std::optional<std::string>> read_jobdescription(const fs::path& workspace, std::string_view who);

// The label; none without a file or when the file holds no string under "label". Failures:
// "Failed to read JOBDESCRIPTION meta: {error}", "Failed to parse JOBDESCRIPTION meta: {error}".
Result<std::optional<std::string>> read_jobdesc_label(const fs::path& workspace, std::string_view who);

// Writes the content as given (empty content too), then the label when one is given; without a
// label an existing label file is left as it is. A failed label write leaves the new content
// written. Failures: "Failed to write JOBDESCRIPTION: {error}" (then nothing else is written),
// "Failed to write JOBDESCRIPTION meta: {error}".
Status save_jobdescription(const fs::path& workspace, std::string_view who, std::string_view content,
                           const std::optional<std::string>& label);

}  // namespace quillmere::jobdescriptions

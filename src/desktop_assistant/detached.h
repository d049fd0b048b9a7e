// Starting a desktop program that must outlive this one and is never waited for (an application,
// a file's opener). The program runs in a session of its own with the user's whole environment,
// its standard streams on /dev/null, as the child of a short-lived shell that exits at once, so
// the program is never left as an unreaped child of this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

// Fails with the system's words when the program cannot be found or the start fails.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir);

}  // namespace quillmere::desktop_assistant

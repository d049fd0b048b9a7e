// A folder that one process at a time may use, as browsers lock their profile folder: an
// exclusive advisory lock (flock) on a lock file inside the folder, held from the moment a
// program start opens the folder until the process ends. A second process is refused before it
// changes anything, so two processes never write the same stores under different keys or
// through the same temporary names. The operating system drops the lock when the process dies,
// however it dies, so a crash never leaves the folder locked.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace quillmere::fsio {

// Takes the lock on `folder` (through `folder`/`lock_name`, created 0600 when missing; a link
// there is refused, never followed) and keeps it for the rest of the process. Taking it again
// for a folder this process already holds is success. The descriptor is not inherited by child
// programs. Failures: `busy_text` with "{}" replaced by the folder, when another process holds
// it; "Failed to lock {}: {}" otherwise.
Status hold_folder_for_process(const std::filesystem::path& folder, std::string_view lock_name,
                               std::string_view busy_text);

}  // namespace quillmere::fsio

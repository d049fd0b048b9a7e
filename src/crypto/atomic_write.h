// Whole-file replacement for the account file and the secret file: the bytes go to a fresh
// temporary sibling ending in ".qmtmp" (secrets.enc.3f09a1c2b7de.qmtmp, made exclusively and
// never through a link), are synced, and the sibling is renamed over the target. A failure
// leaves the previous file in place. The bytes are written as given; callers seal them first.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace quillmere::crypto {

// Failures: "Failed to create dir {}: {}", "Failed to write temp file {}: {}", "Failed to sync
// temp file {}: {}", "Failed to rename temp file to {}: {}" (the temporary file is then removed).
// A bare file name is written through a temporary file in the current folder.
Status atomic_write_to_path(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillmere::crypto

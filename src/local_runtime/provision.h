// Making one pinned runtime ready to run in the data directory: `ensure_runtime_in` returns the
// path of its server program, installing it first when the installation there is not current.
//
// The archive comes, in this order, from a verified archive left in the runtime folder by an
// earlier attempt, from the seed (the cpu llama-server archive shipped among the program's
// resources), or from a download of the pin's address. Whatever the source, it is checked
// against the pin's digest and size before it is unpacked, and the installed server program is
// hashed into the runtime manifest, written last.
//
// Provisioning of one runtime folder is serialised: callers for the same folder wait for each
// other, and one that waited finds the runtime current and returns at once.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/archive.h"
#include "local_runtime/pins.h"

namespace quillmere::local_runtime {

struct ProvisionOptions {
  std::optional<std::filesystem::path> seed;  // an archive to try before downloading
  ArchiveDownload download;                   // its report is also the one of provisioning
};

// Errors: the pin's refusal, "Failed to create {runtime dir}: {e}", the download's or the
// extraction's text, "{kind} extraction produced no {binary_name}", "runtime manifest write
// failed: {e}".
Result<std::filesystem::path> ensure_runtime_in(const layout::DataDir& data_dir, const RuntimePin& pin,
                                                const ProvisionOptions& options = {});

// The seed root, <resources>/runtimes: the first call wins, later ones are ignored.
void note_bundled_runtime_root(const std::filesystem::path& root);

// The cpu llama-server seed archive, <seed root>/llama-server/<asset>, or the same path below the
// source tree the program was built from (a developer's build); none when neither is a file.
std::optional<std::filesystem::path> bundled_archive_path();

}  // namespace quillmere::local_runtime

// The program's tiling extension as it ships (under `resources/shell-extension` of the resource
// root) and its installation into the user's extension folder (extension_dir()), in the format of
// the running desktop shell: shells 43 and 44 take an entry file whose init() returns the
// extension, shells 45 and later an ES module. Both entry files carry the same bridge.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace quillmere::shell_tiling {

// The first shell generation that loads extensions as ES modules.
inline constexpr int kFirstModuleShell = 45;

// The major number of the running shell's ShellVersion ("43.9" gives 43), asked on the session
// bus with a time-out. Errors: "the desktop shell does not answer: {error}", "the desktop shell
// reports no version it can be read from: {text}".
Result<int> shell_major_version();
// The major number of a ShellVersion text: its leading digits, up to the end or a dot.
std::optional<int> parse_shell_major(std::string_view version);

// Writes `metadata.json` and `extension.js` for a shell of `shell_major` into `dir` (made when
// missing; each file replaced atomically) from the bundle of `resource_root`. Errors name the
// bundle file that could not be read or the file that could not be written.
Status write_bundled_extension(const std::filesystem::path& resource_root, int shell_major,
                               const std::filesystem::path& dir);

// The running shell's version, then the bundle into extension_dir(). Errors: no HOME
// ("the extension folder is unknown (HOME is not set)"), no bundle ("the program's tiling
// extension is not installed beside it"), and those above.
Status install_bundled_extension();

}  // namespace quillmere::shell_tiling

// The confined child that runs the Typst engine (`quillmere-engine pdf-engine ...`): it confines
// itself with Landlock to its private folder (read and write), the engine program, the font
// folders and the time-zone files (read only), refuses every network socket with a seccomp
// filter, and only then replaces itself with the engine compiling main.typ of the folder into
// out.pdf. It never runs the engine unconfined: a confinement that fails ends it with
// kConfinementFailed and the reason on its standard error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::typst_pdf {

inline constexpr const char* kEngineChildMode = "pdf-engine";
inline constexpr int kConfinementFailed = 121;
// The first line of the child's standard error when it could not confine itself.
inline constexpr const char* kConfinementMarker = "pdf-engine: confinement failed: ";

// The child's arguments after the mode: --root DIR --engine PATH [--fonts DIR]...
std::vector<std::string> engine_child_args(const std::filesystem::path& root, const std::filesystem::path& engine,
                                           const std::vector<std::filesystem::path>& font_dirs);

// The mode's entry; returns only on failure (its exit code).
int run_engine_child(const std::vector<std::string>& args);

}  // namespace quillmere::typst_pdf

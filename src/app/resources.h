// Where the resources installed beside the program are: the resource root is the folder that
// holds `resources/` (the built-in agents under `resources/agents`, the model and runtime folders,
// the catalogue). Looked up at run time relative to the running executable.
#pragma once

#include <filesystem>
#include <optional>

namespace quillmere::app {

// The first of these that holds `resources/agents`: `<executable dir>/../share/quillmere` (an
// installed program), `<executable dir>` (resources copied beside it), and the source tree the
// program was built from (a program run from its build folder). Nothing when none does.
std::optional<std::filesystem::path> resource_root();

// The source tree the program was built from: an absolute path fixed at build time, whether or
// not it still exists. The built-in agents are looked for below it when no resource root is found.
std::filesystem::path build_tree_root();

// The same search from a given executable path and source tree (for tests).
std::optional<std::filesystem::path> resource_root_for(const std::filesystem::path& executable,
                                                       const std::filesystem::path& source_tree);

}  // namespace quillmere::app

/*
 * Finds the resource root by testing candidate folders in a fixed order; the first that holds
 * resources/agents wins.
 */
#include "app/resources.h"

#include <system_error>

#ifndef QM_SOURCE_TREE
#define QM_SOURCE_TREE ""
#endif

namespace quillmere::app {

namespace fs = std::filesystem;

std::optional<fs::path> resource_root_for(const fs::path& executable, const fs::path& source_tree) {
  std::error_code ec;
  const fs::path dir = executable.parent_path();
  for (const fs::path& candidate : {dir / ".." / "share" / "quillmere", dir, source_tree}) {
    // An empty path joined with resources/agents would be looked up in the working directory.
    if (candidate.empty()) continue;
    if (fs::is_directory(candidate / "resources" / "agents", ec)) {
      // Resolves the `..` of the installed layout, so /opt/bin/../share/quillmere becomes
      // /opt/share/quillmere when no links are involved.
      fs::path canonical = fs::weakly_canonical(candidate, ec);
      return ec ? candidate : canonical;
    }
  }
  return std::nullopt;
}

fs::path build_tree_root() { return fs::path(QM_SOURCE_TREE); }

std::optional<fs::path> resource_root() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe.clear();
  return resource_root_for(exe, QM_SOURCE_TREE);
}

}  // namespace quillmere::app

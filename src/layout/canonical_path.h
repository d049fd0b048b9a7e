// Whether a path is one of the folders or files that the data directory's own layout depends on
// (agent configuration, identity folders, the media skeleton, settings folders). Deleting,
// renaming or overwriting callers refuse such paths. The test never fails: anything it cannot
// decide is not canonical.
#pragma once

#include <filesystem>

namespace quillmere::layout {

// False when no data directory is found; else is_canonical_path_with_base(path, data).
bool is_canonical_path(const std::filesystem::path& path);

// `path` is canonicalised when possible; `data` is used as given.
bool is_canonical_path_with_base(const std::filesystem::path& path, const std::filesystem::path& data);

}  // namespace quillmere::layout

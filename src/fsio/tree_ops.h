// Whole-folder and copy operations of the file module, with the same fault points as its writes.
//
//   remove_tree  removes a file or a folder with everything in it; links are removed, never
//                followed. A missing path is success. Every entry's removal is a kRemove fault
//                step, so a test can stop a removal part-way.
//   copy_file    copies one regular file's bytes to a target through atomic_replace (temporary
//                sibling, fsync, rename): the target is either the old file or the whole copy.
//   rename_dir   moves a file or a folder to a new name (as rename(2): an empty folder at the
//                target is replaced, a non-empty one refuses), then syncs both folders; its
//                fault points are those of a rename (kBeforeRename, kAfterRename).
//   remove_empty_folder  removes a folder only when it is empty (a kRemove fault step).
//   first_link_below     the first symbolic link on the way from a root folder down to a path,
//                so a caller can refuse a path that would lead out of the root.
//
// remove_tree, rename_dir and remove_empty_folder fail with the system's error text alone (or the
// injected fault's), as the callers word their own messages around it.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace quillmere::fsio {

Status remove_tree(const std::filesystem::path& path);

// Failures: "Failed to read {}: {}" and those of atomic_replace.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

Status rename_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// A missing folder is success; a folder with entries fails (ENOTEMPTY's text).
Status remove_empty_folder(const std::filesystem::path& path);

// The first entry strictly below `root`, down to `path` itself, that is a symbolic link; none
// when there is none. The walk ends at the first entry that does not exist (what is created
// there later is a real folder or file). A `path` that is not below `root`, or that climbs with
// "..", is its own answer. `root` itself is not looked at.
std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

}  // namespace quillmere::fsio

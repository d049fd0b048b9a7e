// Owner-only rights on a folder tree: the data directory holds the account file, the sealed
// files and the secrets, which another local user must not be able to copy.
#pragma once

#include <filesystem>

#include "utils/result.h"

namespace quillmere::fsio {

// Takes every group and other right off `root` and everything below it: folders become 0700,
// files keep only their owner's bits (0644 -> 0600). Links are not followed (a link keeps its
// own mode and its target is not touched). Does nothing when `root` already gives no group or
// other right, so a tree is walked once, at the first start that finds it open. Failure:
// "Failed to restrict {}: {}" (the first entry that could not be changed; the walk goes on).
Status restrict_tree_to_owner(const std::filesystem::path& root);

// The same for one entry (a link is left alone). For copies: a copied file takes the rights of
// its source (the shipped resources are readable by all), not those the umask gives new files.
Status restrict_to_owner(const std::filesystem::path& path);

}  // namespace quillmere::fsio

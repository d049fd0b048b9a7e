// Instance initialisation: the folders of the user area and a default user configuration, made
// only where missing. Idempotent; an existing configuration is never read or changed.
#pragma once

#include <filesystem>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

Result<bool> initialize_instance_impl(const layout::DataDir& data);

// The command: finds the data directory first.
Result<bool> initialize_instance();

}  // namespace quillmere::user

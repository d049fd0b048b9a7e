// Wiping an instance: everything below the data directory goes except the two tracked scaffolding
// files, and the keyring entries the account record names are deleted. The data directory stays.
//
// The walk never follows a symbolic link: a link is removed as a link, and folders are opened
// relative to their parent with O_NOFOLLOW, so a link swapped in during the wipe cannot lead it
// outside the data directory. Entries that cannot be deleted, and folders whose contents cannot
// be listed, are reported in the error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>


#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

// The two paths (relative, "/"-separated) a wipe keeps.
inline constexpr std::string_view kWipePreserved[] = {"agents/.gitkeep", "system/providers/provider_registry.json"};

// Deletes the contents of `data` but the preserved paths. Fails with
// "Failed to read QuillmereData dir: {e}" when the folder cannot be listed, and with
// "Failed to wipe {n} entries: [...]" naming each entry that could not be deleted.
Status wipe_instance_contents(const layout::DataDir& data);

// Ends the instance's session before its files go: locks the vault and clears the keyring entries
// (stay logged in, onboarding bridge) that auth.json names. Never fails; a failed clear is logged.
void forget_session_keys(const layout::DataDir& data);

// forget_session_keys, then wipes the contents.
Status wipe_instance_sync(const layout::DataDir& data);

// The command: finds the data directory first.
Status wipe_instance();

// The log/error form of a list of texts: ["a", "b"] with quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace quillmere::user

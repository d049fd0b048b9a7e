// The data directory "QuillmereData" and the fixed paths inside it.
//
// find_quillmere_data_dir() only tests for existence and resolves paths; it creates nothing and
// reports nothing. Each caller words its own failure when it returns nothing, as a rule with
// kDataDirNotFound. The builders are pure path arithmetic: they neither test existence nor
// validate the agent reference (callers check references taken from the UI first).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace quillmere::utils {

inline constexpr std::string_view kDataDirName = "QuillmereData";
inline constexpr std::string_view kDataDirEnv = "QUILLMERE_DATA_DIR";
inline constexpr std::string_view kDataDirNotFound = "QuillmereData directory not found.";
// The lock file through which one process at a time uses a data directory, and the refusal a
// second process gets ("{}" is the folder).
inline constexpr std::string_view kDataDirLockName = ".quillmere.lock";
inline constexpr std::string_view kDataDirBusy =
    "The QuillmereData directory {} is in use by another Quillmere process; close that one first.";

// The folder named by QUILLMERE_DATA_DIR when it exists, else the first existing of
// <cwd>/QuillmereData, <cwd>/../../../QuillmereData and <home>/QuillmereData; canonicalised
// when the OS can, else as built. The folder found is kept and given again, with one existence
// test, for as long as QUILLMERE_DATA_DIR, HOME and the working folder stay as they were; a change
// of any of them, or the kept folder disappearing, resolves it afresh. A lookup that finds
// nothing is not kept (the next call looks again), so a folder created later is found.
std::optional<std::filesystem::path> find_quillmere_data_dir();
// The folder find_quillmere_data_dir() would give again from what it kept, without its existence
// test: none when nothing is kept or what the folder was found from has changed. For a caller
// whose next step reaches a file inside the folder, which proves the folder is there, and that
// asks find_quillmere_data_dir() when that step finds nothing.
std::optional<std::filesystem::path> kept_quillmere_data_dir();
// The same, with `missing_text` as the error when there is none.
Result<std::filesystem::path> require_quillmere_data_dir(std::string_view missing_text = kDataDirNotFound);

// <data>/agents
std::filesystem::path agents_root_path(const std::filesystem::path& data);
// <data>/agents/<segments of agent split on '/', empty ones dropped>/config.json
std::filesystem::path agent_config_path(const std::filesystem::path& data, std::string_view agent);
// <data>/agents/<segments>/plugin_bindings.json
std::filesystem::path agent_plugin_bindings_path(const std::filesystem::path& data, std::string_view agent);
// <data>/instance/chats_cache/<session id>.json for a session id of 1 to 128 ASCII letters,
// digits, "-" and "_"; none for any other id.
std::optional<std::filesystem::path> chat_cache_path(const std::filesystem::path& data, std::string_view session_id);
// <data>/user/settings/user_config.json
std::filesystem::path user_config_path(const std::filesystem::path& data);
// <data>/user/settings/file_associations.json
std::filesystem::path file_associations_path(const std::filesystem::path& data);
// <data>/user/USER/PROFILE_DEFAULT.md
std::filesystem::path user_profile_md_path(const std::filesystem::path& data);
// <data>/user/SESSIONS
std::filesystem::path sessions_root_path(const std::filesystem::path& data);

}  // namespace quillmere::utils

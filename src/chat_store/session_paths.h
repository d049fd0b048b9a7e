// Where chat sessions live and how a bare session id finds its folder.
//
//   <data>/agents/<agent id>/Chats/<session id>/   the session folder (an agent id may hold "/")
//   <data>/user/SESSIONS/<session id>/manifest.json the user-side index entry naming the agent;
//                                                   in the oldest layout this folder was the
//                                                   session folder itself
//   <data>/agents/<agent id>/assets/chats/<id>/     an older place, searched only by resolve
//   <data>/agents/ivra/Chats/<id>/                  older place of the built-in assistant's
//                                                   sessions (index agent "system/ivra")
//
// A session id becomes a path only after is_plain_session_id: one plain path component (not
// empty, not "." or "..", no "/", backslash or NUL). Agent ids only after the agent reference
// check.
//
// Nothing of a session is read or written through a symbolic link below the data directory: a
// session folder reached through one, or holding one in place of one of the store's own files,
// is not found, and an index entry reached through one is neither read nor written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::chat_store {

bool is_plain_session_id(std::string_view id);

std::filesystem::path session_dir(const layout::DataDir& data, std::string_view agent, std::string_view id);
std::filesystem::path user_side_session_dir(const layout::DataDir& data, std::string_view id);
std::filesystem::path manifest_path(const std::filesystem::path& session);
std::filesystem::path messages_path(const std::filesystem::path& session);
std::filesystem::path session_settings_path(const std::filesystem::path& session);
std::filesystem::path generated_files_path(const std::filesystem::path& session);

// Refuses a session folder when a step from the data directory down to it, or one of the store's
// entries in it (manifest, messages, settings, generated files, action log, attachments), is a
// link: "Session folder leads through a link: {path}", or when a step down to it is a file:
// "Session folder leads through a file: {path}". Steps that do not exist yet are fine.
Status check_session_folder(const layout::DataDir& data, const std::filesystem::path& dir);
// The same check, giving the checked folder of session `id`.
Result<layout::SessionFolder> session_folder(const layout::DataDir& data, const std::filesystem::path& dir,
                                             std::string id);

// The existing folder of a session, or none (also for an id that is no plain component, and for
// an index entry or a session folder reached through a link, see above). Reads the user-side
// index entry; without one the session is not found.
std::optional<std::filesystem::path> resolve_session_dir(const layout::DataDir& data, std::string_view id);
std::optional<layout::SessionFolder> resolve_session_folder(const layout::DataDir& data, std::string_view id);

// The two above for callers that still hold the data directory as a bare path.
std::filesystem::path session_dir(const std::filesystem::path& data, std::string_view agent, std::string_view id);
std::optional<std::filesystem::path> resolve_session_dir(const std::filesystem::path& data, std::string_view id);

// "chat-" and the current Unix time in milliseconds ("chat-0" before 1970).
std::string generate_session_id();

// A file's modification time to the nanosecond and its length: a changed file has another stamp.
// The file's inode is part of it too, so a file replaced by a rename never keeps its stamp.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The UTC date "%Y-%m-%d" of a Unix time in seconds; empty outside the years -262144..262143.
// Years past 9999 or before 0 carry a sign ("+10000-01-01", "-0001-12-31").
std::string date_from_unix(std::int64_t seconds);

// Byte offset of the first occurrence of `needle` in `haystack`, folding only A-Z/a-z; none for an
// empty needle or one longer than the haystack. A match may start inside a multi-byte character:
// callers search for ASCII tags and cut at the offset.
std::optional<size_t> find_ascii_ci(std::string_view haystack, std::string_view needle);

}  // namespace quillmere::chat_store

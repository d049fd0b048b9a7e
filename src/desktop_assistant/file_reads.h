// The desktop assistant's file reads, list_directory and read_file, in their two forms:
// machine-wide for an agent the user granted Access Everywhere (every place but the protected
// roots), and scoped, where the operation runs in the confined executor of the agent's chat
// session and so reaches only that session's file scope. The scoped form also gates the scope of
// the file searches before they run machine-wide.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_assistant/frame.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

inline constexpr std::uint64_t kReadCap = 524288;
inline constexpr std::size_t kBinarySniff = 8192;
inline constexpr std::uint64_t kListDefault = 200;
inline constexpr std::uint64_t kListMax = 512;

// {path, count, truncated, entries[{name, is_dir, size}]}: the first level, unsorted.
Result<json> list_directory(const json& params);
// {path, size, content}: a UTF-8 text file of at most kReadCap bytes.
Result<json> read_file(const json& params);

inline constexpr std::uint64_t kScanCap = 104857600;

// The attachment scanner's report on one file as a JSON object, with the agent's `note`.
json file_scan_report(std::string_view name, std::string_view bytes);
// "file too large to scan: ..." for a size over kScanCap.
std::optional<std::string> scan_cap_refusal(std::uint64_t size);
// The scan of one file (`path`), machine-wide: refused in the protected roots, for a folder and
// over the scan cap.
Result<json> file_scan(const json& params);
// The same for this agent and session: machine-wide under Access Everywhere, else the file is
// looked at and read through the session's executor.
Result<json> file_scan_scoped(const std::optional<std::string>& agent_id, const std::optional<std::string>& session_id,
                              const std::optional<Session>& session, const json& params);

enum class ReadKind { ListDirectory, ReadFile, SearchFiles, FindRecent };

// The machine-wide search behind a gated scope (search_files, find_recent).
using ScopeSearch = std::function<Result<json>(const json& params)>;

// The read for this agent and session: machine-wide under Access Everywhere, else through the
// session's executor. `session` is none when the call carries no agent id or no session id.
Result<json> scoped_fs_read(const std::optional<std::string>& agent_id, const std::optional<std::string>& session_id,
                            const std::optional<Session>& session, const json& params, ReadKind kind,
                            const ScopeSearch& search = {});

}  // namespace quillmere::desktop_assistant

// The path whitelist of an agent session, the one rule by which a path is allowed, and the
// snapshot id that names one exact whitelist independently of the order of its entries.
//
// Paths are compared component by component (utils/path_parts.h): "/a//b/" equals "/a/b",
// "/home/u2" does not lie inside "/home/u", ".." is never resolved, and a path holding a ".."
// component is never allowed. `allows` touches no file: callers that use a path on disk pass it
// as the kernel will see it (see resolve_for_check).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/wire.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::security {

enum class AccessMode : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

constexpr bool can_read(AccessMode m) { return m != AccessMode::Write; }
constexpr bool can_write(AccessMode m) { return m != AccessMode::Read; }
// "read", "write", "readwrite".
std::string_view access_mode_name(AccessMode m);

struct PathAccess {
  std::filesystem::path path;
  AccessMode mode = AccessMode::Read;
  bool operator==(const PathAccess&) const = default;
};

using SnapshotId = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits.
std::string snapshot_hex(const SnapshotId& id);

struct Whitelist {
  std::vector<PathAccess> entries;  // insertion order; never merged or deduplicated

  Whitelist with(std::filesystem::path path, AccessMode mode) &&;
  bool allows(const std::filesystem::path& path, AccessMode mode) const;
  // True when `path` lies inside a workspace's marker folder (a ".quillmere" component) below
  // every entry that holds it. That folder carries the program's own records of the workspace
  // (its marker, members and permissions), which only the program's commands write: no agent
  // operation may change it. False for a path no entry holds.
  bool reaches_marker_dir(const std::filesystem::path& path) const;
  // SHA-256 over the sorted (lossy UTF-8 text, mode byte) pairs, each followed by 0x00.
  SnapshotId snapshot() const;
  bool operator==(const Whitelist&) const = default;
};

// Binary forms (wire.h). Encoding fails for a path that is not UTF-8.
Status encode_whitelist(WireWriter& w, const Whitelist& list);
Result<Whitelist> decode_whitelist(WireReader& r);
Result<AccessMode> decode_access_mode(WireReader& r);

// True when `path` is the data directory, lies inside it or is one of its ancestors, compared by
// components as written (no file access). False for an empty path.
bool path_touches_instance_data_lexical(const layout::DataDir& data_dir, std::string_view path);

// The guard every grant, whitelist entry and undo path goes through: the lexical test above, and
// the same test after resolving links on both sides (the deepest existing ancestor of `path` is
// resolved, the rest appended), so a folder that is a link to the data directory or to one of
// its parents is caught as the kernel would follow it.
bool path_touches_instance_data(const layout::DataDir& data_dir, std::string_view path);

// The path as the kernel resolves it: absolute, with the links of its deepest existing ancestor
// resolved and the missing rest appended lexically. None when it holds a ".." after the existing
// part or cannot be resolved.
std::optional<std::filesystem::path> resolve_for_check(const std::filesystem::path& path);

// A copy of the whitelist with every entry path resolved as resolve_for_check does (entries that
// cannot be resolved are kept as written), for checking resolved candidates.
Whitelist resolved_whitelist(const Whitelist& list);

}  // namespace quillmere::security

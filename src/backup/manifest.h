// The backup archive and its manifest.
//
// A backup is a standard ZIP archive. Its first entry is manifest.json (pretty JSON, keys in the
// order of the records below); then one entry per archived file of the data directory, in
// ascending byte order of the entry name, each compressed with Deflate. An entry's name is the
// file's path below the data directory with "/" separators (invalid UTF-8 becomes U+FFFD, a
// backslash becomes "/"). There are no folder entries.
//
// The manifest lists every entry with its size and SHA-256. The digest detects damage (a
// truncated copy, a flipped bit, an edited file), not deliberate tampering by someone who also
// rewrites the manifest: the archive carries no keyed check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "utils/result.h"
#include "workspace_v1/records.h"

namespace quillmere::backup {

inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kAppVersion = "0.1.0";
// The largest manifest a reader takes in (a manifest lists names and digests: a few hundred bytes
// per file).
inline constexpr std::uint64_t kManifestLimit = 64ull << 20;

struct BackupManifestEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const BackupManifestEntry&) const = default;
};

struct BackupIdentity {
  std::optional<std::string> first_name;
  std::optional<std::string> display_name;
  std::optional<std::string> username;
  std::optional<std::string> pfp;  // "data:image/png;base64,..." of a thumbnail within 128x128
  bool operator==(const BackupIdentity&) const = default;
};

// One recently used workspace: its registry entry, its marker and its members as they were.
struct ArchivedWorkspaceMarker {
  workspace_v1::RecentWorkspaceEntry entry;
  std::optional<workspace_v1::WorkspaceMarker> marker;
  workspace_v1::MembersFile members;
  bool operator==(const ArchivedWorkspaceMarker& o) const {
    return entry == o.entry && marker == o.marker && members.version == o.members.version &&
           members.members == o.members.members;
  }
};

struct BackupManifest {
  std::uint32_t format_version = kFormatVersion;
  std::string app_version;
  std::string created_at;
  std::optional<BackupIdentity> identity;
  std::optional<std::vector<ArchivedWorkspaceMarker>> workspace_markers;
  std::vector<BackupManifestEntry> entries;
  bool operator==(const BackupManifest&) const = default;
};

// The eight names kept out of every backup, in order. A name is denied when it equals one of them
// or starts with one followed by "/" or a backslash.
inline constexpr std::string_view kDenyList[] = {
    ".cache",          "system/catalog/model_catalog.json", "system/catalog/sync_state.json", "uninstall.json",
    "user/settings/secrets.enc", "backup_exports.json",     "runtimes",                       "models/system",
};
bool is_denied(std::string_view relative_name);

// The entry name of `path` below `root` (see above); none when `path` is not below `root`.
std::optional<std::string> entry_name(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether an entry name may be written below a data directory: not empty, not absolute, no ".."
// or root component, no backslash.
bool entry_path_is_safe(std::string_view name);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The current time in UTC as RFC 3339 with a "+00:00" offset and as many fraction digits as the
// value needs (none, 3, 6 or 9).
std::string rfc3339_now();

// The manifest's text: pretty JSON, two-space indent. Failure: "Failed to serialize the
// manifest: {}".
Result<std::string> write_manifest_text(const BackupManifest& manifest);

// Parses a manifest's text and checks its version. Failures: "Failed to parse the manifest: {}",
// "This backup uses format version {} which this build cannot read (up to 1). Update Quillmere
// first."
Result<BackupManifest> parse_manifest(std::string_view text);

}  // namespace quillmere::backup

namespace quillmere::codec {

template <>
struct RecordTraits<backup::BackupManifestEntry> {
  using M = backup::BackupManifestEntry;
  static constexpr std::string_view name = "BackupManifestEntry";
  static constexpr auto fields = std::tuple{
      field("path", &M::path),
      field("size", &M::size),
      field("sha256", &M::sha256),
  };
};

template <>
struct RecordTraits<backup::BackupIdentity> {
  using M = backup::BackupIdentity;
  static constexpr std::string_view name = "BackupIdentity";
  static constexpr auto fields = std::tuple{
      field("first_name", &M::first_name).optional(),
      field("display_name", &M::display_name).optional(),
      field("username", &M::username).optional(),
      field("pfp", &M::pfp).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<backup::ArchivedWorkspaceMarker> {
  using M = backup::ArchivedWorkspaceMarker;
  static constexpr std::string_view name = "ArchivedWorkspaceMarker";
  static constexpr auto fields = std::tuple{
      field("entry", &M::entry),
      field("marker", &M::marker).optional(),
      field("members", &M::members).defaulted(),
  };
};

template <>
struct RecordTraits<backup::BackupManifest> {
  using M = backup::BackupManifest;
  static constexpr std::string_view name = "BackupManifest";
  static constexpr auto fields = std::tuple{
      field("format_version", &M::format_version),
      field("app_version", &M::app_version),
      field("created_at", &M::created_at),
      field("identity", &M::identity).optional().omit_when_absent(),
      field("workspace_markers", &M::workspace_markers).optional().omit_when_absent(),
      field("entries", &M::entries),
  };
};

}  // namespace quillmere::codec

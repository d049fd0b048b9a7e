// Checkpoints: the state that paths had before an agent run touched them, so the run can be
// undone. Store, under the data directory:
//
//   .snapshots/blobs/<sha256 hex>             saved contents, shared by all runs
//   .snapshots/blobs/<hash>.tmp-<pid>-<n>     a blob being written
//   .snapshots/<run id>/manifest.json         {"entries": [{path, existed, kind, blob}...],
//                                              "scope": [writable folders]}   (pretty, 2 spaces)
//   .snapshots/<run id>/blobs/<hash>          an older place of blobs, only read
//
// Every path is checked before it is snapshotted and again before it is restored: it must not
// touch the instance data directory and must lie inside the writable folders of the agent's
// session whitelist (links resolved on both sides), recorded as the manifest's "scope". Undo
// thereby never writes or deletes where the agent itself was not allowed to write.
//
// A manifest is changed under its writer lock and replaced atomically; one that exists but does
// not read is never replaced. Clean-up excludes snapshots and restores of the whole store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "security/whitelist.h"
#include "utils/result.h"

namespace quillmere::security {

inline constexpr std::uint64_t kCheckpointMaxFileBytes = 52'428'800;

inline std::string default_entry_kind() { return "file"; }

struct CheckpointEntry {
  std::string path;
  bool existed = false;
  std::string kind;  // "file" or "dir" (no initialiser: the reader appends into the member)
  std::optional<std::string> blob;
  bool operator==(const CheckpointEntry&) const = default;
};

struct CheckpointManifest {
  std::vector<CheckpointEntry> entries;
  std::optional<std::vector<std::string>> scope;  // writable folders, resolved
};

Result<std::filesystem::path> snapshot_root();
Result<std::filesystem::path> run_dir(std::string_view run_id);
Result<std::filesystem::path> blobs_dir();
std::string hex_sha(std::string_view bytes);
Result<std::string> store_blob(std::string_view bytes);
std::optional<std::string> read_blob(const std::filesystem::path& run_folder, std::string_view hash);

// Strict reading: "entries" required, "kind" "file" or "dir", duplicate keys refused.
Result<CheckpointManifest> parse_manifest(std::string_view text);
// Missing, unreadable or invalid: the empty manifest.
CheckpointManifest load_manifest(const std::filesystem::path& path);
Status save_manifest(const std::filesystem::path& path, const CheckpointManifest& manifest);
std::string manifest_text(const CheckpointManifest& manifest);
bool contains_path(const CheckpointManifest& manifest, std::string_view path);

// The session a snapshot is taken for: its whitelist's writable entries bound the paths.
struct CheckpointSession {
  std::string agent_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> workspace_scope;
};

// Without a session only the instance data is refused; with one, also every path outside the
// session's writable folders, and its restore keeps to them.
Status snapshot_file(std::string_view run_id, std::string_view path, const std::optional<CheckpointSession>& session);
Status snapshot_directory(std::string_view run_id, std::string_view path,
                          const std::optional<CheckpointSession>& session);
// The same with the writable folders given directly.
Status snapshot_file_in(std::string_view run_id, std::string_view path, const std::vector<std::string>& scope);
Status snapshot_directory_in(std::string_view run_id, std::string_view path, const std::vector<std::string>& scope);

Result<std::vector<std::string>> restore_checkpoint(std::string_view run_id);
Result<std::uint64_t> gc_snapshots();

}  // namespace quillmere::security

namespace quillmere::codec {

template <>
struct RecordTraits<security::CheckpointEntry> {
  using M = security::CheckpointEntry;
  static constexpr std::string_view name = "CheckpointEntry";
  static constexpr auto fields = std::tuple{
      field("path", &M::path),
      field("existed", &M::existed),
      field("kind", &M::kind).defaulted(&security::default_entry_kind),
      field("blob", &M::blob).optional(),
  };
};

template <>
struct RecordTraits<security::CheckpointManifest> {
  using M = security::CheckpointManifest;
  static constexpr std::string_view name = "CheckpointManifest";
  static constexpr auto fields = std::tuple{
      field("entries", &M::entries),
      field("scope", &M::scope).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec

/*
 * Saves what a path looked like before a run changes it, and puts it back on request. The public
 * snapshot functions settle the writable roots and hand over to one shared routine, which checks
 * the path, stores file contents under their hash and appends an entry to the run's manifest. A
 * restore replays that manifest, files first and then folders backwards, and finally removes it; a
 * clean-up drops blobs that no manifest names. Snapshot and restore take the store lock shared and
 * then the manifest's path lock, and new code must keep that order.
 */
#include "security/checkpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "codec/codec.h"
#include "crypto/digest.h"
#include "fsio/file_io.h"
#include "fsio/path_lock.h"
#include "fsio/tree_ops.h"
#include "security/whitelist_build.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/path_probe.h"
#include "utils/utf8.h"

namespace quillmere::security {

namespace fs = std::filesystem;

namespace {

// Snapshots and restores share the store; a clean-up has it alone, so it never removes a blob
// that a snapshot has stored but not yet named in its manifest.
std::shared_mutex& store_mutex() {
  // A function-local static is constructed on first use, thread-safely, so no initialisation order
  // between source files matters.
  static std::shared_mutex m;
  return m;
}

// Why `path` may not be snapshotted or restored, or nothing when it may.
std::optional<std::string> refusal(const layout::DataDir& data, std::string_view path, const std::vector<std::string>* scope) {
  // This check comes first and applies even without a scope, so a run outside any session still
  // cannot record the instance data.
  if (path_touches_instance_data(data, path))
    return fmt::format("Checkpoint refused for {}: it lies in or around the instance data folder.", path);
  // A null scope means unbounded, whereas an empty list refuses everything, because the loop below
  // then finds no root.
  if (scope == nullptr) return std::nullopt;
  // Only the path is resolved here, so callers must pass roots that are already resolved. A path
  // that does not resolve falls through to the refusal at the end.
  auto resolved = resolve_for_check(fs::path(std::string(path)));
  if (resolved) {
    for (const std::string& root : *scope)
      if (utils::path_starts_with(*resolved, fs::path(root))) return std::nullopt;
  }
  return fmt::format("Checkpoint refused for {}: it lies outside the folders the agent may write.", path);
}

// The manifest of a run for changing it: missing gives the empty manifest; one that does not read
// is refused, never replaced.
Result<CheckpointManifest> load_for_change(const fs::path& path) {
  // Links are not followed, so a dangling link in the manifest's place counts as present and fails
  // on reading instead of passing for a new, empty manifest.
  if (!utils::exists_not_following_links(path)) return CheckpointManifest{};
  auto text = fsio::read_file(path);
  if (!text) return fail(text.error());
  auto m = parse_manifest(*text);
  if (!m) return fail("Invalid checkpoint manifest: " + m.error());
  return m;
}

// Adds the roots not yet listed: a scope of /a merged with /a and /b becomes /a, /b. Once a
// manifest has a scope, the restore applies it to all its entries, including those recorded
// without a session.
void merge_scope(CheckpointManifest& m, const std::vector<std::string>& scope) {
  if (!m.scope) m.scope.emplace();
  for (const std::string& s : scope)
    if (std::find(m.scope->begin(), m.scope->end(), s) == m.scope->end()) m.scope->push_back(s);
}

// Describes the path as it is now. An entry with existed set but no blob means the contents were
// not saved, and the restore then leaves that path alone.
CheckpointEntry file_entry(std::string_view path) {
  CheckpointEntry e{std::string(path), false, "file", std::nullopt};
  std::error_code ec;
  fs::file_status st = fs::status(fs::path(std::string(path)), ec);
  if (ec || st.type() == fs::file_type::not_found) return e;
  e.existed = true;
  // The status follows links, so a link to a folder is recorded as an existing "dir", which the
  // restore passes over.
  if (st.type() == fs::file_type::directory) {
    e.kind = "dir";
    return e;
  }
  if (st.type() != fs::file_type::regular) return e;
  auto size = fs::file_size(fs::path(std::string(path)), ec);
  // The limit is inclusive: a file of exactly 52,428,800 bytes is stored, one byte more yields an
  // entry without a blob.
  if (ec || size > kCheckpointMaxFileBytes) return e;
  auto bytes = fsio::read_file(fs::path(std::string(path)));
  if (!bytes) return e;
  if (auto hash = store_blob(*bytes)) e.blob = *hash;
  return e;
}

enum class Kind { File, Dir };

// A root that does not resolve is dropped, which can only narrow the scope; if none resolves, the
// empty list refuses every path.
std::vector<std::string> resolved_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const std::string& r : roots)
    if (auto p = resolve_for_check(fs::path(r))) out.push_back(p->string());
  return out;
}

// `scope` none: no session bounds the path (only the instance data is refused).
Status snapshot(std::string_view run_id, std::string_view path, const std::vector<std::string>* scope, Kind kind) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto run = run_dir(run_id);
  if (!run) return fail(run.error());
  if (auto why = refusal(*data, path, scope)) return fail(*why);
  // Taken before the run folder is created: the clean-up deletes run folders without a manifest,
  // and this one has none until the save at the end.
  std::shared_lock store(store_mutex());
  std::error_code ec;
  ec = fsio::create_private_dirs(*run);
  if (ec) return fail(fmt::format("Failed to create dir {}: {}", run->string(), ec.message()));
  const fs::path manifest_path = *run / "manifest.json";
  fsio::PathLock lock(manifest_path);
  auto manifest = load_for_change(manifest_path);
  if (!manifest) return fail(manifest.error());
  // The first snapshot of a path wins. A later call in the same run succeeds without touching the
  // entry, since by then the path may already carry the run's changes.
  if (contains_path(*manifest, path)) return {};
  if (kind == Kind::File) {
    manifest->entries.push_back(file_entry(path));
  } else if (utils::exists_following_links(fs::path(std::string(path)))) {
    manifest->entries.push_back({std::string(path), true, "dir", std::nullopt});
  } else {
    // Collects the missing folders from the target up to the nearest existing ancestor. With only
    // /w present, /w/a/b gives /w/a/b, then /w/a. The parent test ends the walk at the root or at
    // the end of a relative path.
    std::vector<std::string> chain;
    fs::path cur{std::string(path)};
    while (!utils::exists_following_links(cur)) {
      chain.push_back(cur.string());
      fs::path parent = cur.parent_path();
      if (parent.empty() || parent == cur) break;
      cur = parent;
    }
    // Stored outermost first (/w/a, then /w/a/b), so that the restore, walking backwards, removes
    // the inner folder before the one holding it. Ancestors outside the scope are left out without
    // failing the snapshot.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (contains_path(*manifest, *it) || refusal(*data, *it, scope)) continue;
      manifest->entries.push_back({*it, false, "dir", std::nullopt});
    }
  }
  if (scope) merge_scope(*manifest, *scope);
  return save_manifest(manifest_path, *manifest);
}

// The writable folders of the session's whitelist, resolved; an error when there are none.
Result<std::vector<std::string>> session_scope(const CheckpointSession& session) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  if (session.agent_id.empty() || (!session.workspace_id && !session.workspace_scope))
    return fail("Checkpoint needs the agent session (agentId with workspaceId or workspaceScope) to check the path.");
  auto list = resolve_agent_whitelist(*data, session.agent_id, session.workspace_id, session.workspace_scope);
  std::vector<std::string> scope;
  // A whitelist that cannot be resolved leaves the scope empty and so ends in the refusal below,
  // never in an unbounded snapshot.
  if (list) {
    for (const PathAccess& e : resolved_whitelist(*list).entries)
      if (can_write(e.mode)) scope.push_back(e.path.string());
  }
  if (scope.empty()) return fail("Checkpoint refused: the agent's session has no folder it may write.");
  return scope;
}

}  // namespace

Result<fs::path> snapshot_root() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return data->path() / ".snapshots";
}

Result<fs::path> run_dir(std::string_view run_id) {
  auto root = snapshot_root();
  if (!root) return root;
  // The id becomes a single folder name under the store root, so separators and dot names are
  // refused: ".." would name the data directory itself. "blobs" is taken by the shared contents.
  if (run_id.empty() || run_id == "." || run_id == ".." || run_id.find('/') != std::string_view::npos ||
      run_id.find('\0') != std::string_view::npos || run_id == "blobs")
    return fail(fmt::format("Invalid checkpoint run id: {}", utils::utf8_lossy(run_id)));
  return *root / std::string(run_id);
}

Result<fs::path> blobs_dir() {
  auto root = snapshot_root();
  if (!root) return root;
  return *root / "blobs";
}

std::string hex_sha(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

// Returns the hash that names the contents. It takes no store lock itself; snapshot holds that
// lock from before this call until the manifest naming the blob is saved, which keeps the clean-up
// from removing it in between.
Result<std::string> store_blob(std::string_view bytes) {
  auto dir = blobs_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  ec = fsio::create_private_dirs(*dir);
  if (ec) return fail(fmt::format("Failed to create dir {}: {}", dir->string(), ec.message()));
  std::string hash = hex_sha(bytes);
  const fs::path target = *dir / hash;
  // The name is derived from the contents, so an existing blob needs no second write and equal
  // files share one.
  if (utils::exists_not_following_links(target)) return hash;
  if (Status st = fsio::atomic_replace(target, bytes); !st) {
    if (utils::exists_not_following_links(target)) return hash;  // another writer finished first
    return fail(st.error());
  }
  return hash;
}

std::optional<std::string> read_blob(const fs::path& run_folder, std::string_view hash) {
  auto dir = blobs_dir();
  if (!dir) return std::nullopt;
  // The hash comes from the manifest's text and is joined to a folder, so a value that would lead
  // out of it or name the folder itself is rejected.
  if (hash.empty() || hash.find('/') != std::string_view::npos || hash == "." || hash == "..") return std::nullopt;
  if (auto bytes = fsio::read_file(*dir / std::string(hash))) return *bytes;
  if (auto bytes = fsio::read_file(run_folder / "blobs" / std::string(hash))) return *bytes;
  return std::nullopt;
}

Result<CheckpointManifest> parse_manifest(std::string_view text) {
  auto m = codec::decode_text<CheckpointManifest>(text);
  if (!m) return fail(m.error());
  // The member is a plain string, so its two allowed values are enforced here. The restore relies
  // on this, treating whatever is not "dir" as a file.
  for (const CheckpointEntry& e : m->entries)
    if (e.kind != "file" && e.kind != "dir")
      return fail(fmt::format("unknown variant `{}`, expected `file` or `dir`", e.kind));
  return m;
}

// Turns every failure into an empty manifest, so it must not feed a later save, which would
// overwrite the entries that failed to read; load_for_change serves that purpose.
CheckpointManifest load_manifest(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return {};
  auto m = parse_manifest(*text);
  return m ? std::move(*m) : CheckpointManifest{};
}

std::string manifest_text(const CheckpointManifest& manifest) { return codec::write_pretty(manifest); }

Status save_manifest(const fs::path& path, const CheckpointManifest& manifest) {
  return fsio::atomic_replace(path, manifest_text(manifest));
}

// Compares the text exactly, without normalising: /w/a and /w/./a count as two paths.
bool contains_path(const CheckpointManifest& manifest, std::string_view path) {
  return std::any_of(manifest.entries.begin(), manifest.entries.end(),
                     [&](const CheckpointEntry& e) { return e.path == path; });
}

Status snapshot_file(std::string_view run_id, std::string_view path, const std::optional<CheckpointSession>& session) {
  if (!session) return snapshot(run_id, path, nullptr, Kind::File);
  auto scope = session_scope(*session);
  if (!scope) return fail(scope.error());
  return snapshot(run_id, path, &*scope, Kind::File);
}

Status snapshot_directory(std::string_view run_id, std::string_view path,
                          const std::optional<CheckpointSession>& session) {
  if (!session) return snapshot(run_id, path, nullptr, Kind::Dir);
  auto scope = session_scope(*session);
  if (!scope) return fail(scope.error());
  return snapshot(run_id, path, &*scope, Kind::Dir);
}

Status snapshot_file_in(std::string_view run_id, std::string_view path, const std::vector<std::string>& scope) {
  const std::vector<std::string> roots = resolved_roots(scope);
  return snapshot(run_id, path, &roots, Kind::File);
}

Status snapshot_directory_in(std::string_view run_id, std::string_view path, const std::vector<std::string>& scope) {
  const std::vector<std::string> roots = resolved_roots(scope);
  return snapshot(run_id, path, &roots, Kind::Dir);
}

Result<std::vector<std::string>> restore_checkpoint(std::string_view run_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto run = run_dir(run_id);
  if (!run) return fail(run.error());
  std::shared_lock store(store_mutex());
  const fs::path manifest_path = *run / "manifest.json";
  fsio::PathLock lock(manifest_path);
  // A finished restore removes the manifest, so a second one for the same run normally ends here.
  auto text = fsio::read_file(manifest_path);
  if (!text) return fail("No checkpoint snapshot for this run.");
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail("Invalid checkpoint manifest: " + manifest.error());

  // A manifest without a scope came from snapshots without a session; its paths are checked
  // against the instance data only.
  const std::vector<std::string>* scope = manifest->scope ? &*manifest->scope : nullptr;
  auto allowed = [&](const std::string& path) {
    if (auto why = refusal(*data, path, scope)) {
      std::fprintf(stderr, "[SPEC_343] checkpoint restore: %s\n", why->c_str());
      return false;
    }
    return true;
  };

  std::vector<std::string> report;
  // Files go first, because the second loop removes a folder only once it is empty.
  for (const CheckpointEntry& e : manifest->entries) {
    if (e.kind == "dir") continue;
    const fs::path p(e.path);
    if (!e.existed) {
      if (!allowed(e.path)) continue;
      (void)fsio::remove_file(p);
      report.push_back(e.path);
      continue;
    }
    if (!e.blob) continue;
    auto content = read_blob(*run, *e.blob);
    if (!content) continue;
    if (!allowed(e.path)) continue;
    // A path the run left as it was is not written again.
    if (auto now = fsio::read_file(p); now && *now == *content && !fs::is_symlink(p)) continue;
    if (fsio::atomic_replace(p, *content)) report.push_back(e.path);  // creates missing folders
  }
  // Backwards, so nested folders go before their parents.
  for (auto it = manifest->entries.rbegin(); it != manifest->entries.rend(); ++it) {
    const CheckpointEntry& e = *it;
    if (e.kind != "dir" || e.existed) continue;
    const fs::path p(e.path);
    // Already gone is the wanted state, so it is reported without a scope check, as nothing gets
    // touched.
    if (!utils::exists_not_following_links(p)) {
      report.push_back(e.path);
      continue;
    }
    if (!allowed(e.path)) continue;
    std::error_code ec;
    fs::directory_iterator dir(p, ec);
    if (ec) {
      std::fprintf(stderr, "[SPEC_343] checkpoint restore: read_dir failed for %s: %s\n", e.path.c_str(),
                   ec.message().c_str());
      continue;
    }
    // Whatever still lies in the folder was not undone by the file loop, so the folder stays
    // rather than taking unrecorded files with it.
    if (dir != fs::directory_iterator()) {
      std::fprintf(stderr, "[SPEC_343] checkpoint restore: left non-empty agent-created dir: %s\n", e.path.c_str());
      continue;
    }
    if (fsio::remove_empty_folder(p)) report.push_back(e.path);
  }
  (void)fsio::remove_file(manifest_path);
  (void)fsio::remove_empty_folder(*run);
  return report;
}

Result<std::uint64_t> gc_snapshots() {
  auto root = snapshot_root();
  if (!root) return fail(root.error());
  const fs::path blobs = *root / "blobs";
  std::unique_lock store(store_mutex());
  std::set<std::string> referenced;
  // Run folders are gathered here and deleted after both walks, so the directory being iterated
  // does not change underneath the iterator.
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    // The shared blob folder has no manifest and would otherwise be marked for deletion as a run.
    if (!fs::is_directory(it->path(), tec) || it->path().filename() == "blobs") continue;
    const fs::path manifest = it->path() / "manifest.json";
    if (utils::exists_not_following_links(manifest)) {
      for (const CheckpointEntry& e : load_manifest(manifest).entries)
        if (e.blob) referenced.insert(*e.blob);
    } else {
      doomed.push_back(it->path());
    }
  }
  std::uint64_t count = 0;
  ec.clear();
  for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (!fs::is_regular_file(it->path(), tec)) continue;
    const std::string name = it->path().filename().native();
    // Names that are not valid UTF-8 are left in place.
    if (!utils::is_valid_utf8(name) || referenced.count(name)) continue;
    if (fsio::remove_file(it->path())) ++count;
  }
  for (const fs::path& d : doomed) (void)fsio::remove_tree(d);
  // Counts removed blobs, not removed run folders.
  return count;
}

}  // namespace quillmere::security

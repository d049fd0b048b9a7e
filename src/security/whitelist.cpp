/*
 * Decides by path components alone whether a list of entries grants an access, and turns that list
 * into a digest or a wire form. An access is granted when a single entry both covers the mode and
 * holds the path. Callers that test resolved paths need resolved_whitelist on the list side too,
 * or a link in an entry would keep it from matching.
 */
#include "security/whitelist.h"

#include <algorithm>
#include <system_error>

#include "layout/data_folders.h"
#include "crypto/digest.h"
#include "utils/path_parts.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::security {

namespace fs = std::filesystem;

std::string_view access_mode_name(AccessMode m) {
  switch (m) {
    case AccessMode::Read: return "read";
    case AccessMode::Write: return "write";
    case AccessMode::ReadWrite: return "readwrite";
  }
  return "read";
}

std::string snapshot_hex(const SnapshotId& id) { return crypto::hex_lower(id); }

Whitelist Whitelist::with(fs::path path, AccessMode mode) && {
  entries.push_back({std::move(path), mode});
  return std::move(*this);
}

namespace {

// Each entry is tested alone: a Read entry and a Write entry for the same folder do not add up to
// ReadWrite.
bool mode_covers(AccessMode entry, AccessMode wanted) {
  switch (wanted) {
    case AccessMode::Read: return can_read(entry);
    case AccessMode::Write: return can_write(entry);
    case AccessMode::ReadWrite: return can_read(entry) && can_write(entry);
  }
  return false;
}

bool has_dotdot(const fs::path& p) {
  for (const auto& part : p)
    if (part.native() == "..") return true;
  return false;
}

}  // namespace

bool Whitelist::allows(const fs::path& path, AccessMode mode) const {
  // The prefix test compares components as written, so "/a/../b" would count as inside "/a".
  if (has_dotdot(path)) return false;
  for (const PathAccess& e : entries)
    if (mode_covers(e.mode, mode) && utils::path_starts_with(path, e.path)) return true;
  return false;
}

bool Whitelist::reaches_marker_dir(const fs::path& path) const {
  const std::vector<std::string> parts = utils::path_components(path);
  bool held = false;
  for (const PathAccess& e : entries) {
    if (!utils::path_starts_with(path, e.path)) continue;
    held = true;
    // Only components below the entry count. For "/w/.quillmere/x" an entry "/w" leaves the marker
    // folder in the tail, while an entry "/w/.quillmere" leaves just "x", which makes the result
    // false.
    const std::size_t below = utils::path_components(e.path).size();
    if (std::find(parts.begin() + static_cast<std::ptrdiff_t>(std::min(below, parts.size())), parts.end(),
                  workspace_v1::kMarkerDirName) == parts.end())
      return false;
  }
  return held;
}

SnapshotId Whitelist::snapshot() const {
  std::vector<std::pair<std::string, std::uint8_t>> pairs;
  pairs.reserve(entries.size());
  for (const PathAccess& e : entries) pairs.emplace_back(utils::utf8_lossy(e.path.native()), static_cast<std::uint8_t>(e.mode));
  // Sorting makes the id independent of insertion order. Duplicates stay, so listing an entry
  // twice gives another id.
  std::stable_sort(pairs.begin(), pairs.end());
  crypto::Sha256 h;
  for (const auto& [text, mode] : pairs) {
    h.update(text);
    const char tail[2] = {static_cast<char>(mode), 0};
    h.update(std::string_view(tail, 2));
  }
  return h.finish();
}

Status encode_whitelist(WireWriter& w, const Whitelist& list) {
  // Built aside and appended only when every path has passed, so a failure leaves w unchanged.
  WireWriter body;
  body.u64(list.entries.size());
  for (const PathAccess& e : list.entries) {
    if (!body.text(e.path.native())) return fail("path is not valid UTF-8: " + utils::utf8_lossy(e.path.native()));
    body.u32(static_cast<std::uint32_t>(e.mode));
  }
  w.raw(body.data());
  return {};
}

Result<AccessMode> decode_access_mode(WireReader& r) {
  // The indices 0 to 2 are the enum's values; a new mode needs a higher count here.
  auto v = r.variant(3, "AccessMode");
  if (!v) return fail(v.error());
  return static_cast<AccessMode>(*v);
}

// The smallest entry is an 8-byte text length plus a 4-byte mode, so 30 bytes left after the count
// allow at most 2 entries.
Result<Whitelist> decode_whitelist(WireReader& r) {
  auto n = r.u64();
  if (!n) return fail(n.error());
  Whitelist list;
  // Each entry takes at least 12 bytes, so a count beyond that is cut short before reserving.
  if (*n > r.remaining() / 12) return fail("unexpected end of input");
  list.entries.reserve(static_cast<std::size_t>(*n));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto path = r.text();
    if (!path) return fail(path.error());
    auto mode = decode_access_mode(r);
    if (!mode) return fail(mode.error());
    list.entries.push_back({fs::path(std::move(*path)), *mode});
  }
  return list;
}

bool path_touches_instance_data_lexical(const layout::DataDir& data_dir, std::string_view path) {
  return workspace_v1::path_touches_instance_data_lexical(data_dir, path);
}

std::optional<fs::path> resolve_for_check(const fs::path& path) { return workspace_v1::resolve_for_check(path); }

bool path_touches_instance_data(const layout::DataDir& data_dir, std::string_view path) {
  return workspace_v1::path_touches_instance_data(data_dir, path);
}

// Entries keep their order and modes; two that resolve to the same folder both stay.
Whitelist resolved_whitelist(const Whitelist& list) {
  Whitelist out;
  for (const PathAccess& e : list.entries) {
    std::optional<fs::path> r = resolve_for_check(e.path);
    out.entries.push_back({r ? *r : e.path, e.mode});
  }
  return out;
}

}  // namespace quillmere::security

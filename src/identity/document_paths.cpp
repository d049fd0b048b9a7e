/*
 * Maps the names in a request to file locations, and lists and cleans the Markdown files found
 * there. A slug becomes a relative file name, a target becomes an IDENTITY folder, and the
 * resolver joins the two. Slugs must match a fixed set or a restricted lore pattern, and agent ids
 * are checked piece by piece, before either becomes part of a path. The listing helpers ask the
 * file system through error codes, so a missing or unreadable entry yields nothing instead of
 * throwing.
 */
#include "identity/document_paths.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "layout/data_folders.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::identity {

namespace {

constexpr std::string_view kLorePrefix = "lore/";

// Allows ASCII letters, digits, '_' and '-' only. Without '/' or '.', a lore name stays a single
// file directly inside LORE.
bool is_lore_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // std::isalnum is undefined for negative values, so the char is made unsigned first; the 0x80
    // bound keeps the locale from admitting other letters.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || c == '_' || c == '-';
  });
}

std::string unsupported_slug(std::string_view slug) {
  return "Unsupported file_slug '" + std::string(slug) + "' for scope.";
}

}  // namespace

std::string_view scope_name(DocumentScope scope) {
  switch (scope) {
    case DocumentScope::kCore: return "core";
    case DocumentScope::kWorld: return "world";
    case DocumentScope::kOrganization: return "organization";
    case DocumentScope::kTeam: return "team";
    case DocumentScope::kProject: return "project";
  }
  // Reached only for a value outside the enumerators, for instance one made by a cast.
  return "core";
}

std::string_view target_kind_name(TargetKind kind) { return kind == TargetKind::kUser ? "user" : "agent"; }

std::optional<std::string> document_file_name(DocumentScope scope, std::string_view file_slug) {
  if (scope != DocumentScope::kCore) return std::nullopt;
  if (file_slug == "identity") return "IDENTITY.md";
  if (file_slug == "personality") return "PERSONALITY.md";
  if (file_slug == "boundaries") return "BOUNDARIES.md";
  if (file_slug.starts_with(kLorePrefix)) {
    // "lore/old_town" leaves "old_town" and gives "LORE/old_town.md". A bare "lore/" leaves an
    // empty name, which is_lore_name refuses.
    const std::string_view name = file_slug.substr(kLorePrefix.size());
    if (is_lore_name(name)) return "LORE/" + std::string(name) + ".md";
  }
  return std::nullopt;
}

// Splits at '/' and trims each piece, dropping empty ones: " team // scout/" gives "team" and
// "scout". Different spellings of an id can therefore name the same agent folder.
Result<std::vector<std::string>> normalize_agent_target_segments(std::string_view target_id) {
  std::vector<std::string> segments;
  std::string_view rest = utils::trim_whitespace(target_id);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = utils::trim_whitespace(rest.substr(0, slash));
    if (!piece.empty()) segments.emplace_back(piece);
    // The last piece has no slash after it: substr with npos took the whole rest, and the loop
    // ends here before npos could be used to advance.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) return fail("target_id is required.");
  for (const auto& segment : segments) {
    if (!utils::is_valid_agentname(segment))
      return fail("Invalid target_id path segments. Use only letters, numbers, '-' or '_' characters.");
  }
  return segments;
}

// Each segment becomes one folder level, so "team/scout" resolves to agents/team/scout/IDENTITY
// under the data directory.
Result<fs::path> resolve_agent_identity_root(const layout::DataDir& data, std::string_view target_id) {
  auto segments = normalize_agent_target_segments(target_id);
  if (!segments) return fail(segments.error());
  fs::path root = data / "agents";
  for (const auto& segment : *segments) root /= segment;
  return root / "IDENTITY";
}

Result<fs::path> resolve_identity_document_paths(const layout::DataDir& data, TargetKind kind, std::string_view target_id,
                                                 DocumentScope scope, std::string_view file_slug) {
  const auto file_name = document_file_name(scope, file_slug);
  if (!file_name) return fail(unsupported_slug(file_slug));
  fs::path folder;
  if (kind == TargetKind::kAgent) {
    auto root = resolve_agent_identity_root(data, target_id);
    if (!root) return fail(root.error());
    folder = std::move(*root);
  } else {
    // The id is only compared, never used in the path; the user's folder is fixed. "User" with
    // outer blanks is accepted as well.
    if (utils::ascii_lowercase(utils::trim_whitespace(target_id)) != "user")
      return fail("For target_kind=user, target_id must be 'user'.");
    folder = data / "user" / "IDENTITY";
  }
  return folder / fs::path(*file_name);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string trimmed_text(std::string_view bytes) {
  // Well-formed text (the usual case) is trimmed in place and copied once.
  if (utils::is_valid_utf8(bytes)) return std::string(utils::trim_whitespace(bytes));
  // The repaired text needs a name of its own because the trimmed result is a view into it, copied
  // out before the local goes away.
  const std::string text = utils::utf8_lossy(bytes);
  return std::string(utils::trim_whitespace(text));
}

// Only the last extension is dropped, so "notes.v2.md" gives "notes.v2". A file called just ".md"
// has no extension by the path rules and is left out, as is "NOTES.MD".
std::optional<std::string> md_stem(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return std::nullopt;
  const fs::path& path = entry.path();
  if (path.extension() != ".md") return std::nullopt;
  std::string stem = utils::utf8_lossy(path.stem().string());
  if (stem.empty()) return std::nullopt;
  return stem;
}

std::vector<fs::path> list_md_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // Advances with increment(ec) because the plain ++ of a range loop may throw. An error midway
  // ends the listing and keeps the files found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (md_stem(*it)) out.push_back(it->path());
  }
  // Directory iteration has no set order, so sorting is what makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillmere::identity

// Where identity documents live and how a request names one. A target is one agent or the user;
// each has one identity folder (agents/<segments>/IDENTITY, user/IDENTITY) and each document is
// one Markdown file in it, named by its file slug: "identity", "personality", "boundaries" or
// "lore/<name>". Nothing here touches the file system: these only build paths and check names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

enum class TargetKind { kUser, kAgent };
enum class DocumentScope { kCore, kWorld, kOrganization, kTeam, kProject };

std::string_view scope_name(DocumentScope scope);
std::string_view target_kind_name(TargetKind kind);

// "IDENTITY.md", "PERSONALITY.md", "BOUNDARIES.md" or "LORE/<name>.md"; none for a slug the
// scope does not have (only the core scope has documents). Slugs compare exactly.
std::optional<std::string> document_file_name(DocumentScope scope, std::string_view file_slug);

// The trimmed, non-empty '/'-pieces of the id, each a valid agent name.
Result<std::vector<std::string>> normalize_agent_target_segments(std::string_view target_id);

// <data>/agents/<segments...>/IDENTITY
Result<fs::path> resolve_agent_identity_root(const layout::DataDir& data, std::string_view target_id);

// The document's Markdown file; the slug is checked before the target.
Result<fs::path> resolve_identity_document_paths(const layout::DataDir& data, TargetKind kind, std::string_view target_id,
                                                 DocumentScope scope, std::string_view file_slug);

// True when something exists at the path (an error reads as nothing there).
bool path_exists(const fs::path& path);

// The text of a Markdown file's bytes: invalid UTF-8 replaced, white space trimmed at both ends.
std::string trimmed_text(std::string_view bytes);

// The file name without its last extension, when the path is a regular file (a link counts as
// what it points to) whose extension is exactly ".md". Used for lore and bond folder listings.
std::optional<std::string> md_stem(const fs::directory_entry& entry);

// The regular ".md" files directly in `folder`, sorted by path; empty when it cannot be listed.
std::vector<fs::path> list_md_files(const fs::path& folder);

}  // namespace quillmere::identity

/*
 * Copies a file that belongs to an agent or a chat session into a workspace and reports where it
 * went as JSON. Both commands trim their arguments, find the data directory, check the names that
 * become folders, settle the source, and only then resolve the target and create its parent
 * folders. That order means a refused or missing source leaves no new folders in the workspace.
 * They differ in the source: one accepts a path and proves that it lies in the agent's directory,
 * the other accepts a bare file name and builds the path itself.
 */
#include "thimra_editor/copy_commands.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "chat_store/session_paths.h"
#include "editor_plugin/paths.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/path_parts.h"
#include "utils/task_guard.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) { return std::string(utils::trim_whitespace(s)); }

// A target without a parent part needs no folder and counts as success. Callers pass the resolved
// path, so folders are made only after the workspace path was accepted.
Status make_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  if (std::error_code ec = fsio::create_private_dirs(parent); ec)
    return fail(fmt::format("Failed to create directory: {}", ec.message()));
  return {};
}

}  // namespace

Result<nlohmann::ordered_json> copy_generated_file_to_workspace(std::string_view agentname_in, std::string_view source_in,
                                                                std::string_view root_in, std::string_view rel_in) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    const std::string agentname = trimmed(agentname_in), source = trimmed(source_in);
    const std::string root = trimmed(root_in), rel = trimmed(rel_in);
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    if (agentname.empty()) return fail("agentname is required.");
    if (root.empty() || rel.empty()) return fail("workspace_root and relative_path are required.");
    // The name becomes a folder below agents/: it may not climb out of it.
    if (!utils::is_valid_agent_reference(agentname))
      return fail(fmt::format("Agent directory error: not an agent reference: {}", agentname));
    std::error_code ec;
    // Canonical form resolves links and "..", and fails when the folder does not exist. Both sides
    // of the later prefix check need it: a data directory reached through a link would otherwise
    // not match its own files.
    const fs::path agent_dir = fs::canonical(*data / "agents" / agentname, ec);
    if (ec) return fail(fmt::format("Agent directory error: {}", ec.message()));
    const fs::path canonical_source = source.empty() ? fs::path() : fs::canonical(source, ec);
    // An empty source gets the same error as a missing file; no path is looked up for it.
    if (source.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return fail(fmt::format("Source file not found: {}", ec.message()));
    // The check sees the real location: agents/a/../b/x has become agents/b/x and is refused for
    // agent a, as is a link inside the folder that points out of it.
    if (!utils::path_starts_with(canonical_source, agent_dir))
      return fail("Refusing to copy a file outside this agent's own directory.");
    // Folders and devices are refused here, and the mode read now is used again after the copy.
    struct stat st {};
    if (::stat(canonical_source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Source is not a file.");
    const std::string last = canonical_source.filename().native();
    // JSON strings must be UTF-8, so a name with other bytes is reported as a fixed one. This
    // changes only the report, not the target path.
    const std::string filename = utils::is_valid_utf8(last) ? last : "generated_file";

    auto target = editor_plugin::resolve_workspace_path(root, rel);
    if (!target) return std::unexpected(target.error());
    if (auto made = make_parent(*target); !made) return std::unexpected(made.error());
    if (auto copied = fsio::copy_file(canonical_source, *target); !copied)
      return fail(fmt::format("Failed to copy file: {}", copied.error()));
    // The mask drops the file type bits and keeps the permissions: 0100644 becomes 0644. The error
    // code is not looked at, so a copy whose mode could not be set still counts as done.
    fs::permissions(*target, static_cast<fs::perms>(st.st_mode & 07777), ec);

    nlohmann::ordered_json out;
    out["filename"] = filename;
    out["relative_path"] = rel;
    out["workspace_root"] = root;
    // Paths may hold bytes that are not UTF-8, hence the lossy conversion for the JSON.
    out["absolute_path"] = utils::utf8_lossy(target->native());
    return out;
  });
}

Result<nlohmann::ordered_json> copy_session_attachment_to_workspace(std::string_view session_in, std::string_view agent_in,
                                                                    std::string_view filename, std::string_view root_in,
                                                                    std::string_view rel_in) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    const std::string session = trimmed(session_in), agentname = trimmed(agent_in);
    const std::string root = trimmed(root_in), rel = trimmed(rel_in);
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    // Both name folders below the data directory: neither may climb out of its place.
    if (session.empty() || agentname.empty() || !chat_store::is_plain_session_id(session) ||
        !utils::is_valid_agent_reference(agentname))
      return fail("Session not found: no active chat session.");
    if (root.empty() || rel.empty()) return fail("workspace_root and relative_path are required.");
    const fs::path given{std::string(filename)};
    // "docs/" has an empty last part and is refused below, as are "." and "..".
    const std::string last = given.filename().native();
    if (last.empty() || last == "." || last == ".." || !utils::is_valid_utf8(last))
      return fail("Invalid attachment filename.");
    // A name with a folder part differs from its last part: "docs/a.txt" against "a.txt". The file
    // name is not trimmed like the other arguments, so it must match the stored name exactly.
    if (last != filename) return fail(i18n::translate_message("errors.workspace.attach_invalid_filename"));

    const fs::path dir = chat_store::session_dir(*data, agentname, session);
    // The whole attachment is read into memory before the target is touched.
    auto bytes = fsio::read_file(dir / "attachments" / last);
    if (!bytes) return fail(fmt::format("Attachment not found: {}", bytes.error()));
    auto target = editor_plugin::resolve_workspace_path(root, rel);
    if (!target) return std::unexpected(target.error());
    if (auto made = make_parent(*target); !made) return std::unexpected(made.error());
    // Only the bytes are carried over; unlike the generated file above, the source's permissions
    // are not applied.
    if (auto written = fsio::atomic_replace(*target, *bytes); !written)
      return fail(fmt::format("Failed to write file: {}", written.error()));

    nlohmann::ordered_json out;
    out["filename"] = last;
    out["relative_path"] = rel;
    out["workspace_root"] = root;
    return out;
  });
}

}  // namespace quillmere::thimra_editor

// Unpacking of the realtime speech bundle (a zstd-compressed tar) into its runtime directory, in
// one streamed pass, member by member, with nothing staged in a temporary copy.
//
// Members are regular files (written, then given their header's mode), directories (created,
// merged with what is there) and symbolic links with a relative target; any other kind stops the
// extraction. Nothing lands outside the runtime directory:
// - a member path must be relative and climb nowhere ("./" components are fine, any ".." is not);
// - a link's target, read from the link's own folder, must stay inside the runtime directory;
// - nothing is written through a link: every folder on a member's way is opened without
//   following links, and a link already at a file's name is refused, so a link an earlier member
//   planted (or one already in the folder) cannot carry a later write elsewhere.
// At the end the bundle's two programs get their execute bits when they have none. The first
// error stops the pass; what was written before stays.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace quillmere::moss_fork {

inline constexpr std::string_view kBundleProgram = "bundle/bin/llama-moss-tts";
inline constexpr std::string_view kRealtimeProgram = "bundle/bin/llama-moss-tts-realtime";

// The member path when it is safe. Errors: "marrowick archive member is absolute: {member}",
// "marrowick archive member escapes the runtime dir: {member}".
Result<std::filesystem::path> safe_member_path(std::string_view member);

// Errors: those of safe_member_path and "Failed to open {archive}: {e}", "marrowick zstd decode
// failed: {e}", "Failed to read the marrowick archive: {e}", "Failed to iterate the archive: {e}",
// "Failed to read the archive member path: {e}", "Failed to create {path}: {e}", "Failed to
// extract {destination}: {e}", "symlink entry without a target", "marrowick archive symlink is
// absolute: {member} → {target}", "marrowick archive symlink escapes the runtime dir: {member} →
// {target}", "Failed to symlink {destination} → {target}: {e}", "marrowick archive carries an
// unsupported member kind: {member}".
Status extract_bundle(const std::filesystem::path& archive, const std::filesystem::path& runtime_dir);

}  // namespace quillmere::moss_fork

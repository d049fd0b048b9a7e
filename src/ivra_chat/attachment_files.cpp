/*
 * Stores attachment bytes in a session's folder, choosing the file name by trying to create it.
 * Read-aloud audio only gets its wanted name built here, then takes the same path as other files:
 * name check first, then a numbered search. Nothing is remembered between calls, so the folder's
 * contents alone decide which name is free.
 */
#include "ivra_chat/attachment_files.h"

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::ivra_chat {

namespace fs = std::filesystem;

namespace {

// Enough for any real folder; a folder holding this many copies of one name is refused rather
// than searched without end.
constexpr int kMaxSuffix = 10000;

// "<stem>-<n><ext>", the extension being what follows the last dot (a leading dot starts no
// extension).
std::string suffixed_name(std::string_view name, int n) {
  // With n = 2, "a.tar.gz" becomes "a.tar-2.gz", and ".env", its only dot at position 0, becomes
  // ".env-2".
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view();
  return fmt::format("{}-{}{}", stem, n, ext);
}

}  // namespace

fs::path attachments_folder(const fs::path& session_dir) { return session_dir / "attachments"; }

bool is_storable_attachment_name(std::string_view filename) {
  // An empty name is refused here too, as the search finds nothing in it.
  if (filename.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return false;
  return filename.find('/') == std::string_view::npos && filename.find('\\') == std::string_view::npos &&
         filename.find("..") == std::string_view::npos;
}

Result<StoredAttachment> store_attachment_file(const fs::path& session_dir, std::string_view wanted,
                                               std::string_view bytes) {
  if (!is_storable_attachment_name(wanted)) return fail(fmt::format("invalid attachment file name: {}", wanted));
  const fs::path folder = attachments_folder(session_dir);
  // The first pass tries the wanted name unchanged, so suffixes run from 2 to kMaxSuffix.
  for (int n = 1; n <= kMaxSuffix; ++n) {
    std::string name = n == 1 ? std::string(wanted) : suffixed_name(wanted, n);
    fs::path path = folder / name;
    auto created = fsio::create_new(path, bytes);
    // An error ends the search at once; only a false result moves on to the next number.
    if (!created) return std::unexpected(created.error());
    // The path is copied, not moved, because the last initializer still reads it.
    if (*created) return StoredAttachment{std::move(name), path, utils::utf8_lossy(path.native())};
  }
  return fail(fmt::format("no free attachment name for {}", wanted));
}

std::string_view agent_audio_extension(std::string_view mime_type) {
  // "audio/x-wav" gives "wav", while "audio/WAV" gives "mp3".
  return mime_type.find("wav") != std::string_view::npos ? "wav" : "mp3";
}

Result<StoredAttachment> store_agent_audio_file(const fs::path& session_dir, std::string_view ts,
                                                std::string_view mime_type, std::string_view bytes) {
  return store_attachment_file(session_dir, fmt::format("agent-audio-{}.{}", ts, agent_audio_extension(mime_type)),
                               bytes);
}

}  // namespace quillmere::ivra_chat

// The files of a session's attachments, stored in `<session folder>/attachments`: the files the
// user attaches to a message and the audio of a reply read aloud.
//
// A stored file never replaces another. When the wanted name is taken (an earlier attachment of
// the same name, two read-alouds in the same second), the file gets the first free name of
// "<stem>-2<ext>", "<stem>-3<ext>", ..., and that name is what the message's ChatAttachmentMeta
// records, so every message keeps pointing at its own bytes. The name is claimed and the bytes
// written in one step (fsio::create_new), so two writers at once also get two names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::ivra_chat {

std::filesystem::path attachments_folder(const std::filesystem::path& session_dir);

// A name an attachment may be stored under: not empty or white space only, and without "/",
// backslash or "..".
bool is_storable_attachment_name(std::string_view filename);

struct StoredAttachment {
  std::string filename;         // the name the file got
  std::filesystem::path path;   // attachments folder / filename
  std::string path_text;        // the path as UTF-8 text (bytes that are not UTF-8 as U+FFFD)
};

// Writes `bytes` under `wanted` (or the first free suffixed name) in the attachments folder,
// which is created when missing. Fails with "invalid attachment file name: <name>" for a name
// that is not storable, or with the file module's error text.
Result<StoredAttachment> store_attachment_file(const std::filesystem::path& session_dir, std::string_view wanted,
                                               std::string_view bytes);

// The extension of a read-aloud audio file: "wav" when the MIME type contains "wav" (letter
// case counting), else "mp3".
std::string_view agent_audio_extension(std::string_view mime_type);

// Stores read-aloud audio as "agent-audio-<ts>.<ext>", suffixed when that name is taken.
Result<StoredAttachment> store_agent_audio_file(const std::filesystem::path& session_dir, std::string_view ts,
                                                std::string_view mime_type, std::string_view bytes);

}  // namespace quillmere::ivra_chat

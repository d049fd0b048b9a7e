// What a chat turn needs of the attachment pipeline, in the least form, all in this one file:
// the attachment module replaces it, and nothing else in the turn changes when it does.
//
// - store_turn_attachments: each attached file whose Base64 content decodes is stored in the
//   session's attachments folder under the last component of its name (suffixed when taken;
//   never outside the folder) and gets a ChatAttachmentMeta; files that do not decode or cannot
//   be stored are skipped. No transcription service is built, so no transcript is made.
// - attached_document_text: the inline text of a "document" or "other" file whose bytes are
//   UTF-8: "\n\n[Attached file: {name}]\n" and its first 8000 characters (then
//   "\n[...content truncated...]" when cut), fenced as untrusted data.
// - inject_attached_texts: the message text followed by a "[Session attachments]" block of the
//   transcripts and readable texts, when there are any.
// - plan_attached_media / execute: images become native image blocks (data URLs, in the
//   provider's block form); other files add nothing.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/attached_file_payload.h"
#include "ivra_chat/chat_attachment_meta.h"

namespace quillmere::chat_turn {

struct StoredAttachments {
  std::vector<ivra_chat::ChatAttachmentMeta> records;
  std::map<std::string, std::string> transcripts;  // filename -> transcription text
};

StoredAttachments store_turn_attachments(const std::filesystem::path& session_dir,
                                         const std::vector<ivra_chat::AttachedFilePayload>& files);

std::optional<std::string> attached_document_text(const ivra_chat::AttachedFilePayload& file);

std::string inject_attached_texts(std::string_view message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                                  const std::map<std::string, std::string>& transcripts);

// The native media blocks of the attached files for the provider; none when no file gives one.
std::optional<nlohmann::json> attached_media_blocks(const std::vector<ivra_chat::AttachedFilePayload>& files,
                                                    std::string_view provider_id);

}  // namespace quillmere::chat_turn

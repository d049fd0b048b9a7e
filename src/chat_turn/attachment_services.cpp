#include "chat_turn/attachment_services.h"

#include <fmt/format.h>

#include "chat_turn/prompt_services.h"
#include "crypto/base64.h"
#include "ivra_chat/attachment_files.h"
#include "ivra_chat/history_trim.h"
#include "ivra_chat/tool_pairing.h"
#include "utils/utf8.h"

namespace quillmere::chat_turn {

namespace {

constexpr std::size_t kInlineChars = 8000;

std::string last_component(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

StoredAttachments store_turn_attachments(const std::filesystem::path& session_dir,
                                         const std::vector<ivra_chat::AttachedFilePayload>& files) {
  StoredAttachments out;
  std::error_code ec;
  std::filesystem::create_directories(ivra_chat::attachments_folder(session_dir), ec);
  for (const auto& file : files) {
    auto bytes = crypto::base64_decode(file.content);
    if (!bytes) continue;
    auto stored = ivra_chat::store_attachment_file(session_dir, last_component(file.filename), *bytes);
    if (!stored) continue;
    ivra_chat::ChatAttachmentMeta meta;
    meta.filename = file.filename;
    meta.file_type = file.file_type;
    meta.mime_type = file.mime_type;
    meta.size = file.size;
    meta.origin = file.origin;
    meta.path = stored->path_text;
    out.records.push_back(std::move(meta));
  }
  return out;
}

std::optional<std::string> attached_document_text(const ivra_chat::AttachedFilePayload& file) {
  if (file.file_type != "document" && file.file_type != "other") return std::nullopt;
  auto bytes = crypto::base64_decode(file.content);
  if (!bytes || !utils::is_valid_utf8(*bytes)) return std::nullopt;
  std::string body = ivra_chat::truncate_chars(*bytes, kInlineChars);
  if (body.size() < bytes->size()) body += "\n[...content truncated...]";
  return fmt::format("\n\n[Attached file: {}]\n{}", file.filename,
                     wrap_tool_result(fmt::format("attached document: {}", file.filename), body));
}

std::string inject_attached_texts(std::string_view message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                                  const std::map<std::string, std::string>& transcripts) {
  std::string block;
  for (const auto& [name, text] : transcripts)
    block += fmt::format("\n\n[Transcript: {}]\n{}", name,
                         wrap_tool_result("voice transcript", ivra_chat::truncate_chars(text, kInlineChars)));
  for (const auto& file : files)
    if (auto text = attached_document_text(file)) block += *text;
  if (block.empty()) return std::string(message);
  return fmt::format("{}\n\n[Session attachments]{}", message, block);
}

std::optional<nlohmann::json> attached_media_blocks(const std::vector<ivra_chat::AttachedFilePayload>& files,
                                                    std::string_view provider_id) {
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& file : files) {
    if (!file.mime_type.starts_with("image/") || !crypto::base64_decode(file.content)) continue;
    blocks.push_back({{"type", "image_url"},
                      {"image_url", {{"url", fmt::format("data:{};base64,{}", file.mime_type, file.content)}}}});
  }
  if (blocks.empty()) return std::nullopt;
  return ivra_chat::provider_formatted_blocks(blocks, provider_id);
}

}  // namespace quillmere::chat_turn

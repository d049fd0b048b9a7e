// The attachments of a chat turn, through the attachment module: each attached file stored in
// the session's attachments folder (audio transcribed with the speech-to-text model of the
// agent's voice plugin, when one is bound), the texts a turn puts into the user's message, and
// the media planned for the model (native blocks, an analysis, or a note per file; a video the
// model cannot take refuses the turn).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/binding_records.h"
#include "layout/data_folders.h"
#include "attachments/media_plan.h"
#include "chat_turn/turn_steps.h"
#include "ivra_chat/attached_file_payload.h"
#include "ivra_chat/chat_attachment_meta.h"

namespace quillmere::chat_turn {

struct StoredAttachments {
  std::vector<ivra_chat::ChatAttachmentMeta> records;
  std::map<std::string, std::string> transcripts;  // filename -> transcription text
};

StoredAttachments store_turn_attachments(const std::filesystem::path& session_dir,
                                         const std::vector<ivra_chat::AttachedFilePayload>& files,
                                         const agents::AgentPluginBindings& bindings);

// The plain turn's text of its attachments around the message: each transcript in front
// ("[Voice message from {user}]" or "[Transcribed audio file: {name}]", its first 8000
// characters fenced as untrusted data), each readable "document" or "other" file after it
// ("\n\n[Attached file: {name}]\n" and its first 8000 characters, fenced).
std::string plain_turn_text(std::string message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                            const std::map<std::string, std::string>& transcripts, std::string_view user_name);

// The tool-use turn's text: the transcripts, readable documents and the list of attachments in
// front of the user's text.
std::string inject_attached_texts(std::string_view message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                                  const std::map<std::string, std::string>& transcripts, std::string_view user_name);

struct TurnMedia {
  std::optional<nlohmann::json> blocks;  // in the provider's block form
  std::string user_text;                 // with the notes and analyses of the plan
};
// The analysis of an attached image or video by the vision plugin, which sits above the turns and
// is installed at start. Unset, each planned analysis ends as its "analysis failed" note.
void set_vision_analyzer(attachments::VisionAnalyzer analyzer);

// Fails with the plan's refusal as a validation error on "model".
// `model_inputs`: the media the model takes natively (none when the catalogue does not list it).
TurnStep<TurnMedia> turn_media(const std::vector<ivra_chat::AttachedFilePayload>& files, std::string_view provider_id,
                               const std::optional<attachments::ModelInputs>& model_inputs,
                               const agents::AgentPluginBindings& bindings, std::string user_text);

// The name voice messages are labelled with: the user's display name, else "User".
std::string voice_label_name(const layout::DataDir& data);

}  // namespace quillmere::chat_turn

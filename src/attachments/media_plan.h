// Attached files of a chat message on their way to the model: saved into the session's
// attachments folder (audio transcribed), images and videos planned per the model's
// capabilities (a native content block, an analysis by the agent's vision plugin, or a note
// that it cannot be taken; a video nothing can take refuses the request), and the transcripts
// and text documents put in front of the user text as untrusted-data blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/binding_records.h"
#include "ivra_chat/attached_file_payload.h"
#include "ivra_chat/chat_attachment_meta.h"
#include "utils/result.h"

namespace quillmere::attachments {

inline constexpr std::string_view kVideoRefusal =
    "This model doesn't support video input. Try a Gemini or Kimi K3/K2.7/K2.6 model, or bind the Vision plugin.";

// What the model catalogue says the request's model takes; none without a catalogue row.
struct ModelInputs {
  bool image = false;
  bool video = false;
};

struct VisionAnalysisRequest {
  std::string filename;
  std::string data_url;
  std::string provider_id;
  std::string model_id;
  std::string kind;  // "image" or "video"
};

struct AttachedMediaPlan {
  std::vector<nlohmann::json> native_blocks;
  std::vector<VisionAnalysisRequest> vision_requests;
  std::vector<std::string> unsupported_notes;
  std::optional<std::string> video_refusal;
  std::uint64_t image_count = 0;
  std::uint64_t video_count = 0;

  std::string label() const;
  bool is_empty() const;
};

// `vision` is the agent's enabled binding of the plugin "vision", when there is one.
AttachedMediaPlan plan_attached_media(const std::vector<ivra_chat::AttachedFilePayload>& attachments,
                                      const std::optional<ModelInputs>& model_inputs,
                                      const agents::PluginBinding* vision);

// The vision plugin's analysis of one request: the result object (its "description" is read) or
// the error text.
using VisionAnalyzer = std::function<Result<nlohmann::json>(const VisionAnalysisRequest&)>;

struct ExecutedMedia {
  std::optional<std::vector<nlohmann::json>> blocks;  // provider-ready, none when there are none
  std::string user_text;
};
// Runs a plan without a refusal. Without an analyzer (the vision plugin is not available) every
// vision request ends as its "analysis failed" note.
ExecutedMedia execute_attached_media(AttachedMediaPlan plan, std::string_view provider_id, std::string user_text,
                                     const VisionAnalyzer& analyzer);

// Neutral blocks in the provider's form: for "anthropic" an image block with a data URL becomes a
// base64 image source; everything else is unchanged.
std::vector<nlohmann::json> provider_formatted_blocks(std::string_view provider_id, std::vector<nlohmann::json> blocks);

// The transcripts and text documents (at most 8000 characters each, fenced as untrusted data)
// and the list of all attachments, in front of the user text.
std::string inject_attached_texts(std::string_view user_text,
                                  const std::vector<ivra_chat::AttachedFilePayload>& attachments,
                                  const std::map<std::string, std::string>& transcripts, std::string_view user_name);

// Writes each attachment into the session's attachments folder under a name of its own (never
// replacing another file), transcribing audio. An attachment whose name is not one plain
// component, whose content does not decode or whose write fails gets no record.
std::pair<std::vector<ivra_chat::ChatAttachmentMeta>, std::map<std::string, std::string>> save_attached_files_meta(
    const std::filesystem::path& session, const std::vector<ivra_chat::AttachedFilePayload>& attachments,
    const std::optional<std::string>& stt_provider_id, const std::optional<std::string>& stt_model_id);

// The MIME type of the first stored attachment record of that file name.
std::optional<std::string> find_attachment_mime(const std::filesystem::path& session, std::string_view filename);

}  // namespace quillmere::attachments

/*
 * Prepares a chat turn's attached files: stores them in the session folder, merges transcripts and
 * document texts into the user's message, and turns media into content blocks for the model. The
 * agent's plugin bindings choose the speech-to-text model and the vision plugin. The vision
 * analyzer is one process-wide slot behind a mutex, set from outside and copied out for each turn
 * that needs it.
 */
#include "chat_turn/attachment_services.h"

#include <mutex>

#include <fmt/format.h>

#include "attachments/media_plan.h"
#include "chat_engine/history_trim.h"
#include "crypto/base64.h"
#include "injection_guard/transport.h"
#include "user/user_config.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_turn {

namespace {

// Applies to each transcript and each document separately, not to the message as a whole.
constexpr std::size_t kInlineChars = 8000;

struct AnalyzerSlot {
  std::mutex mutex;
  attachments::VisionAnalyzer analyzer;
};

// Created on first use, so an analyzer can be set at any point of start-up.
AnalyzerSlot& analyzer_slot() {
  static AnalyzerSlot slot;
  return slot;
}

const agents::PluginBinding* enabled_binding(const agents::AgentPluginBindings& bindings,
                                             std::initializer_list<std::string_view> ids) {
  // The order of the bindings decides, not the order of `ids`: the first enabled binding that
  // matches any id wins. The result points into `bindings` and is valid only as long as that list
  // is unchanged.
  for (const auto& b : bindings.bindings)
    for (std::string_view id : ids)
      if (b.enabled && b.plugin_id == id) return &b;
  return nullptr;
}

}  // namespace

void set_vision_analyzer(attachments::VisionAnalyzer analyzer) {
  std::lock_guard lock(analyzer_slot().mutex);
  analyzer_slot().analyzer = std::move(analyzer);
}

StoredAttachments store_turn_attachments(const std::filesystem::path& session_dir,
                                         const std::vector<ivra_chat::AttachedFilePayload>& files,
                                         const agents::AgentPluginBindings& bindings) {
  std::optional<std::string> stt_provider, stt_model;
  // Only the first enabled voice binding is searched. If it has no "stt" capability, both values
  // stay empty, even when a later voice binding has one.
  if (const agents::PluginBinding* voice = enabled_binding(bindings, {"voice-video-calls", "voice-video"}))
    for (const auto& c : voice->capabilities)
      if (c.id == "stt") {
        stt_provider = c.provider_id;
        stt_model = c.model_id;
        break;
      }
  auto [records, transcripts] = attachments::save_attached_files_meta(session_dir, files, stt_provider, stt_model);
  return {std::move(records), std::move(transcripts)};
}

std::string plain_turn_text(std::string message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                            const std::map<std::string, std::string>& transcripts, std::string_view user_name) {
  for (const auto& file : files) {
    if (auto t = transcripts.find(file.filename); t != transcripts.end()) {
      const std::string label = file.origin == "mic_recording" ? fmt::format("[Voice message from {}]", user_name)
                                                               : fmt::format("[Transcribed audio file: {}]", file.filename);
      // Transcripts go in front of the message and documents behind it, so with several recordings
      // a later one ends up above an earlier one.
      message = fmt::format("{}\n{}\n\n{}", label,
                            injection_guard::wrap_tool_result("voice transcript", chat_engine::truncate_chars(t->second, kInlineChars)),
                            message);
    }
    if (file.file_type != "document" && file.file_type != "other") continue;
    auto bytes = crypto::base64_decode(file.content);
    // Content that is not valid base64 or not UTF-8 text, such as a binary document, is left out
    // without a note in the message.
    if (!bytes || !utils::is_valid_utf8(*bytes)) continue;
    std::string body = chat_engine::truncate_chars(*bytes, kInlineChars);
    // A shorter body means the text was cut. The marker is added before wrapping, so it stands
    // inside the wrapped document.
    if (body.size() < bytes->size()) body += "\n[...content truncated...]";
    message += fmt::format("\n\n[Attached file: {}]\n{}", file.filename,
                           injection_guard::wrap_tool_result(fmt::format("attached document: {}", file.filename), body));
  }
  return message;
}

std::string inject_attached_texts(std::string_view message, const std::vector<ivra_chat::AttachedFilePayload>& files,
                                  const std::map<std::string, std::string>& transcripts, std::string_view user_name) {
  return attachments::inject_attached_texts(message, files, transcripts, user_name);
}

TurnStep<TurnMedia> turn_media(const std::vector<ivra_chat::AttachedFilePayload>& files, std::string_view provider_id,
                               const std::optional<attachments::ModelInputs>& model_inputs,
                               const agents::AgentPluginBindings& bindings, std::string user_text) {
  auto plan = attachments::plan_attached_media(files, model_inputs, enabled_binding(bindings, {"vision"}));
  // Checked before anything is executed, so a refused video ends the turn without a call to the
  // analyzer.
  if (plan.video_refusal) return std::unexpected(validation_error(*plan.video_refusal, "model"));
  attachments::VisionAnalyzer analyzer;
  {
    // The lock covers only the copy. The analysis runs outside it, so a slow one does not block
    // set_vision_analyzer, and a replacement takes effect from the next turn.
    std::lock_guard lock(analyzer_slot().mutex);
    analyzer = analyzer_slot().analyzer;
  }
  auto executed = attachments::execute_attached_media(std::move(plan), provider_id, std::move(user_text), analyzer);
  TurnMedia media{.blocks = std::nullopt, .user_text = std::move(executed.user_text)};
  // `blocks` stays empty when the execution produced none; the turn then has only `user_text`.
  if (executed.blocks) media.blocks = nlohmann::json(*executed.blocks);
  return media;
}

std::string voice_label_name(const layout::DataDir& data) {
  const std::string name(utils::trim_whitespace(user::load_user_config(data).display_name));
  // A display name made of whitespace alone is empty after trimming and also becomes "User".
  return name.empty() ? "User" : name;
}

}  // namespace quillmere::chat_turn

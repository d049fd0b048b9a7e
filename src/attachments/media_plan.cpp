/*
 * Prepares a message's attachments for the model. For images and videos, plan_attached_media picks
 * a route for each and execute_attached_media carries the plan out, returning content blocks and
 * the extended text. For files, save_attached_files_meta stores them, transcribes audio and
 * returns the transcripts that inject_attached_texts takes, so saving has to come first.
 * find_attachment_mime later looks up a stored name in the session's messages.
 */
#include "attachments/media_plan.h"

#include "chat_engine/tool_pairing.h"

#include <cstdio>

#include <fmt/format.h>

#include "attachments/speech_to_text.h"
#include "chat_engine/history_trim.h"
#include "chat_store/messages_file.h"
#include "crypto/base64.h"
#include "injection_guard/transport.h"
#include "ivra_chat/attachment_files.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::attachments {

namespace fs = std::filesystem;
using ivra_chat::AttachedFilePayload;
using ivra_chat::ChatAttachmentMeta;
using nlohmann::json;

namespace {

// Applies to each transcript or document separately, not to the message as a whole.
constexpr std::size_t kInjectedChars = 8000;

// The result points into the binding, so it is valid only while the binding lives and its list is
// unchanged. Null means no binding or no such capability.
const agents::CapabilityAssignment* first_capability(const agents::PluginBinding* binding, std::string_view id) {
  if (!binding) return nullptr;
  for (const agents::CapabilityAssignment& c : binding->capabilities) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The file name an attachment is stored under: the final component of what the UI sent.
std::optional<std::string> stored_name(std::string_view filename) {
  // "a/b/c.txt" is reduced to "c.txt"; a name without a slash is taken whole.
  const std::size_t slash = filename.rfind('/');
  std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  if (name == "." || !ivra_chat::is_storable_attachment_name(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

// Names only the first route in use, in this order, so a plan with native blocks and vision
// requests reads "native blocks". With several requests, the first one's provider and model are
// shown.
std::string AttachedMediaPlan::label() const {
  if (!native_blocks.empty()) return "native blocks";
  if (!vision_requests.empty()) {
    return fmt::format("vision passive ({}/{})", vision_requests.front().provider_id, vision_requests.front().model_id);
  }
  if (!unsupported_notes.empty()) return "unsupported (note)";
  return "none";
}

// A refusal alone makes a plan non-empty, although label() has no word for it and says "none".
bool AttachedMediaPlan::is_empty() const {
  return native_blocks.empty() && vision_requests.empty() && unsupported_notes.empty() && !video_refusal;
}

// Decides without calling any service: native input if the model takes the kind, else the bound
// vision capability, else a note for an image or a refusal for a video. Attachments of other kinds
// are passed over, and order is kept within each list.
AttachedMediaPlan plan_attached_media(const std::vector<AttachedFilePayload>& attachments,
                                      const std::optional<ModelInputs>& model_inputs,
                                      const agents::PluginBinding* vision) {
  AttachedMediaPlan plan;
  if (attachments.empty()) return plan;
  const ModelInputs inputs = model_inputs.value_or(ModelInputs{});
  const agents::CapabilityAssignment* image_vision = first_capability(vision, "image-vision");
  const agents::CapabilityAssignment* video_vision = first_capability(vision, "video-vision");
  for (const AttachedFilePayload& a : attachments) {
    // Video is tested first and excludes image, so a payload with type "image" but MIME
    // "video/mp4" is counted once, as a video.
    const bool is_video = a.file_type == "video" || a.mime_type.starts_with("video/");
    const bool is_image = !is_video && (a.file_type == "image" || a.mime_type.starts_with("image/"));
    if (!is_video && !is_image) continue;
    // The content is already Base64 and goes in as it is: "image/png" with "AAAA" gives
    // "data:image/png;base64,AAAA".
    const std::string data_url = fmt::format("data:{};base64,{}", a.mime_type, a.content);
    if (is_video) {
      ++plan.video_count;
      if (inputs.video) {
        plan.native_blocks.push_back({{"type", "video_url"}, {"video_url", {{"url", data_url}}}});
      } else if (video_vision) {
        plan.vision_requests.push_back({a.filename, data_url, video_vision->provider_id, video_vision->model_id, "video"});
      } else {
        // One refusal stands for the whole message; further videos set the same text again, and
        // the images are still planned.
        plan.video_refusal = std::string(kVideoRefusal);
      }
      continue;
    }
    ++plan.image_count;
    if (inputs.image) {
      plan.native_blocks.push_back({{"type", "image_url"}, {"image_url", {{"url", data_url}}}});
    } else if (image_vision) {
      plan.vision_requests.push_back({a.filename, data_url, image_vision->provider_id, image_vision->model_id, "image"});
    } else {
      plan.unsupported_notes.push_back(fmt::format(
          "[Image attached: {} — this model cannot process images and no Vision plugin is bound. Switch to a vision "
          "model or enable the Vision plugin.]",
          a.filename));
    }
  }
  return plan;
}

std::vector<json> provider_formatted_blocks(std::string_view provider_id, std::vector<json> blocks) {
  // Parentheses make the vector itself the JSON array; with braces it could end up nested as the
  // single element of another array.
  const json formatted = chat_engine::provider_formatted_blocks(json(std::move(blocks)), provider_id);
  return std::vector<json>(formatted.begin(), formatted.end());
}

// Takes the plan by value and uses it up. The returned text reads from top to bottom: video
// analyses, image analyses, notes, then the user's words. A failed analysis becomes a line of that
// text and does not stop the others.
ExecutedMedia execute_attached_media(AttachedMediaPlan plan, std::string_view provider_id, std::string user_text,
                                     const VisionAnalyzer& analyzer) {
  if (plan.is_empty()) return {std::nullopt, std::move(user_text)};
  utils::log_info("quillmere_engine::ivra_chat", "[SPEC_488] attached media: {} image(s), {} video(s) → {}",
                  plan.image_count, plan.video_count, plan.label());
  if (provider_id == "moonshot") {
    for (const json& block : plan.native_blocks) {
      if (block.contains("video_url")) {
        std::fputs("[Quillmere] Video attached with Kimi model — videos >1080p may be rejected or downscaled.\n", stderr);
        // One warning is enough, however many videos are attached.
        break;
      }
    }
  }
  std::string text = std::move(user_text);
  // Each round puts its note in front, so walking backwards keeps the order: with notes A and B, B
  // is placed first, then A, giving A, B, text.
  for (auto it = plan.unsupported_notes.rbegin(); it != plan.unsupported_notes.rend(); ++it) {
    text = fmt::format("{}\n\n{}", *it, text);
  }
  std::vector<std::string> video_texts, image_texts;
  for (const VisionAnalysisRequest& r : plan.vision_requests) {
    const bool video = r.kind == "video";
    // An analyzer that is not set counts as a failed analysis, so the model is still told that a
    // file was there.
    Result<json> result = analyzer ? analyzer(r) : fail(std::string("the Vision plugin is not available in this build"));
    if (result) {
      // Stands when the call succeeded but the answer is no object or has no string under
      // "description".
      std::string description = "[Analysis failed]";
      if (result->is_object()) {
        if (auto d = result->find("description"); d != result->end() && d->is_string()) description = d->get<std::string>();
      }
      if (video) video_texts.push_back("[Video analysis]\n" + description);
      else image_texts.push_back(fmt::format("[Image analysis]: {}\n{}", r.filename, description));
    } else {
      std::fputs(fmt::format("[SPEC_488] Vision passive analysis failed for {}: {}\n", r.filename, result.error()).c_str(),
                 stderr);
      if (video) video_texts.push_back(fmt::format("[Video analysis failed: {}]", result.error()));
      else image_texts.push_back(fmt::format("[Image analysis failed for {}: {}]", r.filename, result.error()));
    }
  }
  // Images go in before videos, which leaves the videos on top because each step prepends.
  for (auto it = image_texts.rbegin(); it != image_texts.rend(); ++it) text = fmt::format("{}\n\n{}", *it, text);
  for (auto it = video_texts.rbegin(); it != video_texts.rend(); ++it) text = fmt::format("{}\n\n{}", *it, text);
  // Empties the plan's blocks, so the label and the video check above must run before it.
  std::vector<json> blocks = provider_formatted_blocks(provider_id, std::move(plan.native_blocks));
  // No blocks is reported as nullopt, not as an empty list, the same as for an empty plan.
  if (blocks.empty()) return {std::nullopt, std::move(text)};
  return {std::move(blocks), std::move(text)};
}

// Builds the text in front of the user's words: file contents first, then a list of all
// attachments. Contents pass through injection_guard::wrap_tool_result before they join the
// message.
std::string inject_attached_texts(std::string_view user_text, const std::vector<AttachedFilePayload>& attachments,
                                  const std::map<std::string, std::string>& transcripts, std::string_view user_name) {
  std::string prefix;
  for (const AttachedFilePayload& a : attachments) {
    auto bytes = crypto::base64_decode(a.content);
    // An attachment that does not decode adds no content but is still named in the list below.
    if (!bytes) continue;
    // A transcript takes precedence over the document branch. The key is the name as sent, the
    // same one save_attached_files_meta files it under.
    if (auto t = transcripts.find(a.filename); t != transcripts.end()) {
      const std::string header = a.origin == "mic_recording" ? fmt::format("[Voice message from {}]", user_name)
                                                             : fmt::format("[Transcribed audio file: {}]", a.filename);
      const std::string body =
          injection_guard::wrap_tool_result("voice transcript", chat_engine::truncate_chars(t->second, kInjectedChars));
      prefix += fmt::format("{}\n{}\n\n", header, body);
    } else if ((a.file_type == "document" || a.file_type == "other") && utils::is_valid_utf8(*bytes)) {
      std::string text = chat_engine::truncate_chars(*bytes, kInjectedChars);
      // Truncation shows as a smaller byte count, so text of exactly 8000 characters gets no note.
      if (text.size() < bytes->size()) text = fmt::format("{}\n[...content truncated...]", text);
      prefix += fmt::format("[Attached file: {}]\n{}\n\n", a.filename,
                            injection_guard::wrap_tool_result(fmt::format("attached document: {}", a.filename), text));
    }
  }
  if (!attachments.empty()) {
    prefix += "[Session attachments]\n";
    for (const AttachedFilePayload& a : attachments) {
      prefix += fmt::format("- {} (type: {}, mime: {})\n", a.filename, a.file_type, a.mime_type);
    }
    prefix += "\n";
  }
  prefix += user_text;
  return prefix;
}

// An attachment with an unusable name, bad Base64 or a failed write is skipped and the rest go on,
// so there may be fewer records than attachments and positions need not match.
std::pair<std::vector<ChatAttachmentMeta>, std::map<std::string, std::string>> save_attached_files_meta(
    const fs::path& session, const std::vector<AttachedFilePayload>& attachments,
    const std::optional<std::string>& stt_provider_id, const std::optional<std::string>& stt_model_id) {
  std::vector<ChatAttachmentMeta> records;
  std::map<std::string, std::string> transcripts;
  for (const AttachedFilePayload& a : attachments) {
    const std::optional<std::string> name = stored_name(a.filename);
    if (!name) continue;
    auto bytes = crypto::base64_decode(a.content);
    if (!bytes) continue;
    auto stored = ivra_chat::store_attachment_file(session, *name, *bytes);
    if (!stored) {
      utils::log_warn("quillmere_engine::ivra_chat", "attachment {} not saved: {}", *name, stored.error());
      continue;
    }
    std::optional<std::string> transcript;
    if (a.mime_type.starts_with("audio/")) {
      // Transcription works from the stored file, so it has to follow the write. Without a
      // transcript the attachment is still recorded.
      transcript = try_transcribe_audio(stored->path, stt_provider_id, stt_model_id);
      // Copied here because the record below moves the transcript away.
      if (transcript) transcripts[a.filename] = *transcript;
    }
    // The record names the file as stored: a second attachment of the same name got a suffix.
    records.push_back(ChatAttachmentMeta{.filename = stored->filename,
                                         .file_type = a.file_type,
                                         .mime_type = a.mime_type,
                                         .size = a.size,
                                         .origin = a.origin,
                                         .transcript = std::move(transcript),
                                         .path = stored->path_text});
  }
  return {std::move(records), std::move(transcripts)};
}

// Expects the name as stored, including any suffix, since that is what the records hold. Messages
// that cannot be loaded give the same nullopt as an unknown name, and read_chat_attachment_checked
// then goes by the bytes.
std::optional<std::string> find_attachment_mime(const fs::path& session, std::string_view filename) {
  auto messages = chat_store::load_messages(session);
  if (!messages) return std::nullopt;
  for (const ivra_chat::ChatMessage& m : *messages) {
    if (!m.attachments) continue;
    for (const ChatAttachmentMeta& a : *m.attachments) {
      // The first record with the name ends the search, going through the messages in loaded
      // order.
      if (a.filename == filename) return a.mime_type;
    }
  }
  return std::nullopt;
}

}  // namespace quillmere::attachments

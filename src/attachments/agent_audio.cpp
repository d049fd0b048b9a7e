/*
 * Attaches the spoken form of a reply to its stored message in three stages: check the request,
 * write the audio file, then edit the messages file. Decoding and storing come before the session
 * lock is taken, so the lock is held only for the load, edit and write of the frames and the
 * manifest update. A failure ends the work with an error response, except in the manifest update,
 * where it is ignored.
 */
#include "attachments/agent_audio.h"

#include <algorithm>

#include <fmt/format.h>

#include "chat_store/command_support.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "crypto/base64.h"
#include "ivra_chat/attachment_files.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::attachments {

using chat_store::internal_error;
using chat_store::validation_error;
using utils::ApiResponse;

ApiResponse attach_agent_audio_to_message(ivra_chat::AttachAgentAudioRequest request) {
  return chat_store::guarded([&]() -> ApiResponse {
    auto data = utils::find_quillmere_data_dir();
    if (!data) return internal_error(utils::kDataDirNotFound);
    // Only the emptiness test trims; find_session gets the id as it was sent.
    if (utils::trim_whitespace(request.session_id).empty()) {
      return validation_error("session_id cannot be empty.", "session_id");
    }
    if (request.audio_base64.empty()) return validation_error("audio_base64 cannot be empty.", "audio_base64");
    auto found = chat_store::find_session(request.session_id);
    if (!found) return found.error();
    // s refers into found, so found has to stay alive to the end of the lambda.
    const chat_store::FoundSession& s = *found;

    auto bytes = crypto::base64_decode(request.audio_base64);
    if (!bytes) {
      return internal_error(
          fmt::format("Failed to write the audio artifact: audio_base64 is not valid base64: {}", bytes.error()));
    }
    auto stored = ivra_chat::store_agent_audio_file(s.path(), ivra_chat::now_ts(), request.mime_type, *bytes);
    if (!stored) return internal_error(fmt::format("Failed to write the audio artifact: {}", stored.error()));

    // Held until the lambda returns, so the manifest update below is covered too.
    chat_store::SessionLock lock(s.path());
    auto frames = chat_store::load_frames(s.path());
    if (!frames) return internal_error(frames.error());
    // One unreadable frame stops the edit before the messages file is rewritten.
    if (auto bad = chat_store::first_unreadable(*frames)) return internal_error(*bad);
    // A frame may carry no message and a message no id, so both are tested before the ids are
    // compared. The first match is taken.
    auto target = std::find_if(frames->begin(), frames->end(), [&](const chat_store::StoredFrame& f) {
      return f.message && f.message->id && *f.message->id == request.message_id;
    });
    if (target == frames->end()) {
      return validation_error(fmt::format("Message '{}' not found in session.", request.message_id), "message_id");
    }
    if (!target->message->attachments) target->message->attachments.emplace();
    // The size is that of the decoded audio: "AAAA" in the request counts as 3 bytes, not 4.
    target->message->attachments->push_back(ivra_chat::ChatAttachmentMeta{.filename = stored->filename,
                                                                         .file_type = "audio",
                                                                         .mime_type = request.mime_type,
                                                                         .size = bytes->size(),
                                                                         .origin = "agent_read_aloud",
                                                                         .transcript = std::nullopt,
                                                                         .path = stored->path_text});
    target->changed = true;
    if (auto st = chat_store::write_frames(s.path(), *frames); !st) return internal_error(st.error());
    // The audio is already attached at this point, so a manifest that cannot be loaded or saved
    // does not turn the answer into an error.
    if (auto manifest = chat_store::load_manifest(s.path())) {
      manifest->updated_at = ivra_chat::now_ts();
      (void)chat_store::save_manifest(s.path(), *manifest);
    }
    return utils::api_ok(utils::Json{{"session_id", s.id()},
                                     {"updated", true},
                                     {"filename", stored->filename},
                                     {"path", stored->path_text}});
  });
}

}  // namespace quillmere::attachments

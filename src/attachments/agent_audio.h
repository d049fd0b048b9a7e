// attach_agent_audio_to_message: the audio of a reply read aloud, decoded from Base64 (strict),
// stored in the session's attachments folder as "agent-audio-<ts>.<wav|mp3>" (suffixed when the
// name is taken, so two read-alouds in one second keep both files) and added as an audio entry
// to the attachments of the message with that id. The messages file is rewritten under the
// session's lock, so a message stored at the same moment is kept.
#pragma once

#include "ivra_chat/persist_requests.h"
#include "utils/api_response.h"

namespace quillmere::attachments {

utils::ApiResponse attach_agent_audio_to_message(ivra_chat::AttachAgentAudioRequest request);

}  // namespace quillmere::attachments

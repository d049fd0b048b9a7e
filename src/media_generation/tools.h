// The bodies of the media tools. Each reads the call's parameters, checks what it needs, hands
// the work to one service (the image dispatch, the generation queue, the reference-image store)
// and shapes its answer for the agent.
//
// The agent: every tool works in the folders of the agent the call came from (the dispatcher's
// ToolCall), never in those of an agent the model names. An `agentname` parameter is accepted
// only when it names that same agent; any other is refused, and a call that carries no agent is
// refused too.
//
// Local paths the agent gives (source images and videos, a reference's image_url) are read only
// where the agent may read: the folders its session's whitelist grants and its own media folders,
// never inside a protected folder (the credential stores, the program's data outside the agent's
// media folders). The services check the whitelist again when they open the file.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fal_api/queue.h"
#include "fal_api/records.h"
#include "media_generation/output_path.h"
#include "media_generation/queue.h"
#include "media_source/media_access.h"
#include "security/whitelist.h"
#include "utils/result.h"

namespace quillmere::media_generation::tools {

struct ToolContext {
  nlohmann::json parameters;
  // The agent of the call; none when the call names none.
  std::optional<std::string> agent;
  // What the agent's session may read; none grants nothing beyond its own media folders.
  std::optional<security::Whitelist> whitelist;
  // The call's stop (its abort, the turn's Stop, the program's exit) and, for tests, a CA file.
  media_source::Remote remote;
  // The generation queue's pacing and progress (the queue tools).
  QueuePacing queue;
  // The image queue's pacing and progress (the image tools on the fal queue).
  fal_api::FalPacing image;
};

// The agent the tool works for, or the refusal; `missing` is the text of a call without one.
Result<std::string> scoped_agent(const ToolContext& ctx, std::string_view missing);

// What the agent's reads and saves go through: its whitelist with its own media folders added,
// its media folders as the only save targets, the call's stop.
media_source::MediaCall media_call(const ToolContext& ctx, const std::string& agent);

// A source as the agent named it: data: and http(s) addresses pass; a local path passes when it
// lies in the agent's own media folders or outside every protected folder. The error names
// `param`.
Status check_local_source(std::string_view source, std::string_view param, const std::string& agent);

// The note of a result with a saved file: where it is and how to put it into the workspace.
nlohmann::json saved_note(const std::optional<std::string>& saved_path);

Result<fal_api::FalGenerateImageArgs> build_image_args(const ToolContext& ctx, bool edit);
Result<nlohmann::json> generate_image(const ToolContext& ctx, bool edit);
Result<nlohmann::json> generate_media(const ToolContext& ctx, MediaKind kind, bool needs_source);
Result<nlohmann::json> save_reference(const ToolContext& ctx);
Result<nlohmann::json> list_references(const ToolContext& ctx);
Result<nlohmann::json> delete_reference(const ToolContext& ctx);

// Speech through the voice dispatch (provider_id and prompt required; model_id, voice, speed,
// temperature, top_p, language, response_format (default "mp3") and emotion passed on), saved as
// a new voice-*.mp3 in the agent's Audio/generated folder by the remote providers.
Result<nlohmann::json> generate_voice(const ToolContext& ctx);

// A new voice on a remote voice provider (provider_id and name required; description, model_id)
// from one of the agent's own reference samples: sample_path must be a file of the calling
// agent's reference voice pool, by default its first one. No other file can leave the machine.
Result<nlohmann::json> clone_voice(const ToolContext& ctx);

}  // namespace quillmere::media_generation::tools

/*
 * Composes a turn's system prompt from the caller's inputs, the agent's configuration and plugin
 * bindings, and the user configuration. The model's posture is resolved first, since it selects
 * the kind of warm memory and is passed on to the builder. The prompt is built together with an
 * accounting, which is completed and traced before the text is returned. The other two functions
 * only forward, so that turn code reaches the prompt module and the injection guard through one
 * header.
 */
#include "chat_turn/prompt_services.h"

#include "agents/agent_config.h"
#include "agents/plugin_bindings.h"
#include "injection_guard/transport.h"
#include "model_posture/posture.h"
#include "prompt_contributors/prompt_builder.h"
#include "prompt_contributors/warm_memory.h"
#include "user/user_config.h"

namespace quillmere::chat_turn {

namespace pc = prompt_contributors;

TurnPrompt compose_turn_system_prompt(const TurnPromptInputs& in) {
  const model_posture::ModelPosture posture = model_posture::resolve_posture(in.provider_id, in.model);
  const bool light = posture == model_posture::ModelPosture::kLight;
  // A warm memory given by the caller wins even when it is an empty string; only an absent one is
  // looked up here. Of the two lookups, only the light one takes the user's message.
  std::string warm = in.warm_memory ? *in.warm_memory
                     : light        ? pc::warm_memory_context_light(in.data, in.agent, in.user_message)
                                    : pc::warm_memory_context(in.data, in.agent);
  warm = pc::merge_armed_recall(std::move(warm), in.agent, in.session_id);

  pc::PromptContext ctx{.data_dir = in.data};
  ctx.agent_id = in.agent;
  ctx.plugin_bindings = agents::load_plugin_bindings_sync(in.data, in.agent).bindings;
  ctx.agent_config = agents::load_agent_config(in.data, in.agent);
  ctx.bound_workspace = in.bound_folder;
  ctx.chat_mode = in.display_mode;
  if (!warm.empty()) ctx.warm_memory = std::move(warm);
  ctx.multi_agent = in.multi_agent_context;
  ctx.continuation_handoff = in.continuation_seed;
  ctx.focused_app = in.active_app_mode;
  ctx.user_display_name = in.user_display_name;
  ctx.user_name = in.username;
  // The configuration is loaded only when a name is absent. A name the caller gave is kept even if
  // empty, while an empty configured name leaves the field unset.
  if (!ctx.user_display_name || !ctx.user_name) {
    const user::UserConfig user = user::load_user_config(in.data);
    if (!ctx.user_display_name && !user.display_name.empty()) ctx.user_display_name = user.display_name;
    if (!ctx.user_name && !user.username.empty()) ctx.user_name = user.username;
  }
  ctx.light_posture = light;

  pc::AccountedPrompt built = pc::build_prompt_accounted_at(ctx, pc::local_now());
  // Recorded after the build, which creates the accounting, and before the trace, which would
  // otherwise miss the tools' tokens.
  if (in.tool_schema_tokens) built.accounting.record_raw("tool_schemas", pc::InjectionSection::kTools, *in.tool_schema_tokens);
  pc::trace_injection_mass(in.agent, in.provider_id, in.model, in.session_id, in.cold, posture, built.accounting);
  return {std::move(built.prompt), true};
}

std::string compose_effective_system_prompt(std::string_view system_prompt, std::string_view summary) {
  return pc::compose_effective_system_prompt(system_prompt, summary);
}

std::size_t contain_tool_messages(nlohmann::json& messages) { return injection_guard::contain_tool_messages(messages); }

}  // namespace quillmere::chat_turn

/*
 * Answers two requests about an agent's identity context, wrapping the text from the prompt-block
 * collectors in the response envelope. The full bootstrap locates the data directory, takes the
 * current time block and hands both to session_bootstrap_in, which checks the agent reference,
 * collects both blocks and assembles the prompt. The smaller request stops after the
 * relationships, so an unreadable core document does not affect it.
 */
#include "identity/session_bootstrap.h"

#include "layout/data_folders.h"
#include "agents/agent_folders.h"
#include "identity/context_blocks.h"
#include "identity/prompt_blocks.h"
#include "utils/data_dir.h"

namespace quillmere::identity {

namespace {

using utils::api_error;
using utils::Json;

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";

}  // namespace

// Taking the directory and the time text as arguments makes the result depend only on them, the
// agent name and the files. Relationships are collected first, so their error is the one returned
// when both collections would fail.
utils::ApiResponse session_bootstrap_in(const layout::DataDir& data, std::string_view agentname, const std::string& time_block) {
  auto agent = agents::validate_agent_reference(agentname);
  if (!agent) return api_error("VALIDATION_ERROR", agent.error(), {{"field", "agentname"}});
  // From here on the validated reference is used instead of the raw name, also in the reply's
  // agent_id.
  auto relationships = collect_effective_relationships_md(data, *agent);
  if (!relationships) return api_error("INTERNAL", relationships.error(), {{"agent_id", *agent}});
  auto core = collect_bootstrap_core_identity(data, *agent);
  // The collector's code and details pass through unchanged, so a refused path stays a validation
  // error and a failed read an internal one.
  if (!core) return api_error(core.error().code, core.error().message, core.error().details);
  std::string prompt = "Follow precedence: operational config > identity markdown > effective relationships > user request.";
  prompt += "\n\n";
  prompt += time_block;
  prompt += "\n[CORE_IDENTITY]\n";
  prompt += core->block;
  prompt += "\n\n[EFFECTIVE_RELATIONSHIPS]\n";
  prompt += relationships->block;
  prompt += "\n";
  // Starts as an explicit array so that no warnings are sent as [] and not as null.
  Json warnings = Json::array();
  for (const auto& w : core->warnings) warnings.push_back(w);
  return utils::api_ok({{"agent_id", *agent},
                        {"policy", {{"core_identity_md", core->block}, {"effective_relationships_md", relationships->block}}},
                        {"sources", {{"identity", core->sources}, {"relationships", relationships->sources}}},
                        {"system_prompt", prompt},
                        {"warnings", warnings}});
}

utils::ApiResponse build_agent_session_bootstrap(const agents::AgentReferenceInput& input) {
  const auto data = layout::DataDir::find();
  if (!data) return api_error("INTERNAL", kNoDataDir, Json::object());
  return session_bootstrap_in(*data, input.agentname, current_time_block());
}

utils::ApiResponse get_effective_agent_relationships(const agents::AgentReferenceInput& input) {
  const auto data = layout::DataDir::find();
  // The directory is checked before the agent name, so with no data directory even a bad name gets
  // this error.
  if (!data) return api_error("INTERNAL", kNoDataDir, {{"hint", "Set QUILLMERE_DATA_DIR or create QuillmereData."}});
  auto agent = agents::validate_agent_reference(input.agentname);
  if (!agent) return api_error("VALIDATION_ERROR", agent.error(), {{"field", "agentname"}});
  auto relationships = collect_effective_relationships_md(*data, *agent);
  if (!relationships) return api_error("INTERNAL", relationships.error(), {{"agent_id", *agent}});
  return utils::api_ok(
      {{"agent_id", *agent}, {"effective_relationships_md", relationships->block}, {"sources", relationships->sources}});
}

}  // namespace quillmere::identity

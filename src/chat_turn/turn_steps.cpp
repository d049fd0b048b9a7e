#include "chat_turn/turn_steps.h"

#include <algorithm>
#include <limits>

#include "agents/agent_folders.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "codec/nlohmann_bridge.h"
#include "codec/record.h"
#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/commands.h"
#include "model_catalog/lookups.h"
#include "providers/assignments.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/session_label.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_turn {

namespace {

using ivra_chat::ChatMessage;
using agents::SessionManifest;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::vector<std::string>> context_agents(const std::optional<ivra_chat::MultiAgentContext>& context) {
  if (!context) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& a : context->agents) names.push_back(a.agentname);
  return names;
}

}  // namespace

ApiResponse validation_error(std::string_view message, std::string_view field) {
  return utils::api_error(kValidationError, message, utils::Json{{"field", field}});
}

ApiResponse internal_error(std::string_view message, utils::Json details) {
  return utils::api_error(kInternalError, message, std::move(details));
}

TurnStep<layout::DataDir> turn_data_dir() {
  auto data = layout::DataDir::find();
  if (!data) return std::unexpected(internal_error(utils::kDataDirNotFound));
  return *data;
}

TurnStep<std::string> turn_agent(std::string_view agentname) {
  auto agent = agents::validate_agent_reference(agentname);
  if (!agent) return std::unexpected(validation_error(agent.error(), "agentname"));
  return *agent;
}

TurnStep<providers::AgentModelAssignment> choose_assignment(const layout::DataDir& data, const std::string& agent,
                                                            const std::optional<std::string>& provider_id,
                                                            const std::optional<std::string>& model) {
  if (provider_id && model) {
    auto list = providers::load_agent_model_assignments(data, agent);
    if (!list) return std::unexpected(internal_error(list.error()));
    for (const auto& a : *list)
      if (a.provider_id == *provider_id && a.model == *model) return a;
    return providers::AgentModelAssignment{agent, *provider_id, *model, ivra_chat::now_ts(), "temporary"};
  }
  auto current = providers::load_agent_model_assignment(data, agent);
  if (!current) return std::unexpected(internal_error(current.error()));
  if (!*current) return std::unexpected(internal_error(fmt::format("No model assignment for agent '{}'.", agent)));
  return **current;
}

ProviderCall TurnProvider::call(std::optional<std::string> reasoning_effort) const {
  ProviderCall c = provider_call(resolved, assignment.model);
  c.reasoning_effort = std::move(reasoning_effort);
  return c;
}

TurnStep<TurnProvider> resolve_turn_provider(const layout::DataDir& data, const providers::AgentModelAssignment& assignment) {
  auto resolved = chat_engine::resolve_provider_and_key(data, assignment.provider_id, assignment.model);
  if (!resolved) return std::unexpected(internal_error(resolved.error()));
  return TurnProvider{assignment, std::move(*resolved)};
}

TurnStep<std::string> turn_session_id(const std::optional<std::string>& requested) {
  if (!requested) return chat_store::generate_session_id();
  if (!chat_store::is_plain_session_id(*requested))
    return std::unexpected(validation_error("session_id must be a single plain path component.", "session_id"));
  return *requested;
}

TurnSession open_turn_session(const layout::DataDir& data, const std::string& agent, std::string id) {
  TurnSession s;
  s.dir = chat_store::session_dir(data, agent, id);
  s.id = std::move(id);
  std::error_code ec;
  s.is_new = !fs::exists(s.dir, ec);
  if (s.is_new) ec = fsio::create_private_dirs(s.dir);
  return s;
}

std::vector<ChatMessage> live_history(const TurnSession& session) {
  auto stored = chat_store::load_messages(session.dir);
  if (!stored) return {};
  std::vector<ChatMessage> out;
  out.reserve(stored->size());
  for (auto& m : *stored)
    if (!m.compacted) out.push_back(std::move(m));
  return out;
}

std::vector<ChatMessage> provider_history(const std::vector<ChatMessage>& history) {
  std::vector<ChatMessage> out;
  out.reserve(history.size());
  for (const auto& m : history)
    if (!m.error) out.push_back(m);
  return out;
}

Status store_message(const TurnSession& session, const ChatMessage& message) {
  chat_store::SessionLock lock(session.dir);
  return chat_store::append_message(session.dir, message);
}

void bootstrap_turn_session(const layout::DataDir& data, const TurnSession& session, const std::string& agent,
                            std::string_view first_user_text, const std::optional<std::string>& workspace_scope) {
  chat_store::SessionLock lock(session.dir);
  (void)chat_store::bootstrap_new_session_record(data, session.dir, session.id, agent,
                                                 utils::derive_session_label(first_user_text), workspace_scope,
                                                 chat_store::registry_workspace_id_or_none(data, workspace_scope));
}

RecordedTurn record_turn(const layout::DataDir& data, const TurnSession& session, const std::string& agent,
                         const TurnProvider& provider, const TurnRecord& record) {
  chat_store::SessionLock lock(session.dir);
  std::optional<SessionManifest> previous;
  if (auto m = chat_store::load_manifest(session.dir)) previous = std::move(*m);

  SessionManifest m;
  m.session_id = session.id;
  m.agentname = agent;
  m.provider_id = provider.provider_id();
  m.model = provider.model();
  m.label = session.is_new ? record.label_if_new : previous ? previous->label : record.label_fallback;
  m.created_at = previous ? previous->created_at : record.created_at_fallback;
  m.updated_at = ivra_chat::now_ts();
  m.message_count = record.message_count ? record.message_count(previous) : 0;
  m.workspace_scope = previous && previous->workspace_scope ? previous->workspace_scope : record.workspace_scope;
  if (previous && previous->workspace_id) {
    m.workspace_id = previous->workspace_id;
  } else if (record.workspace_scope && !utils::trim_whitespace(*record.workspace_scope).empty()) {
    m.workspace_id = record.workspace_scope;
  }
  if (previous) {
    m.last_workspace_id = previous->last_workspace_id;
    m.label_source = previous->label_source;
    m.ephemeral_folder_path = previous->ephemeral_folder_path;
    m.last_compacted_at = previous->last_compacted_at;
    m.elevated_access = previous->elevated_access;
    m.archived = previous->archived;
    m.compaction_count = previous->compaction_count;
  }
  const std::uint64_t prompt = record.usage ? record.usage->prompt_tokens : 0;
  const std::uint64_t completion = record.usage ? record.usage->completion_tokens : 0;
  m.total_prompt_tokens = saturating_add(previous ? previous->total_prompt_tokens : 0, prompt);
  m.total_completion_tokens = saturating_add(previous ? previous->total_completion_tokens : 0, completion);
  m.total_estimated_cost = (previous ? previous->total_estimated_cost : 0.0) + (record.cost ? record.cost->total_cost : 0.0);
  m.agent_members = utils::merge_session_members(
      previous ? std::optional(previous->agent_members) : std::nullopt, agent, context_agents(record.multi_agent_context));

  (void)chat_store::save_manifest(session.dir, m);
  (void)chat_store::write_user_side_index(data, m);
  RecordedTurn out;
  out.session_total_cost = m.total_estimated_cost;
  out.manifest = std::move(m);
  return out;
}

ModelFacts model_facts(const layout::DataDir& data, std::string_view provider_id, std::string_view model) {
  // Nothing is known when the catalogue cannot be read: the ladder then runs on its fallback
  // budget and the turn carries no cost.
  ModelFacts facts;
  auto catalog = model_catalog::load_catalog_shared(data, model_catalog::resource_dir());
  if (!catalog) return facts;
  facts.context_window = model_catalog::lookup_model_context_window(**catalog, provider_id, model);
  facts.max_output_tokens = model_catalog::lookup_model_max_output_tokens(**catalog, provider_id, model);
  if (const model_catalog::CatalogModel* row = model_catalog::find_catalog_row(**catalog, provider_id, model)) {
    const auto takes = [row](std::string_view kind) {
      return std::find(row->input_modalities.begin(), row->input_modalities.end(), kind) != row->input_modalities.end();
    };
    facts.inputs = attachments::ModelInputs{.image = takes("image"), .video = takes("video")};
  }
  facts.prices = catalog_prices(**catalog, provider_id, model);
  return facts;
}

std::optional<ivra_chat::TokenPrices> catalog_prices(const model_catalog::ModelCatalog& catalog, std::string_view provider_id,
                                                     std::string_view model) {
  auto pricing = model_catalog::lookup_model_pricing(catalog, provider_id, model);
  if (!pricing) return std::nullopt;
  return ivra_chat::TokenPrices{pricing->input_per_1m_tokens, pricing->output_per_1m_tokens};
}

nlohmann::json ladder_stats_payload(const chat_engine::TranscriptLadderStats& stats) {
  return {{"flattened", stats.flattened},
          {"tool_compact", stats.tool_compact},
          {"dropped", stats.dropped},
          {"window_fallback", stats.window_fallback},
          {"budget_tokens", stats.budget_tokens}};
}

std::optional<std::string> sanitize_continuation_seed(const std::optional<std::string>& requested) {
  constexpr std::size_t kSeedCap = 32000;
  if (!requested) return std::nullopt;
  const std::size_t chars = utils::utf8_char_count(*requested);
  if (chars <= kSeedCap) return requested;
  utils::log_warn("quillmere_engine::ivra_chat",
                  "[qm-trace][613] continuation seed rejected: {} chars exceeds the 32000 cap \u2014 falling back to the "
                  "session's own handoff",
                  chars);
  return std::nullopt;
}

}  // namespace quillmere::chat_turn

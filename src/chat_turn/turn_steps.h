// The steps every chat turn shares (the plain turn, the tool-use turn and the streamed turn):
// finding the agent, choosing the model assignment, resolving the provider into a call, settling
// the session folder, storing the user's messages, and recording the turn's usage and cost in
// the manifest and the user-side index. Each failing step gives the error envelope the turn
// answers with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/media_plan.h"
#include "chat_engine/history_trim.h"
#include "chat_engine/provider_resolution.h"
#include "layout/data_folders.h"
#include "chat_turn/provider_calls.h"
#include "codec/nlohmann_bridge.h"
#include "codec/record.h"
#include "ivra_chat/chat_message.h"
#include "ivra_chat/multi_agent_context.h"
#include "agents/session_manifest.h"
#include "ivra_chat/token_usage.h"
#include "providers/records.h"
#include "utils/api_response.h"

namespace quillmere::model_catalog {
struct ModelCatalog;
}

namespace quillmere::chat_turn {

namespace fs = std::filesystem;
using utils::ApiResponse;

inline constexpr std::string_view kValidationError = "VALIDATION_ERROR";
inline constexpr std::string_view kInternalError = "INTERNAL";

template <class T>
using TurnStep = std::expected<T, ApiResponse>;

ApiResponse validation_error(std::string_view message, std::string_view field);
ApiResponse internal_error(std::string_view message, utils::Json details = utils::Json::object());

// The data directory ("QuillmereData directory not found.", INTERNAL).
TurnStep<layout::DataDir> turn_data_dir();
// The checked, trimmed agent id (the agent check's text, VALIDATION_ERROR on "agentname").
TurnStep<std::string> turn_agent(std::string_view agentname);

// The assignment a turn uses: the request's provider and model when both are given (the agent's
// matching assignment, else a temporary one that is never saved), else the agent's current one.
// Failures (INTERNAL): the assignments' read error, "No model assignment for agent '{agent}'.".
TurnStep<providers::AgentModelAssignment> choose_assignment(const layout::DataDir& data, const std::string& agent,
                                                            const std::optional<std::string>& provider_id,
                                                            const std::optional<std::string>& model);

// A turn's provider: the assignment, the resolved provider and the call that goes to it (without
// the system prompt, messages, media and output ceiling, which the turn adds).
struct TurnProvider {
  providers::AgentModelAssignment assignment;
  chat_engine::ResolvedProvider resolved;
  const std::string& provider_id() const { return resolved.config.provider_id; }
  const std::string& model() const { return assignment.model; }
  ProviderCall call(std::optional<std::string> reasoning_effort) const;
};
// Failure (INTERNAL): the resolution's text.
TurnStep<TurnProvider> resolve_turn_provider(const layout::DataDir& data, const providers::AgentModelAssignment& assignment);

// The session id of a turn: the requested one (which must be one plain folder name, checked
// before any path is made of it: "session_id must be a single plain path component.",
// VALIDATION_ERROR on "session_id"), or a new "chat-{ms}" id.
TurnStep<std::string> turn_session_id(const std::optional<std::string>& requested);

struct TurnSession {
  std::string id;
  fs::path dir;
  bool is_new = false;  // the folder did not exist when the turn began
};
// The session folder, created with its parents when missing (a creation error is left to the
// first write to report).
TurnSession open_turn_session(const layout::DataDir& data, const std::string& agent, std::string id);

// The stored messages that are not folded into a compaction summary; none when unreadable.
std::vector<ivra_chat::ChatMessage> live_history(const TurnSession& session);

// The stored messages a provider is sent: those the page stored as a failed turn's error notice
// ("Provider HTTP 401: …") stay in the session for the user, but they are no answer of the
// model's and are left out.
std::vector<ivra_chat::ChatMessage> provider_history(const std::vector<ivra_chat::ChatMessage>& history);

// Appends one message to the session's messages file under the session lock.
Status store_message(const TurnSession& session, const ivra_chat::ChatMessage& message);

// The first record of a new session, labelled from its first user text.
void bootstrap_turn_session(const layout::DataDir& data, const TurnSession& session, const std::string& agent,
                            std::string_view first_user_text, const std::optional<std::string>& workspace_scope);

// What a finished turn adds to its session.
struct TurnRecord {
  std::string label_if_new;  // the label of a new session
  std::string label_fallback;  // the label when the manifest of an existing session is unreadable
  std::string created_at_fallback;
  std::function<std::uint64_t(const std::optional<agents::SessionManifest>& previous)> message_count;
  std::optional<ivra_chat::TokenUsage> usage;
  std::optional<ivra_chat::EstimatedCost> cost;
  std::optional<std::string> workspace_scope;
  std::optional<ivra_chat::MultiAgentContext> multi_agent_context;
};
struct RecordedTurn {
  agents::SessionManifest manifest;
  double session_total_cost = 0;  // the previous total plus this turn's cost
};
// Rewrites the manifest (totals added to what the manifest holds at the moment of writing, under
// the session lock, so turns that end together lose none of each other's counts) and the
// user-side index. Write failures are ignored: the turn has its answer.
RecordedTurn record_turn(const layout::DataDir& data, const TurnSession& session, const std::string& agent,
                         const TurnProvider& provider, const TurnRecord& record);

// The catalogue's figures of a model, none when there is no catalogue or the model is unknown.
struct ModelFacts {
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<ivra_chat::TokenPrices> prices;
  // The media the model takes natively, from its catalogue row (none without a row).
  std::optional<attachments::ModelInputs> inputs;
};
// One catalogue load per call: the window, the output limit, the media and the prices all come
// from the same catalogue.
ModelFacts model_facts(const layout::DataDir& data, std::string_view provider_id, std::string_view model);
// The input and output prices per million tokens the catalogue lists for a model; none when it
// lists no pricing for it.
std::optional<ivra_chat::TokenPrices> catalog_prices(const model_catalog::ModelCatalog& catalog, std::string_view provider_id,
                                                     std::string_view model);

// A record as the JSON the UI gets (keys sorted).
template <class T>
nlohmann::json record_json(const T& record) {
  return nlohmann::json(codec::to_json(codec::to_value(record)));
}
// The ladder's counters as the tool-use results carry them.
nlohmann::json ladder_stats_payload(const chat_engine::TranscriptLadderStats& stats);
// The seed of a continued conversation: the request's, when it is at most 32000 characters.
std::optional<std::string> sanitize_continuation_seed(const std::optional<std::string>& requested);

}  // namespace quillmere::chat_turn

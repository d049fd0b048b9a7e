/*
 * Runs one provider turn of a tool loop in separate steps that share a ToolTurnContext.
 * prepare_tool_turn resolves agent, provider and session, composes the prompt, stores the
 * attachments and trims the history. build_tool_turn_messages joins that history with the
 * request's messages and makes the list fit to send, and store_tool_turn_user_messages keeps the
 * user's part. The command at the end calls them in this order, exchanges the request and records
 * usage and cost; the answer itself is returned but not stored.
 */
#include "chat_turn/tool_turn.h"

#include <fmt/format.h>

#include "agents/plugin_bindings.h"
#include "attachments/office_pills.h"
#include "chat_engine/dialect_requests.h"
#include "chat_engine/reasoning_params.h"
#include "chat_engine/token_budget.h"
#include "chat_engine/tool_costs.h"
#include "chat_engine/tool_pairing.h"
#include "chat_store/session_commands.h"
#include "chat_turn/send_chat.h"
#include "utils/log.h"
#include "utils/session_label.h"
#include "utils/text.h"

namespace quillmere::chat_turn {

namespace {

using Json = nlohmann::json;
using ivra_chat::ChatMessage;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";
constexpr std::string_view kToolUseLabel = "Tool-use session";

// Returns null both for a value that is not an object and for a missing key, so callers need one
// check before they read a field of the page's JSON.
const codec::Value* member(const codec::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool has_role(const codec::Value& v, std::string_view role) {
  const codec::Value* r = member(v, "role");
  return r && r->is_string() && r->as_string() == role;
}

// A field sent as null counts as absent, so it is not stored as an explicit null.
std::optional<codec::Value> present(const codec::Value& v, std::string_view key) {
  const codec::Value* m = member(v, key);
  if (!m || m->is_null()) return std::nullopt;
  return *m;
}

// The first user message of a provider list whose content is a text.
Json* first_user_with_text(Json& messages) {
  // Passes over user messages whose content is not a text and goes on searching, unlike
  // first_user_text. The pointer leads into the list and is valid only until the list grows or is
  // moved.
  for (Json& m : messages)
    if (m.is_object() && m.value("role", Json()) == "user" && m.contains("content") && m["content"].is_string()) return &m;
  return nullptr;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? record_json(*v) : Json();
}

}  // namespace

// Text for the log lines: "catalog" when the model's window is known, else "fallback:" and the
// budget assumed in its place.
std::string ToolTurnContext::window_text() const {
  return ladder.window_fallback ? fmt::format("fallback:{}", chat_engine::kFallbackContextWindow) : "catalog";
}

// Only the first user message counts. If its content is not a text the result is empty, even when
// a later user message has one: blocks followed by "hi" give nothing.
std::optional<std::string> first_user_text(const std::vector<codec::Value>& messages) {
  for (const auto& m : messages) {
    if (!has_role(m, "user")) continue;
    const codec::Value* c = member(m, "content");
    if (c && c->is_string()) return c->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

// Each failing check returns its own response as the error, and the session is opened only after
// all of them have passed. `cold` only reaches the prompt inputs; `history_limit` caps the history
// before the budget trimming.
TurnStep<ToolTurnContext> prepare_tool_turn(const ivra_chat::SendToolUseChatRequest& req, bool cold,
                                            std::optional<std::uint64_t> history_limit) {
  auto data = turn_data_dir();
  if (!data) return std::unexpected(data.error());
  auto agent = turn_agent(req.agentname);
  if (!agent) return std::unexpected(agent.error());
  auto assignment = choose_assignment(*data, *agent, req.provider_id, req.model);
  if (!assignment) return std::unexpected(assignment.error());
  auto provider = resolve_turn_provider(*data, *assignment);
  if (!provider) return std::unexpected(provider.error());
  auto session_id = turn_session_id(req.session_id);
  if (!session_id) return std::unexpected(session_id.error());

  ToolTurnContext ctx{.data = *data,
                      .agent = *agent,
                      .provider = std::move(*provider),
                      .session = open_turn_session(*data, *agent, std::move(*session_id))};

  TurnPromptInputs inputs{.data = ctx.data};
  inputs.agent = ctx.agent;
  inputs.provider_id = ctx.provider.provider_id();
  inputs.model = ctx.provider.model();
  inputs.session_id = ctx.session.id;
  // An absent text becomes an empty memory query, so a request without a usable user message still
  // gets a prompt.
  inputs.user_message = first_user_text(req.messages).value_or("");
  inputs.cold = cold;
  inputs.bound_folder = chat_store::bound_workspace_folder(ctx.data, ctx.agent, req.session_id, req.workspace_scope);
  inputs.display_mode = req.display_mode;
  inputs.multi_agent_context = req.multi_agent_context;
  inputs.continuation_seed = sanitize_continuation_seed(req.continuation_handoff);
  inputs.active_app_mode = req.active_app_mode;
  inputs.tool_schema_tokens = chat_engine::estimate_tool_tokens(req.tools);
  ctx.prompt = compose_turn_system_prompt(inputs);

  // Must be loaded before the attachments are stored, since audio is transcribed through these
  // bindings; the media plan uses them again later.
  ctx.bindings = agents::load_plugin_bindings_sync(ctx.data, ctx.agent);
  if (req.attached_files && !req.attached_files->empty())
    ctx.attachments = store_turn_attachments(ctx.session.dir, *req.attached_files, ctx.bindings);
  // Read before this turn's messages are stored. They are joined from the request later, so
  // reading after the store would send them twice.
  ctx.history = live_history(ctx.session);
  // Drops the oldest messages: with a limit of 20 and 26 messages the first 6 go, and a limit of 0
  // drops them all. ctx.history itself shrinks, so later uses of its size do not count the dropped
  // ones.
  if (history_limit && ctx.history.size() > *history_limit) {
    const std::size_t removed = ctx.history.size() - *history_limit;
    ctx.history.erase(ctx.history.begin(), ctx.history.begin() + static_cast<std::ptrdiff_t>(removed));
    utils::log_info(kLogTarget, "[qm-trace][stream] [682] voice history cap: {} message(s) dropped (limit={}, session={})",
                    removed, *history_limit, utils::escape_control_characters(ctx.session.id));
  }
  ctx.facts = model_facts(ctx.data, ctx.provider.provider_id(), ctx.provider.model());
  // Depends on whether the request has tools, and is handed to the trimming so that it can take
  // the echoed reasoning into account.
  const bool echo = chat_engine::reasoning_echo_required(ctx.provider.provider_id(), ctx.provider.model(), !req.tools.empty());
  // The user text is passed as empty, unlike in the plain turn: the request's messages are joined
  // later and do not go through the ladder. Both results are kept, the list to send and the
  // statistics for the log and the response.
  std::tie(ctx.trimmed, ctx.ladder) = chat_engine::trim_history_transcript_aware(
      provider_history(ctx.history), ctx.prompt.text, "", ctx.facts.context_window, ctx.provider.provider_id(), echo);
  if (ctx.ladder.window_fallback)
    utils::log_warn(kLogTarget,
                    "[562B] context window unknown for {}/{} \u2014 the ladder runs on the fallback budget {} (curate "
                    "the catalog or adjust the model in Settings)",
                    utils::escape_control_characters(ctx.provider.provider_id()),
                    utils::escape_control_characters(ctx.provider.model()), chat_engine::kFallbackContextWindow);
  return ctx;
}

// The order of steps matters: texts are expanded and injected first, then the media plan sees the
// final user text, then history and request are joined, and only the joined list is fenced,
// checked for pairing and capped. `ctx` and `req` are not changed, so the messages can still be
// stored as they were written.
TurnStep<ToolTurnMessages> build_tool_turn_messages(const ToolTurnContext& ctx,
                                                    const ivra_chat::SendToolUseChatRequest& req, bool with_media,
                                                    std::string_view office_trace_label) {
  ToolTurnMessages out;
  std::vector<const ChatMessage*> trimmed;
  // Pointers into ctx.trimmed, which must outlive the expansion; ctx is const here, so they stay
  // valid.
  for (const auto& m : ctx.trimmed) trimmed.push_back(&m);
  auto [history, expanded] = chat_engine::expand_history_messages(trimmed, ctx.provider.provider_id());
  out.expanded = expanded;

  Json request = Json::array();
  for (const auto& v : req.messages) {
    Json m(codec::to_json(v));
    // The id belongs to the stored message and is not sent to the provider. Only this copy loses
    // it; the store step reads it from the request.
    if (m.is_object()) m.erase("id");
    request.push_back(std::move(m));
  }
  // Office pills name open documents for the model, in the request's messages and the history
  // alike; what is stored keeps them as written.
  {
    // Fetched once, so that the history and the request are expanded against the same set of open
    // documents.
    const std::vector<attachments::ExpansionDoc> docs = attachments::office_expansion_docs();
    const std::size_t pills = attachments::expand_office_pills_in_value_messages(request, docs) +
                              attachments::expand_office_pills_in_value_messages(history, docs);
    attachments::trace_office_expansion(pills, office_trace_label);
  }
  // A named empty list gives `files` something to refer to when the request has none, without
  // copying the attached files in the other case.
  const std::vector<ivra_chat::AttachedFilePayload> none;
  const auto& files = req.attached_files ? *req.attached_files : none;
  // Runs before the media plan reads the user text, so the plan's notes are added to a text that
  // already holds the transcripts and documents. Both steps pick the same message, the first user
  // message with a text.
  if (!ctx.attachments.records.empty() && req.attached_files)
    if (Json* user = first_user_with_text(request))
      (*user)["content"] = inject_attached_texts((*user)["content"].get<std::string>(), files, ctx.attachments.transcripts,
                                                 voice_label_name(ctx.data));
  // Without media there are no blocks, no notes and no refusal. A refusal returns from here,
  // before the caller has stored any message of the turn.
  if (with_media) {
    Json* user = first_user_with_text(request);
    std::string text = user ? (*user)["content"].get<std::string>() : std::string();
    auto media = turn_media(files, ctx.provider.provider_id(), ctx.facts.inputs, ctx.bindings, text);
    if (!media) return std::unexpected(media.error());
    if (user && media->user_text != text) (*user)["content"] = media->user_text;
    out.media_blocks = std::move(media->blocks);
  }

  // The history goes in front and the request behind it, which keeps the whole list oldest first.
  out.messages = std::move(history);
  for (auto& m : request) out.messages.push_back(std::move(m));

  // Works on the joined list, so tool results from stored transcripts and from the request are
  // fenced alike. It has to happen in this function, because the tool-use call does not fence.
  if (const std::size_t wrapped = contain_tool_messages(out.messages); wrapped > 0)
    utils::log_info(kLogTarget, "[qm-trace][613] tool-result containment: {} message(s) wrapped as untrusted data", wrapped);
  // Checked only after the join: a tool call in the history may have its result among the
  // request's messages, and each half alone would look unpaired.
  out.unpaired = chat_engine::validate_tool_pairing(out.messages);
  const auto& l = ctx.ladder;
  // Silent when the history passed through untouched. tool_compact is a part of flattened, so 5
  // flattened with 2 of them compacted are logged as 3 plain.
  if (out.expanded || out.unpaired || l.flattened || l.dropped)
    utils::log_info(kLogTarget,
                    "[SPEC_468] history: {} messages, {} transcript entries expanded, {} flattened by the budget ladder "
                    "({} tool-compact, {} plain), {} dropped by the walk, {} dropped by the validator, budget={} tokens "
                    "(window={})",
                    out.messages.size(), out.expanded, l.flattened, l.tool_compact, l.flattened - l.tool_compact, l.dropped,
                    out.unpaired, l.budget_tokens, ctx.window_text());
  // Capping comes after the steps that add text, so it measures the fields as they are sent. The
  // sum counts truncated fields, not messages; the limit in the log line is a literal and has to
  // follow the cap if that changes.
  std::size_t capped = 0;
  for (Json& m : out.messages) capped += chat_engine::cap_provider_payload(m);
  if (capped > 0)
    utils::log_warn(kLogTarget, "[qm-trace][perf] provider payload capped: {} message field(s) truncated (max {} chars each)",
                    capped, 60000);
  std::uint64_t chars = 0;
  // The replace handler matters: by default dump throws on invalid UTF-8, and a stray byte in a
  // tool result would then end the turn over a log line. The size is that of the compact JSON,
  // keys and quotes included.
  for (const Json& m : out.messages) chars += m.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  utils::log_info(kLogTarget, "[qm-trace][perf] [550C] emitted context: messages={} chars={} ~tokens={} (window={})",
                  out.messages.size(), chars, chat_engine::estimate_tokens_chars(chars), ctx.window_text());
  return out;
}

// Stores from the request and not from the built list, so injected transcripts, expanded pills and
// media notes stay out of the session. Messages of other roles are skipped, and content that is
// not a text is stored as "".
void store_tool_turn_user_messages(const ToolTurnContext& ctx, const ivra_chat::SendToolUseChatRequest& req) {
  for (const auto& m : req.messages) {
    if (!has_role(m, "user")) continue;
    ChatMessage user;
    user.role = "user";
    const codec::Value* content = member(m, "content");
    user.content = content && content->is_string() ? content->as_string() : "";
    user.ts = ivra_chat::now_ts();
    if (const codec::Value* id = member(m, "id"); id && id->is_string()) user.id = id->as_string();
    // With several user messages in one request, each of them gets the full list of attachments.
    if (!ctx.attachments.records.empty()) user.attachments = ctx.attachments.records;
    user.mail_instruction = present(m, "mail_instruction");
    user.task_run = present(m, "task_run");
    user.ask_user = present(m, "ask_user");
    (void)store_message(ctx.session, user);
  }
  // Only a new session is introduced, by its first user text or, when there is none, by the fixed
  // label.
  if (ctx.session.is_new)
    bootstrap_turn_session(ctx.data, ctx.session, ctx.agent, first_user_text(req.messages).value_or(std::string(kToolUseLabel)),
                           req.workspace_scope);
}

utils::ApiResponse send_chat_message_with_tools_impl(ivra_chat::SendToolUseChatRequest req, std::stop_token stop) {
  auto ctx = prepare_tool_turn(req);
  if (!ctx) return ctx.error();
  // The flag that skips storing also turns the media plan off, so such a request is sent without
  // native blocks or analysis notes.
  auto built_or = build_tool_turn_messages(*ctx, req, !req.skip_persist);
  if (!built_or) return built_or.error();
  ToolTurnMessages& built = *built_or;
  // Placed between build and call: a refused media plan stores no message, while a failed provider
  // call still leaves the user's messages in the session.
  if (!req.skip_persist) store_tool_turn_user_messages(*ctx, req);

  ProviderCall call = ctx->provider.call(req.reasoning_effort);
  call.system_prompt = ctx->prompt.text;
  call.media_blocks = built.media_blocks;
  call.output_ceiling = ctx->facts.max_output_tokens;
  call.stop = std::move(stop);
  auto answer = call_chat_completion_with_tools(call, built.messages, req.tools);
  if (!answer) return internal_error("LLM call failed: " + answer.error());

  const auto cost = ivra_chat::estimate_cost(answer->usage, ctx->facts.prices);
  TurnRecord record;
  record.label_if_new = utils::derive_session_label(first_user_text(req.messages).value_or(std::string(kToolUseLabel)));
  record.label_fallback = "Chat";
  record.created_at_fallback = ivra_chat::now_ts();
  // History, the request's messages of every role and the coming answer: 4 stored messages and a
  // request of 1 give 6.
  const std::uint64_t count = ctx->history.size() + req.messages.size() + 1;
  record.message_count = [count](const auto&) { return count; };
  record.usage = answer->usage;
  record.cost = cost;
  record.workspace_scope = req.workspace_scope;
  record.multi_agent_context = req.multi_agent_context;
  const RecordedTurn recorded = record_turn(ctx->data, ctx->session, ctx->agent, ctx->provider, record);

  // Made as an array from the start, so an answer without tool calls yields [] and not null.
  Json calls = Json::array();
  for (const auto& c : answer->tool_calls) calls.push_back(record_json(c));
  Json result = {
      {"session_id", ctx->session.id},
      {"content", answer->content},
      {"tool_calls", std::move(calls)},
      {"needs_tool_response", answer->needs_tool_response},
      {"finish_reason", answer->finish_reason},
      {"usage", optional_json(answer->usage)},
      {"estimated_cost", optional_json(cost)},
      {"session_total_cost", recorded.session_total_cost},
      {"provider_id", ctx->provider.provider_id()},
      {"model", ctx->provider.model()},
      {"session_label", recorded.manifest.label},
      {"transcripts", Json(ctx->attachments.transcripts)},
      {"ladder", ladder_stats_payload(ctx->ladder)},
  };
  // Reasoning and citations are left out when there are none, whereas an absent usage or cost is
  // sent as null.
  if (answer->reasoning_content) result["reasoning_content"] = *answer->reasoning_content;
  if (!answer->citations.empty()) {
    Json cites = Json::array();
    for (const auto& c : answer->citations) cites.push_back(record_json(c));
    result["citations"] = std::move(cites);
  }
  return utils::api_ok(utils::Json(result));
}

}  // namespace quillmere::chat_turn

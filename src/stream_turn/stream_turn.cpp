#include "stream_turn/stream_turn.h"

#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "app/lanes.h"
#include "app/sequence.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "chat_turn/prompt_services.h"
#include "chat_turn/tool_turn.h"
#include "chat_turn/turn_steps.h"
#include "codec/codec.h"
#include "utils/log.h"
#include "utils/session_label.h"
#include "utils/text.h"

namespace quillmere::stream_turn {

namespace {

namespace fs = std::filesystem;
namespace cs = chat_stream;
using Json = nlohmann::json;
using ivra_chat::ChatMessage;
using agents::SessionManifest;
using utils::ApiResponse;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";
// Text from the page or the provider (session and message ids, the mode, the finish reason) is
// escaped before it goes into a log line, so it can never end the line and forge the next.
constexpr auto esc = utils::escape_control_characters;
constexpr std::string_view kToolUseLabel = "Tool-use session";

// A refused step: its error delta ("validation_error" or "internal", the envelope's message),
// then its envelope.
ApiResponse refuse(cs::StreamSink& sink, ApiResponse envelope) {
  const std::string code = envelope.error && envelope.error->code == chat_turn::kValidationError ? "validation_error" : "internal";
  (void)sink.send(cs::ErrorDelta{code, envelope.error ? envelope.error->message : std::string()});
  return envelope;
}

std::optional<std::string> text_of(const Json& m, const char* key) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- background manifest updates, one session's in the order of its turns ----

app::Sequence& manifest_updates() {
  static app::Sequence updates("chat-manifest-updates");
  return updates;
}

// Runs `update` (a manifest update of the session in `dir`) after the updates of the same session
// posted before it. Posted here, on the turn's thread, so they run in the order of its turns.
void start_housekeeping(const fs::path& dir, std::function<void()> update) {
  const auto posted = std::chrono::steady_clock::now();
  auto run = [posted, update = std::move(update)] {
    update();
    utils::log_info(kLogTarget, "[qm-trace][stream] manifest housekeeping done +{}ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted).count());
  };
  auto shared = std::make_shared<decltype(run)>(std::move(run));
  if (Status posted_ok = manifest_updates().post(dir.string(), [shared] { (*shared)(); }); !posted_ok) {
    // Only a turn that outlived the exit sequence gets here (the turns stop first): its counts
    // are still written, on its own thread.
    utils::log_warn(kLogTarget, "{}", posted_ok.error());
    (*shared)();
  }
}

// ---- the turn ----

bool is_continuation(const std::vector<Json>& messages) {
  for (const Json& m : messages) {
    const auto role = text_of(m, "role");
    if (role == "tool") return true;
    if (role == "user" && m.contains("content") && m["content"].is_array())
      for (const Json& part : m["content"])
        if (text_of(part, "type") == "tool_result") return true;
  }
  return false;
}

}  // namespace

ApiResponse send_chat_message_with_tools_stream_impl(ivra_chat::SendToolUseChatRequest req, const cs::StreamSinkPtr& sink_ptr,
                                                     const cs::RunAbort& abort, const TurnSettings& settings) {
  cs::StreamSink& sink = *sink_ptr;

  // The preparation the tool-use turns share: agent, model, provider, session, prompt,
  // attachments, trimmed history; then the provider messages and the user's messages stored.
  std::vector<Json> own;
  for (const auto& v : req.messages) own.push_back(Json(codec::to_json(v)));
  const bool continuation = is_continuation(own);
  auto prepared = chat_turn::prepare_tool_turn(req, !continuation, req.history_message_limit);
  if (!prepared) return refuse(sink, prepared.error());
  chat_turn::ToolTurnContext& ctx = *prepared;
  const std::string& session_id = ctx.session.id;
  const std::string& provider_id = ctx.provider.provider_id();
  const std::string& model = ctx.provider.model();
  if (continuation)
    utils::log_info(kLogTarget,
                    "[SPEC_262] tool loop continuation turn: session={} messages={} (history={} + request={}) mode={} tools={}",
                    esc(session_id), ctx.trimmed.size() + own.size(), ctx.trimmed.size(), own.size(),
                    esc(req.mode.value_or("")), req.tools.size());
  // A streamed tool loop sends its messages again with each turn: those already stored (same
  // "id") are neither sent twice nor stored twice.
  std::set<std::string> stored_ids;
  for (const auto& m : ctx.history)
    if (m.id) stored_ids.insert(*m.id);
  ivra_chat::SendToolUseChatRequest fresh = req;
  std::erase_if(fresh.messages, [&](const codec::Value& v) {
    const Json m(codec::to_json(v));
    auto id = text_of(m, "id");
    if (!id || !stored_ids.contains(*id)) return false;
    if (text_of(m, "role") == "user" && !req.skip_persist)
      utils::log_info(kLogTarget,
                      "[535] send-persist dedup: user message {} already persisted \u2014 skipping the append (session={})",
                      esc(*id), esc(session_id));
    return true;
  });
  if (const std::size_t dropped = req.messages.size() - fresh.messages.size(); dropped > 0)
    utils::log_info(kLogTarget,
                    "[535] seed dedup: {} request message(s) already persisted \u2014 dropped from the continuation payload "
                    "(session={})",
                    dropped, esc(session_id));
  // A media plan that refuses the model answers at once, without a delta.
  auto built_step = chat_turn::build_tool_turn_messages(ctx, fresh, !continuation, "tools-stream");
  if (!built_step) return built_step.error();
  chat_turn::ToolTurnMessages& built = *built_step;
  if (!req.skip_persist) chat_turn::store_tool_turn_user_messages(ctx, fresh);

  // The provider call; every delta of the answer reaches the page from inside it.
  chat_engine::StreamCallInput call;
  call.provider_id = provider_id;
  call.dialect = ctx.provider.resolved.dialect;
  call.base_url = ctx.provider.resolved.config.base_url;
  call.model = model;
  call.api_key = ctx.provider.resolved.api_key;
  // A prior summary among the history reaches the model fenced inside the system prompt.
  chat_turn::FoldedConversation folded = chat_turn::fold_prior_summary(ctx.prompt.text, built.messages);
  call.system_prompt = std::move(folded.system_prompt);
  call.messages = std::move(folded.conversation);
  call.tools = req.tools;
  call.reasoning_effort = req.reasoning_effort;
  call.media_blocks = built.media_blocks;
  call.output_ceiling = ctx.facts.max_output_tokens;
  auto answer = chat_engine::call_chat_completion_with_tools_stream(call, sink_ptr, abort, settings.call);

  // A failure is reported; an answer that arrived after the abort is dropped unwritten.
  if (!answer) {
    return refuse(sink, chat_turn::internal_error("LLM call failed: " + answer.error()));
  }
  if (abort.is_set()) {
    utils::log_info(kLogTarget,
                    "[519B] zombie silenced: abort flag observed at the post-stream boundary (session={}) \u2014 no manifest "
                    "write, no late emission",
                    esc(session_id));
    return utils::api_error("ABORTED", "aborted", Json::object());
  }
  const auto t0 = std::chrono::steady_clock::now();
  utils::log_info(kLogTarget, "[qm-trace][stream] provider stream returned: needs_tool_response={} tool_calls={} finish={}",
                  answer->needs_tool_response, answer->tool_calls.size(), esc(answer->finish_reason));

  // The label, and the manifest brought up to date in the background.
  const std::string first_text = chat_turn::first_user_text(req.messages).value_or(std::string(kToolUseLabel));
  std::string label;
  if (ctx.session.is_new) {
    label = utils::derive_session_label(first_text);
  } else {
    auto old = chat_store::load_manifest(ctx.session.dir);
    label = old ? old->label : "Chat";
  }
  // The final answer of a tool loop is stored by the page, and storing it counts it (one message
  // and its usage) in the manifest; counting it here as well would count it twice. When the page
  // has gone, this turn stores the answer itself and counts it here. A tool-call answer is never
  // stored, so this turn counts it.
  const bool page_stores_answer = !answer->needs_tool_response && !(settings.page_gone && settings.page_gone());
  const bool counted_here = !page_stores_answer;
  chat_turn::TurnRecord record;
  record.label_if_new = label;
  record.label_fallback = "Chat";
  record.created_at_fallback = ivra_chat::now_ts();
  const std::uint64_t added = req.messages.size() + (counted_here ? 1 : 0);
  record.message_count = [added](const std::optional<SessionManifest>& previous) {
    return (previous ? previous->message_count : 0) + added;
  };
  if (counted_here) record.usage = answer->usage;
  record.workspace_scope = req.workspace_scope;
  record.multi_agent_context = req.multi_agent_context;
  start_housekeeping(ctx.session.dir, [data = ctx.data, session = ctx.session, agent = ctx.agent, provider = ctx.provider,
                                       record = std::move(record)] {
    (void)chat_turn::record_turn(data, session, agent, provider, record);
  });

  if (!answer->needs_tool_response && !page_stores_answer) {
    ChatMessage a;
    a.role = "assistant";
    a.content = answer->content;
    a.ts = ivra_chat::now_ts();
    a.usage = answer->usage;
    if (auto st = chat_turn::store_message(ctx.session, a); !st)
      utils::log_warn(kLogTarget, "session {}: the answer of a turn whose page went away was not stored: {}",
                      esc(session_id), esc(st.error()));
  }

  // The result.
  utils::log_info(kLogTarget, "[qm-trace][stream] post-stream section done +{}ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  utils::log_info(kLogTarget, "[SPEC_262] tool response resolved: content_len={} needs_tool_response={}",
                  answer->content.size(), answer->needs_tool_response);
  utils::log_info(kLogTarget, "[qm-trace][stream] invoke payload ready: session={} needs_tool_response={} tool_calls={}",
                  esc(session_id), answer->needs_tool_response, answer->tool_calls.size());
  Json transcripts = Json::object();
  for (const auto& [file, text] : ctx.attachments.transcripts) transcripts[file] = text;
  Json calls = Json::array();
  for (const auto& c : answer->tool_calls) calls.push_back(chat_turn::record_json(c));
  Json result = {
      {"session_id", session_id},
      {"content", std::move(answer->content)},  // its last use: the answer is not held twice
      {"tool_calls", std::move(calls)},
      {"needs_tool_response", answer->needs_tool_response},
      {"finish_reason", answer->finish_reason},
      {"usage", answer->usage ? chat_turn::record_json(*answer->usage) : Json()},
      {"provider_id", provider_id},
      {"model", model},
      {"session_label", label},
      {"transcripts", transcripts},
      {"ladder", chat_turn::ladder_stats_payload(ctx.ladder)},
  };
  if (answer->reasoning_content) result["reasoning_content"] = std::move(*answer->reasoning_content);
  if (answer->stream_end_reason) result["stream_terminated"] = *answer->stream_end_reason;
  if (!answer->citations.empty()) {
    Json cites = Json::array();
    for (const auto& c : answer->citations) cites.push_back(chat_turn::record_json(c));
    result["citations"] = std::move(cites);
  }
  return utils::api_ok(std::move(result));
}

bool wait_for_housekeeping(std::chrono::milliseconds limit) { return manifest_updates().wait_idle(limit); }

std::size_t sessions_with_pending_housekeeping() { return manifest_updates().busy_keys(); }

app::ThreadGroup& stream_turn_threads() {
  static app::ThreadGroup group("chat-turn-stream");
  return group;
}

void stop_stream_turns() {
  // The turns first: a turn that ends posts its manifest update, which the sequence then writes.
  stream_turn_threads().stop();
  manifest_updates().stop();
}

}  // namespace quillmere::stream_turn

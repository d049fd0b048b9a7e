#include "stream_turn/stream_turn.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "app/lanes.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "chat_turn/prompt_services.h"
#include "chat_turn/turn_steps.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "ivra_chat/dialect_requests.h"
#include "ivra_chat/history_trim.h"
#include "ivra_chat/provider_resolution.h"
#include "ivra_chat/reasoning_params.h"
#include "ivra_chat/token_budget.h"
#include "providers/assignments.h"
#include "stream_turn/turn_prompt.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/session_label.h"
#include "utils/text.h"

namespace quillmere::stream_turn {

namespace {

namespace fs = std::filesystem;
namespace cs = chat_stream;
using Json = nlohmann::json;
using ivra_chat::ChatMessage;
using ivra_chat::SessionManifest;
using utils::ApiResponse;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";

// Sends the row's error delta and answers its envelope.
ApiResponse fail_with(cs::StreamSink& sink, std::string_view delta_code, std::string_view code, const std::string& message,
                      Json details = Json::object()) {
  (void)sink.send(cs::ErrorDelta{std::string(delta_code), message});
  return utils::api_error(code, message, std::move(details));
}

template <class T>
Json record_json(const T& record) {
  return Json::parse(codec::write_compact(record));
}

std::optional<std::string> text_of(const Json& m, const char* key) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// ---- background manifest updates, one session's in the order of its turns ----

// The updates of one session are applied in the order their turns took a ticket.
struct SessionQueue {
  std::uint64_t next_ticket = 0;  // under Housekeeping::m
  std::uint64_t serving = 0;      // under Housekeeping::m
};

struct Housekeeping {
  std::mutex m;
  std::condition_variable cv;
  std::size_t pending = 0;
  std::map<fs::path, SessionQueue> sessions;
};
Housekeeping& housekeeping() {
  static auto* h = new Housekeeping;
  return *h;
}
app::ThreadGroup& housekeeping_threads() {
  // Joined at exit, so an update that has started is written before the program ends.
  static app::ThreadGroup group("chat-manifest-housekeeping");
  return group;
}

// What one successful turn adds to its session's manifest.
struct ManifestChange {
  fs::path data, dir;
  std::string session_id, agent, provider_id, model, label;
  std::optional<std::string> workspace_scope;
  std::optional<ivra_chat::MultiAgentContext> context;
  std::uint64_t messages = 0;
  std::uint64_t prompt_tokens = 0, completion_tokens = 0;
};

std::vector<std::string> merge_members(std::vector<std::string> members, const std::string& agent,
                                       const std::optional<ivra_chat::MultiAgentContext>& context) {
  auto add = [&](const std::string& a) {
    if (!a.empty() && std::find(members.begin(), members.end(), a) == members.end()) members.push_back(a);
  };
  add(agent);
  if (context)
    for (const auto& a : context->agents) add(a.agentname);
  return members;
}

void apply_change(const ManifestChange& c) {
  const auto started = std::chrono::steady_clock::now();
  chat_store::SessionLock lock(c.dir);
  auto old = chat_store::load_manifest(c.dir);
  SessionManifest m = old ? *old : SessionManifest{};
  m.session_id = c.session_id;
  m.agentname = c.agent;
  m.provider_id = c.provider_id;
  m.model = c.model;
  m.label = c.label;
  if (!old) {
    m.created_at = ivra_chat::now_ts();
    m.workspace_scope = c.workspace_scope;
    const std::string scope(utils::trim_whitespace(c.workspace_scope.value_or("")));
    if (!scope.empty()) m.workspace_id = c.workspace_scope;
  }
  m.updated_at = ivra_chat::now_ts();
  m.agent_members = merge_members(m.agent_members, c.agent, c.context);
  m.message_count = saturating_add(m.message_count, c.messages);
  m.total_prompt_tokens = saturating_add(m.total_prompt_tokens, c.prompt_tokens);
  m.total_completion_tokens = saturating_add(m.total_completion_tokens, c.completion_tokens);
  (void)chat_store::save_manifest(c.dir, m);
  (void)chat_store::write_user_side_index(c.data, m);
  utils::log_info(kLogTarget, "[qm-trace][stream] manifest housekeeping done +{}ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

void start_housekeeping(ManifestChange change) {
  Housekeeping& h = housekeeping();
  std::uint64_t ticket;
  {
    std::lock_guard lock(h.m);
    ++h.pending;
    // Taken here, on the turn's thread, so the updates of one session run in the order of its turns.
    ticket = h.sessions[change.dir].next_ticket++;
  }
  auto run = [&h, ticket, change = std::move(change)] {
    {
      std::unique_lock lock(h.m);
      h.cv.wait(lock, [&] { return h.sessions[change.dir].serving == ticket; });
    }
    apply_change(change);
    {
      std::lock_guard lock(h.m);
      ++h.sessions[change.dir].serving;
      --h.pending;
    }
    h.cv.notify_all();
  };
  auto shared = std::make_shared<decltype(run)>(std::move(run));
  // The program is ending when no thread starts: the update is written here then.
  if (!housekeeping_threads().spawn([shared](std::stop_token) { (*shared)(); })) (*shared)();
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

std::string first_user_text(const std::vector<Json>& messages) {
  for (const Json& m : messages)
    if (text_of(m, "role") == "user") return text_of(m, "content").value_or("Tool-use session");
  return "Tool-use session";
}

}  // namespace

ApiResponse send_chat_message_with_tools_stream_impl(ivra_chat::SendToolUseChatRequest req, const cs::StreamSinkPtr& sink_ptr,
                                                     const cs::RunAbort& abort, const TurnSettings& settings) {
  cs::StreamSink& sink = *sink_ptr;

  // 1-2: data directory and agent.
  const auto data = utils::find_quillmere_data_dir();
  if (!data) return fail_with(sink, "internal", "INTERNAL", std::string(utils::kDataDirNotFound));
  auto valid_agent = agents::validate_agent_reference(req.agentname);
  if (!valid_agent) return fail_with(sink, "validation_error", "VALIDATION_ERROR", valid_agent.error(), {{"field", "agentname"}});
  const std::string agent = *valid_agent;

  // 3: the model: the request's pair when both are given, else the agent's assignment.
  std::string provider_id, model;
  if (req.provider_id && req.model) {
    auto all = providers::load_agent_model_assignments(*data, agent);
    if (!all) return fail_with(sink, "internal", "INTERNAL", all.error());
    provider_id = *req.provider_id;
    model = *req.model;
  } else {
    auto one = providers::load_agent_model_assignment(*data, agent);
    if (!one) return fail_with(sink, "internal", "INTERNAL", one.error());
    if (!*one) return fail_with(sink, "internal", "INTERNAL", fmt::format("No model assignment for agent '{}'.", agent));
    provider_id = (*one)->provider_id;
    model = (*one)->model;
  }

  // 5: provider and key.
  auto resolved = ivra_chat::resolve_provider_and_key(*data, provider_id, model);
  if (!resolved) return fail_with(sink, "internal", "INTERNAL", resolved.error());
  provider_id = resolved->config.provider_id;

  // 11: the session: one plain folder name, the folder made when new.
  const std::string session_id = req.session_id.value_or(chat_store::generate_session_id());
  if (!chat_store::is_plain_session_id(session_id))
    return fail_with(sink, "validation_error", "VALIDATION_ERROR", "session_id must be a single plain path component.",
                     {{"field", "session_id"}});
  const fs::path dir = chat_store::session_dir(*data, agent, session_id);
  std::error_code ec;
  const bool is_new = !fs::exists(dir, ec);
  if (is_new) fs::create_directories(dir, ec);

  // 12, 14, 17: stored messages, the prompt, the uncompacted history (capped for voice calls).
  std::vector<ChatMessage> stored = chat_store::load_messages(dir).value_or(std::vector<ChatMessage>{});
  std::vector<Json> own;
  for (const auto& v : req.messages) own.push_back(codec::to_plain_json(v));
  const std::string system_prompt =
      turn_system_prompt({*data, agent, provider_id, model, session_id, first_user_text(own), !is_continuation(own)}, req);
  std::vector<ChatMessage> history;
  for (auto& m : stored)
    if (!m.compacted) history.push_back(m);
  if (req.history_message_limit && history.size() > *req.history_message_limit) {
    const std::size_t removed = history.size() - *req.history_message_limit;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(removed));
    utils::log_info(kLogTarget, "[qm-trace][stream] [682] voice history cap: {} message(s) dropped (limit={}, session={})",
                    removed, *req.history_message_limit, session_id);
  }

  // 18-20: the budget ladder (on the model catalogue's context window; the fallback window when the
  // catalogue has none) and provider form.
  const bool echo = ivra_chat::reasoning_echo_required(provider_id, model, !req.tools.empty());
  const std::optional<std::uint64_t> context_window = chat_turn::model_facts(*data, provider_id, model).context_window;
  auto [trimmed, ladder] =
      ivra_chat::trim_history_transcript_aware(history, system_prompt, "", context_window, provider_id, echo);
  if (ladder.window_fallback)
    utils::log_warn(kLogTarget,
                    "[562B] context window unknown for {}/{} \u2014 the ladder runs on the fallback budget 131072 (curate "
                    "the catalog or adjust the model in Settings)",
                    provider_id, model);
  std::vector<const ChatMessage*> trimmed_ptrs;
  for (const auto& m : trimmed) trimmed_ptrs.push_back(&m);
  auto [history_messages, expanded] = ivra_chat::expand_history_messages(trimmed_ptrs, provider_id);

  // 21: the request's messages, without those already stored, without their ids.
  std::set<std::string> stored_ids;
  for (const auto& m : history)
    if (m.id) stored_ids.insert(*m.id);
  std::vector<Json> request_messages;
  std::size_t dropped = 0;
  for (const Json& m : own) {
    if (auto id = text_of(m, "id"); id && stored_ids.contains(*id)) {
      ++dropped;
      continue;
    }
    Json copy = m;
    if (copy.is_object()) copy.erase("id");
    request_messages.push_back(std::move(copy));
  }
  if (dropped > 0)
    utils::log_info(kLogTarget,
                    "[535] seed dedup: {} request message(s) already persisted \u2014 dropped from the continuation payload "
                    "(session={})",
                    dropped, session_id);
  if (is_continuation(own))
    utils::log_info(kLogTarget,
                    "[SPEC_262] tool loop continuation turn: session={} messages={} (history={} + request={}) mode={} tools={}",
                    session_id, history_messages.size() + request_messages.size(), trimmed.size(), request_messages.size(),
                    req.mode.value_or(""), req.tools.size());

  // 26: the provider messages.
  Json provider_messages = history_messages.is_array() ? history_messages : Json::array();
  for (auto& m : request_messages) provider_messages.push_back(std::move(m));
  // Every tool result reaches the provider fenced as untrusted data, with its injection signals.
  chat_turn::contain_tool_messages(provider_messages);
  if (const std::size_t capped = ivra_chat::cap_provider_payload(provider_messages); capped > 0)
    utils::log_warn(kLogTarget, "[qm-trace][perf] provider payload capped: {} message field(s) truncated (max 60000 chars each)",
                    capped);
  std::size_t context_chars = 0;
  for (const auto& m : provider_messages) context_chars += m.dump().size();
  utils::log_info(kLogTarget, "[qm-trace][stream] [550C] emitted context: messages={} chars={} ~tokens={} (window={})",
                  provider_messages.size(), context_chars, ivra_chat::estimate_tokens_chars(context_chars),
                  ladder.window_fallback ? "fallback:131072" : "catalog");

  // 27: the user's messages stored (once per id), a new session bootstrapped.
  if (!req.skip_persist) {
    chat_store::SessionLock lock(dir);
    for (const Json& m : own) {
      if (text_of(m, "role") != "user") continue;
      const auto id = text_of(m, "id");
      if (id && stored_ids.contains(*id)) {
        utils::log_info(kLogTarget,
                        "[535] send-persist dedup: user message {} already persisted \u2014 skipping the append (session={})",
                        *id, session_id);
        continue;
      }
      ChatMessage u;
      u.role = "user";
      u.content = text_of(m, "content").value_or("");
      u.ts = ivra_chat::now_ts();
      u.id = id;
      for (auto [key, field] : {std::pair{"mail_instruction", &ChatMessage::mail_instruction},
                                std::pair{"task_run", &ChatMessage::task_run}, std::pair{"ask_user", &ChatMessage::ask_user}})
        if (m.contains(key) && !m[key].is_null()) u.*field = codec::from_json(m[key]);
      (void)chat_store::append_message(dir, u);
    }
    if (is_new) {
      SessionManifest first;
      first.session_id = session_id;
      first.agentname = agent;
      first.label = utils::derive_session_label(first_user_text(own));
      first.created_at = first.updated_at = ivra_chat::now_ts();
      first.workspace_scope = req.workspace_scope;
      first.workspace_id = chat_store::registry_workspace_id_or_none(*data, req.workspace_scope);
      first.agent_members = {agent};
      (void)chat_store::save_manifest(dir, first);
      (void)chat_store::write_user_side_index(*data, first);
    }
  }

  // 29: the provider call; every delta of the answer reaches the page from inside it.
  ivra_chat::StreamCallInput call;
  call.provider_id = provider_id;
  call.dialect = resolved->dialect;
  call.base_url = resolved->config.base_url;
  call.model = model;
  call.api_key = resolved->api_key;
  call.system_prompt = system_prompt;
  call.messages = std::move(provider_messages);
  call.tools = req.tools;
  call.reasoning_effort = req.reasoning_effort;
  auto answer = ivra_chat::call_chat_completion_with_tools_stream(call, sink_ptr, abort, settings.call);

  // 30-31: a failure is reported; an answer that arrived after the abort is dropped unwritten.
  if (!answer) {
    const std::string message = "LLM call failed: " + answer.error();
    return fail_with(sink, "internal", "INTERNAL", message);
  }
  if (abort.is_set()) {
    utils::log_info(kLogTarget,
                    "[519B] zombie silenced: abort flag observed at the post-stream boundary (session={}) \u2014 no manifest "
                    "write, no late emission",
                    session_id);
    return utils::api_error("ABORTED", "aborted", Json::object());
  }
  const auto t0 = std::chrono::steady_clock::now();
  utils::log_info(kLogTarget, "[qm-trace][stream] provider stream returned: needs_tool_response={} tool_calls={} finish={}",
                  answer->needs_tool_response, answer->tool_calls.size(), answer->finish_reason);

  // 33-35: the label, and the manifest brought up to date in the background.
  std::string label;
  if (is_new) {
    label = utils::derive_session_label(first_user_text(own));
  } else {
    auto old = chat_store::load_manifest(dir);
    label = old ? old->label : "Chat";
  }
  // The final answer of a tool loop is stored by the page, and storing it counts it (one message
  // and its usage) in the manifest; counting it here as well would count it twice. When the page
  // has gone, this turn stores the answer itself and counts it here. A tool-call answer is never
  // stored, so this turn counts it.
  const bool page_stores_answer = !answer->needs_tool_response && !(settings.page_gone && settings.page_gone());
  const bool counted_here = !page_stores_answer;
  ManifestChange change{*data, dir, session_id, agent, provider_id, model, label, req.workspace_scope,
                        req.multi_agent_context, saturating_add(req.messages.size(), counted_here ? 1 : 0),
                        counted_here && answer->usage ? answer->usage->prompt_tokens : 0,
                        counted_here && answer->usage ? answer->usage->completion_tokens : 0};
  start_housekeeping(std::move(change));

  if (!answer->needs_tool_response && !page_stores_answer) {
    ChatMessage a;
    a.role = "assistant";
    a.content = answer->content;
    a.ts = ivra_chat::now_ts();
    a.usage = answer->usage;
    chat_store::SessionLock lock(dir);
    if (auto st = chat_store::append_message(dir, a); !st)
      utils::log_warn(kLogTarget, "session {}: the answer of a turn whose page went away was not stored: {}", session_id,
                      st.error());
  }

  // 36-37: the result.
  utils::log_info(kLogTarget, "[qm-trace][stream] post-stream section done +{}ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  utils::log_info(kLogTarget, "[SPEC_262] tool response resolved: content_len={} needs_tool_response={}",
                  answer->content.size(), answer->needs_tool_response);
  utils::log_info(kLogTarget, "[qm-trace][stream] invoke payload ready: session={} needs_tool_response={} tool_calls={}",
                  session_id, answer->needs_tool_response, answer->tool_calls.size());
  Json calls = Json::array();
  for (const auto& c : answer->tool_calls) calls.push_back(record_json(c));
  Json result = {
      {"session_id", session_id},
      {"content", answer->content},
      {"tool_calls", std::move(calls)},
      {"needs_tool_response", answer->needs_tool_response},
      {"finish_reason", answer->finish_reason},
      {"usage", answer->usage ? record_json(*answer->usage) : Json()},
      {"provider_id", provider_id},
      {"model", model},
      {"session_label", label},
      {"transcripts", Json::object()},
      {"ladder",
       {{"flattened", ladder.flattened},
        {"tool_compact", ladder.tool_compact},
        {"dropped", ladder.dropped},
        {"window_fallback", ladder.window_fallback},
        {"budget_tokens", ladder.budget_tokens}}},
  };
  if (answer->reasoning_content) result["reasoning_content"] = *answer->reasoning_content;
  if (answer->stream_end_reason) result["stream_terminated"] = *answer->stream_end_reason;
  if (!answer->citations.empty()) {
    Json cites = Json::array();
    for (const auto& c : answer->citations) cites.push_back(record_json(c));
    result["citations"] = std::move(cites);
  }
  return utils::api_ok(std::move(result));
}

bool wait_for_housekeeping(std::chrono::milliseconds limit) {
  Housekeeping& h = housekeeping();
  std::unique_lock lock(h.m);
  return h.cv.wait_for(lock, limit, [&] { return h.pending == 0; });
}

}  // namespace quillmere::stream_turn

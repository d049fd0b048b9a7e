/*
 * Runs a plain chat turn from request to response envelope on the calling thread. The checks come
 * first and the first failure answers the turn; then the prompt, the attachments and the media
 * plan shape the user's text, and the history is trimmed around it. The user message is stored
 * before the provider call and the answer after it, so a failed call leaves the question in the
 * session without an answer. The manifest is updated last, from the usage and cost of the answer.
 */
#include "chat_turn/send_chat.h"

#include "agents/plugin_bindings.h"
#include "attachments/office_pills.h"
#include "chat_store/session_commands.h"
#include "chat_turn/attachment_services.h"
#include "chat_turn/prompt_services.h"
#include "chat_turn/turn_steps.h"
#include "utils/session_label.h"
#include "utils/text.h"

namespace quillmere::chat_turn {

namespace {

using Json = nlohmann::json;
using ivra_chat::ChatMessage;

// An absent value becomes a JSON null, so its key is still present in the result.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? record_json(*v) : Json();
}

}  // namespace

utils::ApiResponse send_chat_message_impl(ivra_chat::SendChatMessageRequest req, std::stop_token stop) {
  auto data = turn_data_dir();
  if (!data) return data.error();
  // A message of nothing but whitespace is refused. The trimmed text is kept apart from `text`
  // below, which grows with the attachments, so the memory query and the session label see only
  // what the user wrote.
  const std::string message(utils::trim_whitespace(req.message));
  if (message.empty()) return validation_error("message cannot be empty.", "message");
  auto agent = turn_agent(req.agentname);
  if (!agent) return agent.error();
  auto assignment = choose_assignment(*data, *agent, req.provider_id, req.model);
  if (!assignment) return assignment.error();
  auto provider = resolve_turn_provider(*data, *assignment);
  if (!provider) return provider.error();
  auto session_id = turn_session_id(req.session_id);
  if (!session_id) return session_id.error();
  // Opened only after the message, agent, model, provider and session id have passed their checks,
  // so a refused request does not get this far.
  const TurnSession session = open_turn_session(*data, *agent, std::move(*session_id));

  TurnPromptInputs prompt_inputs{.data = *data};
  prompt_inputs.agent = *agent;
  prompt_inputs.provider_id = provider->provider_id();
  prompt_inputs.model = provider->model();
  prompt_inputs.session_id = session.id;
  prompt_inputs.user_message = message;
  prompt_inputs.bound_folder = chat_store::bound_workspace_folder(*data, *agent, req.session_id, req.workspace_scope);
  prompt_inputs.display_mode = req.display_mode;
  prompt_inputs.multi_agent_context = req.multi_agent_context;
  prompt_inputs.continuation_seed = sanitize_continuation_seed(req.continuation_handoff);
  prompt_inputs.active_app_mode = req.active_app_mode;
  const TurnPrompt prompt = compose_turn_system_prompt(prompt_inputs);
  const ModelFacts facts = model_facts(*data, provider->provider_id(), provider->model());

  const agents::AgentPluginBindings bindings = agents::load_plugin_bindings_sync(*data, *agent);
  std::string text = message;
  StoredAttachments attachments;
  const std::vector<ivra_chat::AttachedFilePayload> files = req.attached_files.value_or(std::vector<ivra_chat::AttachedFilePayload>{});
  if (req.attached_files) {
    attachments = store_turn_attachments(session.dir, files, bindings);
    text = plain_turn_text(std::move(text), files, attachments.transcripts, voice_label_name(*data));
  }
  // Called without files too, in which case it gets an empty list. A refusal returns here, before
  // the user message is stored, though the attached files have already been written to the
  // session.
  auto media = turn_media(files, provider->provider_id(), facts.inputs, bindings, std::move(text));
  if (!media) return media.error();
  text = std::move(media->user_text);

  // Has to be read before the user message is stored: the message is appended to `to_send` by hand
  // below and would otherwise be sent twice.
  std::vector<ChatMessage> history = live_history(session);
  // Trimming is given the prompt and the final user text, including transcripts and file texts,
  // and not just the stored history. The last argument is the reasoning echo, which the tool-use
  // turn works out and this turn leaves off.
  auto [to_send, ladder] = chat_engine::trim_history_transcript_aware(provider_history(history), prompt.text, text,
                                                                    facts.context_window, provider->provider_id(), false);

  ChatMessage user;
  user.role = "user";
  user.content = text;
  user.ts = ivra_chat::now_ts();
  user.id = req.user_message_id;
  if (!attachments.records.empty()) user.attachments = attachments.records;
  user.mail_instruction = req.mail_instruction;
  user.task_run = req.task_run;
  // Appends a copy. The pill expansion below changes only that copy, so `user` is stored and
  // returned with its pills as written.
  to_send.push_back(user);
  if (auto st = store_message(session, user); !st) return internal_error(st.error());
  // Uses the bare message, not `text`, so a new session is not introduced by a transcript or a
  // fenced file.
  if (session.is_new) bootstrap_turn_session(*data, session, *agent, message, req.workspace_scope);
  // Office pills name open documents for the model in what is sent; the stored text keeps them.
  attachments::trace_office_expansion(
      attachments::expand_office_pills_in_chat_messages(to_send, attachments::office_expansion_docs()), "plain");

  // Starts from the resolved provider and the effort; the prompt, media, output limit and stop
  // have to be set here before the call.
  ProviderCall call = provider->call(req.reasoning_effort);
  call.system_prompt = prompt.text;
  call.media_blocks = media->blocks;
  call.output_ceiling = facts.max_output_tokens;
  call.stop = std::move(stop);
  auto answer = call_chat_completion(call, to_send);
  if (!answer)
    return internal_error("LLM call failed: " + answer.error(),
                          utils::Json{{"provider_id", provider->provider_id()}, {"model", provider->model()}});

  ChatMessage assistant;
  assistant.role = "assistant";
  assistant.content = answer->text;
  assistant.ts = ivra_chat::now_ts();
  assistant.usage = answer->usage;
  if (auto st = store_message(session, assistant); !st) return internal_error(st.error());

  const auto cost = ivra_chat::estimate_cost(answer->usage, facts.prices);
  TurnRecord record;
  record.label_if_new = utils::derive_session_label(message);
  record.label_fallback = record.label_if_new;
  record.created_at_fallback = user.ts;
  // Counts the whole live history, not the trimmed list that was sent, plus the question and the
  // answer: 6 earlier messages give 8.
  const std::uint64_t count = history.size() + 2;
  // The callback ignores its argument, because the count is already fixed from the history read at
  // the start of the turn.
  record.message_count = [count](const auto&) { return count; };
  record.usage = answer->usage;
  record.cost = cost;
  record.workspace_scope = req.workspace_scope;
  record.multi_agent_context = req.multi_agent_context;
  const RecordedTurn recorded = record_turn(*data, session, *agent, *provider, record);

  Json result = {
      {"session_id", session.id},
      {"user_message", record_json(user)},
      {"assistant_message", record_json(assistant)},
      {"session_label", recorded.manifest.label},
      {"provider_id", provider->provider_id()},
      {"model", provider->model()},
      {"usage", optional_json(answer->usage)},
      {"estimated_cost", optional_json(cost)},
      {"session_total_cost", recorded.session_total_cost},
      {"reasoning_content", answer->reasoning ? Json(*answer->reasoning) : Json()},
      {"transcripts", Json(attachments.transcripts)},
  };
  return utils::api_ok(utils::Json(result));
}

}  // namespace quillmere::chat_turn

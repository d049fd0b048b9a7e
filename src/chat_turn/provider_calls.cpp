/*
 * Turns a conversation and a resolved provider into one blocking exchange and reads the answer in
 * the provider's dialect. Both calls take the system messages out of the list, fold them into the
 * prompt, build the request with request_for and exchange it. They differ in the form of their
 * input, stored records or provider JSON, and in the reader of the answer. An error comes back as
 * text, which the turn then labels.
 */
#include "chat_turn/provider_calls.h"

#include <cstdio>

#include <fmt/format.h>

#include "chat_engine/dialect_table.h"
#include "chat_engine/history_trim.h"
#include "chat_engine/provider_retry.h"
#include "chat_engine/reasoning_params.h"
#include "chat_engine/usage_extract.h"
#include "chat_turn/prompt_services.h"
#include "utils/text.h"

namespace quillmere::chat_turn {

namespace {

using Json = nlohmann::json;
using ivra_chat::ChatMessage;

// Counts matches that do not overlap, as each search starts behind the last match: six backticks
// in a row hold two "```". The needle must not be empty, or the search would never advance.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

chat_engine::ProviderRequest request_for(const ProviderCall& call, Json conversation, std::string effective_prompt,
                                       std::optional<std::vector<ivra_chat::ToolDefinition>> tools) {
  // The blocks go in last, once the conversation is folded and, where needed, fenced, because this
  // step changes the user's content from a text to an array.
  if (call.media_blocks) attach_media_blocks(conversation, *call.media_blocks);
  chat_engine::DialectRequestInput in;
  in.provider_id = call.provider_id;
  in.base_url = call.base_url;
  in.model = call.model;
  in.api_key = call.api_key;
  in.system_prompt = std::move(effective_prompt);
  in.messages = std::move(conversation);
  in.tools = std::move(tools);
  in.reasoning =
      chat_engine::reasoning_request_params(call.provider_id, call.model, call.reasoning_effort, call.output_ceiling);
  return chat_engine::build_dialect_request(call.dialect, in);
}

}  // namespace

void attach_media_blocks(Json& conversation, const Json& blocks) {
  if (!conversation.is_array() || !blocks.is_array()) return;
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    // The default is a Json value, not a string, so a role that is missing or not a text simply
    // compares unequal instead of throwing a type error.
    if (!it->is_object() || it->value("role", Json()) != "user") continue;
    const auto content = it->find("content");
    Json parts = Json::array(
        {{{"type", "text"}, {"text", content != it->end() && content->is_string() ? *content : Json("")}}});
    for (const Json& b : blocks) parts.push_back(b);
    *it = Json{{"role", "user"}, {"content", std::move(parts)}};
    // Stops at the first match from the end, so earlier user messages keep their plain text and
    // the blocks are sent once.
    return;
  }
}

// Gives sizes and counts but no message text. A single user message "hi" gives "msgs=1
// user:2ch/p0/f0".
std::string payload_summary(const Json& conversation) {
  std::string out = fmt::format("msgs={} ", conversation.size());
  bool first = true;
  for (const Json& m : conversation) {
    const auto role = m.is_object() ? m.find("role") : m.end();
    // The role is the page's text: escaped, it cannot end the trace line and forge the next.
    const std::string r = m.is_object() && role != m.end() && role->is_string()
                              ? utils::escape_control_characters(role->get_ref<const std::string&>())
                              : "?";
    // Stays empty when the content is not a text, so a message made of blocks is traced as 0ch
    // whatever it holds.
    std::string_view c;
    if (m.is_object())
      if (const auto content = m.find("content"); content != m.end() && content->is_string())
        c = content->get_ref<const std::string&>();
    // Each fence marker counts by itself, so one code block that is opened and closed shows as f2.
    out += fmt::format("{}{}:{}ch/p{}/f{}", first ? "" : " | ", r, c.size(), count_of(c, "qmfile://"), count_of(c, "```"));
    first = false;
  }
  return out;
}

ProviderCall provider_call(const chat_engine::ResolvedProvider& provider, std::string model) {
  ProviderCall c;
  c.provider_id = provider.config.provider_id;
  c.dialect = provider.dialect;
  c.base_url = provider.config.base_url;
  c.model = std::move(model);
  c.api_key = provider.api_key;
  return c;
}

FoldedConversation fold_prior_summary(std::string_view system_prompt, const Json& messages) {
  FoldedConversation out;
  std::string summary;
  if (messages.is_array()) {
    for (const Json& m : messages) {
      const auto role = m.is_object() ? m.find("role") : m.end();
      const bool system = m.is_object() && role != m.end() && *role == "system";
      if (!system) {
        out.conversation.push_back(m);
        continue;
      }
      // Two system texts "A" and "B" become "A\n\nB". A system message without text content adds
      // nothing to the summary and is left out of the conversation as well.
      if (const auto c = m.find("content"); c != m.end() && c->is_string()) {
        if (!summary.empty()) summary += "\n\n";
        summary += c->get_ref<const std::string&>();
      }
    }
  }
  out.system_prompt = compose_effective_system_prompt(system_prompt, summary);
  return out;
}

Result<chat_engine::CompletionAnswer> call_chat_completion(const ProviderCall& call,
                                                         const std::vector<ChatMessage>& messages) {
  std::string summary;
  // Pointers into `messages`, so the history is not copied; they hold because the vector stays
  // unchanged during the call.
  std::vector<const ChatMessage*> history;
  for (const ChatMessage& m : messages) {
    if (m.role == "system") {
      if (!summary.empty()) summary += "\n\n";
      summary += m.content;
    } else {
      history.push_back(&m);
    }
  }
  auto [conversation, expanded] = chat_engine::expand_history_messages(history, call.provider_id);
  // Runs on the expanded list, because expansion can turn stored transcripts into provider tool
  // messages, which have to be fenced before the request is built.
  contain_tool_messages(conversation);
  auto request =
      request_for(call, std::move(conversation), compose_effective_system_prompt(call.system_prompt, summary), std::nullopt);
  auto answer =
      chat_engine::exchange_with_single_retry(request, call.provider_id, call.model, call.attempt_timeout, call.stop);
  if (!answer) return fail(answer.error());
  return chat_engine::read_completion_answer(call.dialect, *answer);
}

Result<chat_engine::ToolUseResponse> call_chat_completion_with_tools(const ProviderCall& call, const Json& messages,
                                                                   const std::vector<ivra_chat::ToolDefinition>& tools) {
  FoldedConversation folded = fold_prior_summary(call.system_prompt, messages);
  // Traced after the fold and before the media are attached, so the line shows neither the
  // summaries nor the blocks. It must also stay above the next statement, which moves the
  // conversation away.
  std::fprintf(stderr, "[Quillmere][418C] payload: %s\n", payload_summary(folded.conversation).c_str());
  auto request = request_for(call, std::move(folded.conversation), std::move(folded.system_prompt), tools);
  auto answer =
      chat_engine::exchange_with_single_retry(request, call.provider_id, call.model, call.attempt_timeout, call.stop);
  if (!answer) return fail(answer.error());
  return chat_engine::read_tool_answer(call.dialect, *answer);
}

}  // namespace quillmere::chat_turn

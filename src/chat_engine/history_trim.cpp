/*
 * Turns stored messages into provider JSON and shrinks a history until its estimated size fits a
 * token budget. The trimmer sets a leading system message aside, prices the remaining messages in
 * the shape they take once expanded for the given provider, and makes them cheaper or drops them,
 * working from the oldest. Pricing and expansion share the same conversion code, so a change to a
 * provider message's shape also changes what gets trimmed. The functions keep no state between
 * calls and work on copies, leaving the caller's messages untouched.
 */
#include "chat_engine/history_trim.h"

#include "chat_engine/content_split.h"
#include "chat_engine/dialect_table.h"
#include "chat_engine/token_budget.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "codec/utf8.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;

// An assistant message with a transcript is priced on the dumped JSON of its expanded messages, so
// keys, ids and call arguments count as well as text. The replace handler matters because a plain
// dump throws on invalid UTF-8.
std::uint64_t cost_of(const ivra_chat::ChatMessage& m, std::string_view provider_id) {
  if (m.role != "assistant" || !m.transcript) return estimate_tokens(m.content);
  auto [messages, n] = expand_history_messages({&m}, provider_id);
  std::uint64_t total = 0;
  for (const auto& pm : messages) total += estimate_tokens(pm.dump(-1, ' ', false, Json::error_handler_t::replace));
  return total;
}

// The byte length of the first n characters of s.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // Each round takes one lead byte and then its continuation bytes. With "aéb" and n = 2 the
  // offset goes 1, then 3, so the two-byte character stays whole. When n exceeds the length, the
  // result is s.size().
  for (std::size_t seen = 0; seen < n && at < s.size(); ++seen) {
    ++at;
    while (at < s.size() && codec::is_utf8_continuation(static_cast<unsigned char>(s[at]))) ++at;
  }
  return at;
}

}  // namespace

bool transcript_carries_reasoning_echo(std::string_view provider_id) {
  return dialect_named_by(provider_id).echoes_reasoning_in_history;
}

Json transcript_entry_to_provider_message(const ivra_chat::TranscriptEntry& entry, std::string_view provider_id) {
  if (const auto* tool = std::get_if<ivra_chat::TranscriptToolStep>(&entry)) {
    if (dialect_named_by(provider_id).tool_results_as_user_blocks)
      return {{"role", "user"},
              {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", tool->tool_call_id}, {"content", tool->content}}})}};
    return {{"role", "tool"}, {"tool_call_id", tool->tool_call_id}, {"content", tool->content}};
  }
  const auto& step = std::get<ivra_chat::TranscriptAssistantStep>(entry);
  // Reasoning is filtered here once, so both content shapes below see none for a provider that
  // does not take it back.
  const std::optional<std::string> reasoning =
      transcript_carries_reasoning_echo(provider_id) ? step.reasoning : std::nullopt;
  Json msg = {{"role", "assistant"}};
  if (provider_id == "mistral") {
    msg["content"] = mistral_rebuild_content(reasoning, step.content);
  } else {
    // A step without text still gets a content key, holding null.
    msg["content"] = step.content ? Json(*step.content) : Json(nullptr);
    if (reasoning && !reasoning->empty()) msg["reasoning_content"] = *reasoning;
  }
  // An empty call list counts as no calls, and the tool_calls key is left out.
  if (step.tool_calls && !step.tool_calls->empty()) {
    Json calls = Json::array();
    for (const auto& c : *step.tool_calls)
      calls.push_back({{"id", c.id},
                       {"type", "function"},
                       {"function", {{"name", c.name}, {"arguments", codec::write_compact(c.arguments)}}}});
    msg["tool_calls"] = std::move(calls);
  }
  return msg;
}

std::pair<Json, std::size_t> expand_history_messages(const std::vector<const ivra_chat::ChatMessage*>& messages,
                                                     std::string_view provider_id) {
  Json out = Json::array();
  std::size_t expanded = 0;
  for (const ivra_chat::ChatMessage* m : messages) {
    if (m->role == "assistant" && m->transcript) {
      // One stored message can become several: a step with a call, its tool result and a closing
      // step give three provider messages and raise the count by three. Messages without a
      // transcript do not raise it.
      for (const auto& e : *m->transcript) {
        out.push_back(transcript_entry_to_provider_message(e, provider_id));
        ++expanded;
      }
    } else {
      out.push_back({{"role", m->role}, {"content", m->content}});
    }
  }
  return {std::move(out), expanded};
}

// Decides which rung may touch a message: true sends it to compaction, false leaves an assistant
// transcript open to flattening. Only calls in an assistant step count; a tool step alone does
// not.
bool message_is_tool_bearing(const ivra_chat::ChatMessage& m) {
  if (m.role != "assistant" || !m.transcript) return false;
  for (const auto& e : *m.transcript)
    if (const auto* step = std::get_if<ivra_chat::TranscriptAssistantStep>(&e); step && step->tool_calls && !step->tool_calls->empty())
      return true;
  return false;
}

ivra_chat::ChatMessage tool_compact_message(const ivra_chat::ChatMessage& message) {
  ivra_chat::ChatMessage out = message;
  if (!out.transcript) return out;
  for (auto& e : *out.transcript) {
    if (auto* tool = std::get_if<ivra_chat::TranscriptToolStep>(&e)) {
      // The limit counts characters, not bytes, and exactly 2000 are left alone. Compacting a
      // result that was already cut gives the same text again, since its first 2000 characters are
      // kept and the marker is put back.
      if (utils::utf8_char_count(tool->content) > 2000) {
        tool->content = tool->content.substr(0, prefix_bytes(tool->content, 2000)) + "\n[\u2026truncated by the budget ladder]";
      }
    } else {
      std::get<ivra_chat::TranscriptAssistantStep>(e).reasoning.reset();
    }
  }
  return out;
}

std::pair<std::vector<ivra_chat::ChatMessage>, TranscriptLadderStats> trim_history_transcript_aware(
    const std::vector<ivra_chat::ChatMessage>& messages, std::string_view system_prompt, std::string_view extra,
    std::optional<std::uint64_t> context_window, std::string_view provider_id, bool keep_transcripts) {
  TranscriptLadderStats stats;
  std::optional<ivra_chat::ChatMessage> leading_system;
  std::vector<ivra_chat::ChatMessage> work;
  work.reserve(messages.size());
  std::size_t start = 0;
  if (!messages.empty() && messages.front().role == "system") {
    leading_system = messages.front();
    start = 1;
  }
  for (std::size_t i = start; i < messages.size(); ++i) work.push_back(messages[i]);

  std::uint64_t window = context_window.value_or(0);
  // An absent window and a window of 0 are treated alike.
  if (window == 0) {
    window = kFallbackContextWindow;
    stats.window_fallback = true;
  }
  stats.budget_tokens = history_budget(window, system_prompt, extra);
  const std::uint64_t budget = stats.budget_tokens;

  // Keeps each message's cost so that a change to one message adjusts the total without pricing
  // the others again.
  std::vector<std::uint64_t> costs(work.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < work.size(); ++i) total += costs[i] = cost_of(work[i], provider_id);

  if (total > budget && !keep_transcripts) {
    // Goes from the oldest message and stops as soon as the total fits, so newer tool results keep
    // their full text where possible.
    for (std::size_t i = 0; i < work.size() && total > budget; ++i) {
      if (!message_is_tool_bearing(work[i])) continue;
      // The clamp keeps the unsigned subtraction below from wrapping. With a total of 900, a
      // budget of 700 and a message going from 500 to 200, the total becomes 600 and the loop
      // ends.
      const std::uint64_t old_cost = std::min(costs[i], total);
      work[i] = tool_compact_message(work[i]);
      const std::uint64_t new_cost = std::min(cost_of(work[i], provider_id), total);
      total = total - old_cost + new_cost;
      costs[i] = new_cost;
      ++stats.tool_compact;
      ++stats.flattened;
    }
    for (std::size_t i = 0; i < work.size() && total > budget; ++i) {
      auto& m = work[i];
      // Tool-bearing messages are passed over because flattening would lose their calls and
      // results.
      if (m.role != "assistant" || !m.transcript || message_is_tool_bearing(m)) continue;
      const std::uint64_t old_cost = std::min(costs[i], total);
      m.transcript.reset();
      // Without a transcript, cost_of would price the plain content as well, so this matches what
      // the third rung computes.
      costs[i] = estimate_tokens(m.content);
      total = total - old_cost + costs[i];
      ++stats.flattened;
    }
  }
  if (total > budget) {
    std::uint64_t sum = 0;
    std::size_t keep_from = 0;
    // Walks from the newest message back and keeps an unbroken run at the end. With costs 300,
    // 200, 100 and a budget of 350, the last two fit (300) and the first is dropped. It stops at
    // the first message that does not fit, even if an older one would, and a newest message over
    // the budget on its own empties the list. The test runs before the decrement, so index 0 is
    // visited without wrapping.
    for (std::size_t i = work.size(); i-- > 0;) {
      const std::uint64_t c = cost_of(work[i], provider_id);
      if (sum + c > budget) {
        keep_from = i + 1;
        break;
      }
      sum += c;
    }
    if (keep_from > 0) {
      stats.dropped = keep_from;
      work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(keep_from));
    }
  }
  // Put back after the dropping, so the system message stays first and the dropped count leaves it
  // out.
  if (leading_system) work.insert(work.begin(), *leading_system);
  return {std::move(work), stats};
}

std::string current_user_query(const Json& provider_messages) {
  if (!provider_messages.is_array()) return {};
  for (auto it = provider_messages.rbegin(); it != provider_messages.rend(); ++it) {
    // The Json default lets a role of another type compare as unequal; a string default would make
    // value() throw on it.
    if (!it->is_object() || it->value("role", Json()) != "user") continue;
    const auto c = it->find("content");
    // The search ends at the newest user message even when its content is a list of blocks, such
    // as tool results; an older question is not returned in its place.
    return c != it->end() && c->is_string() ? c->get<std::string>() : std::string();
  }
  return {};
}

std::string truncate_chars(std::string_view text, std::size_t n) { return std::string(text.substr(0, prefix_bytes(text, n))); }

}  // namespace quillmere::chat_engine

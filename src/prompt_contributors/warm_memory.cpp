/*
 * Builds the block of recalled memories for an agent's prompt, either as a budgeted list or as a
 * short digest of search hits on the user's message. Both builders fetch their callbacks from
 * memory_sources() on each call, log a failed read, and return an empty string when there is
 * nothing to show. merge_armed_recall takes that string, empty or not, and puts the armed recall
 * after it, so it runs last.
 */
#include "prompt_contributors/warm_memory.h"

#include <vector>

#include <fmt/format.h>

#include "chat_store/session_paths.h"

#include "chat_engine/history_trim.h"
#include "chat_engine/token_budget.h"
#include "prompt_contributors/outside_sources.h"
#include "prompt_contributors/prompt_sections.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::prompt_contributors {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::ivra_chat";
constexpr std::size_t kWarmEntries = 24;
constexpr double kWarmMinConfidence = 0.75;
constexpr std::uint64_t kWarmTokenBudget = 800;
constexpr std::size_t kLightHits = 5;

}  // namespace

std::string warm_memory_context(const layout::DataDir& data_dir, std::string_view agent_id) {
  const auto sources = memory_sources();
  if (!sources.warm_entries) {
    note_source_absent("chat_memories (warm memory)");
    return {};
  }
  auto entries = sources.warm_entries(data_dir, agent_id, kWarmEntries, kWarmMinConfidence);
  if (!entries) {
    if (entries.error().store_unavailable) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] warm context: store unavailable (no section): {}", entries.error().text);
    } else {
      utils::log_warn(kTarget, "[qm-trace][memory][611] warm context: read failed (no section): {}", entries.error().text);
    }
    return {};
  }
  // The same minimum of three is checked again below, after the token budget has shortened the
  // list.
  if (entries->size() < 3) return {};
  std::vector<std::string> lines;
  std::uint64_t tokens = 0;
  for (const auto& e : *entries) {
    // Without an effective date the creation date is the label; if that comes back empty, the line
    // has no parentheses.
    const std::string label = e.effective_date ? *e.effective_date : chat_store::date_from_unix(e.created_at);
    const std::string line = e.effective_date || !label.empty() ? fmt::format("- ({}) {}", label, e.text) : "- " + e.text;
    const std::uint64_t line_tokens = chat_engine::estimate_token_count(line);
    // Stops at the first line that would pass the budget instead of skipping it, so the source's
    // order is kept without gaps: at 790 tokens a 12-token line would make 802 and ends the list.
    if (tokens + line_tokens > kWarmTokenBudget) break;
    tokens += line_tokens;
    lines.push_back(line);
  }
  if (lines.size() <= 2) return {};
  return "## Warm memory (your long-term recall)\n\n" + join_texts(lines, "\n") + "\n\nUse memory_search for deeper recall.";
}

std::string warm_memory_context_light(const layout::DataDir& data_dir, std::string_view agent_id, std::string_view user_message) {
  // Trimming comes before the cut, so leading blanks don't use up the 400 characters.
  const std::string query = chat_engine::truncate_chars(utils::trim_whitespace(user_message), 400);
  if (query.empty()) return {};
  const auto sources = memory_sources();
  if (!sources.search) {
    note_source_absent("chat_memories (memory search)");
    return {};
  }
  auto hits = sources.search(data_dir, agent_id, query, kLightHits);
  if (!hits) {
    utils::log_warn(kTarget, "[qm-trace][memory][637-D] light warm context: search failed (no section): {}", hits.error());
    return {};
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < hits->size() && i < kLightHits; ++i) {
    const auto& hit = (*hits)[i];
    std::string snippet;
    std::string_view rest = hit.text;
    // Finds the hit's first nonblank line, moving past one newline at a time.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = utils::trim_whitespace(rest.substr(0, nl));
      if (!line.empty()) {
        snippet = chat_engine::truncate_chars(line, 160);
        break;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    std::string line = hit.date.empty() ? "- " + snippet : fmt::format("- ({}) {}", hit.date, snippet);
    // A hit with neither date nor text leaves just "- ", 2 bytes, and is dropped.
    if (line.size() > 2) lines.push_back(std::move(line));
  }
  if (lines.empty()) return {};
  return "## Warm memory (your long-term recall \xE2\x80\x94 the most relevant chunks, digested)\n\n" + join_texts(lines, "\n") +
         "\n\nUse memory_search for the full recall.";
}

std::string merge_armed_recall(std::string warm, std::string_view agent_id, std::string_view chat_session_id) {
  const auto sources = memory_sources();
  if (!sources.take_armed_recall) return warm;
  auto armed = sources.take_armed_recall(agent_id, chat_session_id);
  if (!armed) return warm;
  if (warm.empty()) return *armed;
  return warm + "\n\n" + *armed;
}

}  // namespace quillmere::prompt_contributors

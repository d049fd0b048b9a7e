/*
 * Splits a model's compaction answer into summary and handoff, judges the summary, and can build
 * both from the transcript alone. The two parsers drop a leading handoff title line and refuse a
 * handoff that lacks a required heading, while salvage_summary accepts whatever text there is.
 * summary_is_degenerate and extractive_fallback size the conversation with the same trimmed_mass
 * and lazy_floor_chars. The last functions wrap a handoff in a titled document, store it in the
 * session folder and compare its file time with a stamp. No state is kept between calls.
 */
#include "compaction/handoff_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "chat_engine/history_trim.h"
#include "chat_engine/token_budget.h"
#include "chat_store/session_paths.h"
#include "codec/utf8.h"
#include "utils/text.h"
#include "workspace_v1/paths.h"

namespace quillmere::compaction {

namespace {

using ivra_chat::ChatMessage;

// Must stay in lower case with single spaces, because missing_heading looks for them in text
// normalised that way.
constexpr std::array<std::string_view, 4> kRequiredHeadings = {"## state", "## what shipped", "## key facts",
                                                               "## next"};
constexpr std::string_view kExtractiveHeader =
    "Extractive compaction summary (the summarizer output was unusable; this is built from the transcript itself):";

std::string trimmed(std::string_view text) { return std::string(utils::trim_whitespace(text)); }

// A handoff that opens with a "# handoff" heading line (and has more lines) loses that line.
std::string drop_handoff_heading(std::string handoff) {
  // A one-line handoff is returned as it is, so a lone "# handoff" line goes on to fail the
  // heading check instead of the empty check.
  const std::size_t nl = handoff.find('\n');
  if (nl == std::string::npos) return handoff;
  const std::string first = workspace_v1::unicode_lowercase(utils::trim_whitespace(std::string_view(handoff).substr(0, nl)));
  if (!first.starts_with("# handoff")) return handoff;
  return trimmed(std::string_view(handoff).substr(nl + 1));
}

// Reports the first absent heading in the order of kRequiredHeadings. The order of the sections in
// the handoff itself is not checked.
std::optional<std::string> missing_heading(std::string_view handoff) {
  const std::string words = workspace_v1::unicode_lowercase(utils::collapse_spaces(handoff));
  for (std::string_view heading : kRequiredHeadings) {
    if (words.find(heading) == std::string::npos) return fmt::format("the handoff is missing its '{}' section", heading);
  }
  return std::nullopt;
}

// Sums bytes, not characters, of the trimmed contents. Roles other than user and assistant are not
// counted.
std::uint64_t trimmed_mass(const std::vector<ChatMessage>& messages, bool with_assistant) {
  std::uint64_t mass = 0;
  for (const ChatMessage& m : messages) {
    if (m.role == "user" || (with_assistant && m.role == "assistant")) mass += utils::trim_whitespace(m.content).size();
  }
  return mass;
}

}  // namespace

std::optional<TagSpan> tag_span(std::string_view text, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const auto at = chat_store::find_ascii_ci(text, open);
  if (!at) return std::nullopt;
  TagSpan span{.open_at = *at, .start = *at + open.size(), .end = text.size()};
  // The closing tag is searched only after the opening one, so its offset is relative to start and
  // has to be added back. For "<a>hi</a>" the span has open_at 0, start 3 and end 3 + 2 = 5.
  if (auto close = chat_store::find_ascii_ci(text.substr(span.start), fmt::format("</{}>", name))) span.end = span.start + *close;
  return span;
}

Result<SummaryAndHandoff> parse_summary_and_handoff(std::string_view answer) {
  const std::string_view t = utils::trim_whitespace(answer);
  SummaryAndHandoff out;
  std::string handoff;
  // An answer cut off before "</handoff>" still counts: the span then runs to the end of the text,
  // and the heading check decides whether enough of it arrived.
  if (auto h = tag_span(t, "handoff")) {
    handoff = trimmed(t.substr(h->start, h->end - h->start));
    if (auto s = tag_span(t, "summary")) {
      // A summary tag that opens after the handoff's gives an empty summary here; the content
      // gate then sends the answer to the second rung, whose salvage reads the tag whole.
      const std::size_t end = std::min(s->end, h->open_at);
      out.summary = s->start <= end ? trimmed(t.substr(s->start, end - s->start)) : std::string();
    } else {
      // Without a summary tag, whatever precedes the handoff tag is the summary. It may be empty,
      // which is not a failure here.
      out.summary = trimmed(t.substr(0, h->open_at));
    }
  } else {
    const auto at = chat_store::find_ascii_ci(t, "# handoff");
    if (!at) return fail("the model produced no <handoff> section");
    // The match can lie inside a line, as in "## Handoff", where it starts at the second '#'.
    // Going back to the line's start keeps the whole line with the handoff and out of the summary.
    const std::size_t nl = t.rfind('\n', *at);
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    handoff = trimmed(t.substr(line_start));
    out.summary = trimmed(t.substr(0, line_start));
  }
  handoff = drop_handoff_heading(std::move(handoff));
  if (handoff.empty()) return fail("the handoff section is empty");
  if (auto missing = missing_heading(handoff)) return fail(*missing);
  out.handoff = std::move(handoff);
  return out;
}

Result<std::string> parse_bare_handoff(std::string_view answer) {
  std::string handoff = drop_handoff_heading(trimmed(answer));
  if (handoff.empty()) return fail("the handoff is empty");
  if (auto missing = missing_heading(handoff)) return fail(*missing);
  return handoff;
}

std::string salvage_summary(std::string_view answer) {
  if (auto s = tag_span(answer, "summary")) return trimmed(answer.substr(s->start, s->end - s->start));
  return trimmed(answer);
}

// Case is kept, so "Build" and "build" are different tokens, while "don't" and "dont" are the same
// one.
std::vector<std::string> degeneracy_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::string_view word : utils::split_words(text)) {
    std::string token;
    for (char32_t cp : utils::code_points(word)) {
      if (utils::is_unicode_alnum(cp)) codec::append_utf8(token, cp);
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::optional<std::string> summary_is_degenerate(std::string_view summary, const std::vector<ChatMessage>& messages) {
  const std::string lowered = workspace_v1::unicode_lowercase(utils::trim_whitespace(summary));
  if (lowered.empty()) return "the summary is empty";

  // How often each token occurs in the summary. The counts matter: a word held once can cover only
  // one of its occurrences in a message.
  std::map<std::string, std::size_t, std::less<>> held;
  for (std::string& token : degeneracy_tokens(summary)) ++held[std::move(token)];
  for (const ChatMessage& m : messages) {
    if (m.role == "system") continue;
    const std::vector<std::string> tokens = degeneracy_tokens(m.content);
    // Very short messages are easily repeated by a good summary, so they are not compared. The
    // check also keeps the division below away from zero.
    if (tokens.size() < 8) continue;
    // The keys are views into this message's tokens, so the map must not outlive that vector.
    std::map<std::string_view, std::size_t> used;
    std::size_t covered = 0;
    for (const std::string& token : tokens) {
      auto it = held.find(token);
      if (it == held.end()) continue;
      std::size_t& n = used[token];
      if (n < it->second) {
        ++n;
        ++covered;
      }
    }
    // Word order plays no part. A message of 10 tokens counts as echoed with 9 of them covered
    // (0.9), but not with 8 (0.8).
    if (static_cast<double>(covered) / static_cast<double>(tokens.size()) >= 0.85) {
      return fmt::format("the summary echoes the conversation's own {} message", m.role);
    }
  }

  const std::uint64_t user_mass = trimmed_mass(messages, false);
  // The floor is capped by the user and assistant text together, so a short conversation never
  // needs a summary longer than itself.
  const std::uint64_t floor = std::min(chat_engine::lazy_floor_chars(user_mass), trimmed_mass(messages, true));
  if (lowered.size() < floor) {
    return fmt::format("the summary is lazy ({} chars for a {}-char user mass, floor {})", lowered.size(), user_mass,
                       floor);
  }
  return std::nullopt;
}

std::string extractive_line(std::string_view label, std::string_view text, std::size_t limit) {
  std::string kept = utils::collapse_spaces(text);
  if (utils::utf8_char_count(kept) > limit) {
    // The ellipsis comes on top of the limit, so a cut text has up to limit + 1 characters.
    kept = chat_engine::truncate_chars(kept, limit) + "…";
  }
  return fmt::format("- {}: {}", label, kept);
}

// Holds only the State section, so it would not pass missing_heading. extractive_fallback uses it
// directly, without the parsers.
std::string fallback_handoff_body(std::string_view summary) {
  return fmt::format("## State\n\n{}", utils::trim_whitespace(summary));
}

SummaryAndHandoff extractive_fallback(const std::vector<ChatMessage>& messages) {
  // The opening request gets as much room as the lazy floor asks of a summary, and at least 200
  // characters.
  const std::size_t first_limit = std::max<std::uint64_t>(chat_engine::lazy_floor_chars(trimmed_mass(messages, false)), 200);
  std::string summary(kExtractiveHeader);
  std::size_t n = 0;
  const ChatMessage* last_assistant = nullptr;
  for (const ChatMessage& m : messages) {
    if (m.role == "assistant") last_assistant = &m;
    if (m.role != "user") continue;
    ++n;
    summary += '\n';
    // n counts user messages including the opening one, so the first follow-up is labelled 2.
    summary += n == 1 ? extractive_line("Opening request", m.content, first_limit)
                      : extractive_line(fmt::format("Follow-up request {}", n), m.content, 120);
  }
  if (last_assistant) summary += "\n" + extractive_line("Last assistant reply", last_assistant->content, 300);
  // A closing user message has no reply yet. It was already listed as a request above, but is
  // repeated here with its own label and a limit of 300 characters.
  if (!messages.empty() && messages.back().role == "user") {
    summary += "\n" + extractive_line("Pending user message", messages.back().content, 300);
  }
  SummaryAndHandoff out;
  // The handoff has to be built before the summary is moved away on the next line.
  out.handoff = fallback_handoff_body(summary);
  out.summary = std::move(summary);
  return out;
}

std::string build_handoff_document(std::string_view label, std::string_view handoff) {
  return fmt::format("# HANDOFF — {}\n\n{}", utils::trim_whitespace(label), utils::trim_whitespace(handoff));
}

std::filesystem::path handoff_path(const std::filesystem::path& session) { return session / "HANDOFF.md"; }

layout::RecordFile sealed_document(const std::filesystem::path& path) {
  return layout::RecordFile{.path = path, .sealed = true};
}

Status write_handoff_file(const std::filesystem::path& session, std::string_view document) {
  if (auto st = layout::write_record_text(sealed_document(handoff_path(session)), document); !st) {
    return fail(fmt::format("Failed to write HANDOFF.md: {}", st.error()));
  }
  return {};
}

bool is_handoff_stale(const std::filesystem::path& handoff, const std::optional<std::string>& stamp) {
  // Without a stamp the answer is given before the file is looked at, so false does not prove that
  // the file exists.
  if (!stamp) return false;
  std::string_view text = utils::trim_whitespace(*stamp);
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t limit = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // The whole text must be one number in range. "1700x" or an overflowing value is treated like no
  // stamp.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  struct stat st {};
  if (::stat(handoff.c_str(), &st) != 0) return true;
  const std::int64_t seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // With a stamp of 1000, a file written at 998 is still fresh (1000 < 1000 is false) and one from
  // 997 is stale. Fractions of a second in the file time are ignored.
  return seconds + 2 < limit;
}

}  // namespace quillmere::compaction

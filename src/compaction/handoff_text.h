// What the compaction does with a model's answers without calling a model: splitting an answer
// into a summary and a handoff and checking the handoff's four headings, the content gate that
// refuses a degenerate summary, the extractive summary built from the transcript itself, the
// handoff document and its file, and the rule that says when a stored handoff is too old to use.
//
// Lengths are UTF-8 bytes unless a comment says characters. The required handoff headings are
// "## state", "## what shipped", "## key facts", "## next", tested in lower case anywhere in the
// handoff's words joined by single spaces (so "## Next steps" and "### State" pass).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ivra_chat/chat_message.h"
#include "layout/record_file.h"
#include "utils/result.h"

namespace quillmere::compaction {

// The first "<name>" (ASCII case ignored) and the text after it up to the first following
// "</name>" (or the end of the text); none without the opening tag.
struct TagSpan {
  std::size_t open_at = 0;  // where "<name>" begins
  std::size_t start = 0;    // just after it
  std::size_t end = 0;      // where "</name>" begins, or the text's end
};
std::optional<TagSpan> tag_span(std::string_view text, std::string_view name);

struct SummaryAndHandoff {
  std::string summary;
  std::string handoff;
};

// The first rung's answer: "<summary>…</summary><handoff>…</handoff>", or a summary followed by
// a "# handoff" heading. Failure: the evidence text ("the model produced no <handoff> section",
// "the handoff section is empty", "the handoff is missing its '## …' section").
Result<SummaryAndHandoff> parse_summary_and_handoff(std::string_view answer);
// The second rung's answer, a bare handoff. Failure: "the handoff is empty" or a missing heading.
Result<std::string> parse_bare_handoff(std::string_view answer);
// The "<summary>" span of the first answer, trimmed; the whole answer trimmed without one.
std::string salvage_summary(std::string_view answer);

// The words of a text with everything but letters and digits removed, empty words dropped.
std::vector<std::string> degeneracy_tokens(std::string_view text);
// None when the summary is usable; else the reason: "the summary is empty", "the summary echoes
// the conversation's own {role} message" (85 % of a message's tokens repeated), "the summary is
// lazy ({n} chars for a {m}-char user mass, floor {f})".
std::optional<std::string> summary_is_degenerate(std::string_view summary,
                                                 const std::vector<ivra_chat::ChatMessage>& messages);

// A summary and handoff made from the transcript alone: the opening request, every follow-up,
// the last assistant reply and a pending user message, each on one line.
SummaryAndHandoff extractive_fallback(const std::vector<ivra_chat::ChatMessage>& messages);
// "- {label}: {text}", the text's words joined by single spaces and cut to `limit` characters
// followed by "…" when longer.
std::string extractive_line(std::string_view label, std::string_view text, std::size_t limit);
// "## State\n\n{trimmed summary}".
std::string fallback_handoff_body(std::string_view summary);

// "# HANDOFF — {trimmed label}\n\n{trimmed handoff}".
std::string build_handoff_document(std::string_view label, std::string_view handoff);
// HANDOFF.md of the session folder, sealed while the vault is unlocked. Failure: "Failed to write
// HANDOFF.md: {e}".
Status write_handoff_file(const std::filesystem::path& session, std::string_view document);
std::filesystem::path handoff_path(const std::filesystem::path& session);
// A session document (HANDOFF.md, summary.md) as a record file: sealed like every chat file.
layout::RecordFile sealed_document(const std::filesystem::path& path);

// True when the handoff file must not be used: it is missing or its time unreadable, or it was
// written more than 2 seconds before the stamp (Unix seconds as text). A missing or unusable
// stamp makes any readable file fresh.
bool is_handoff_stale(const std::filesystem::path& handoff, const std::optional<std::string>& stamp);

}  // namespace quillmere::compaction

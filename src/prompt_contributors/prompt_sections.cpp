/*
 * Measures prompt pieces and shapes the texts that go into them. Accounting entries are appended
 * in call order, and the totals, category sums and log strings are computed from that list on each
 * call, so they reflect whatever has been recorded so far. The remaining functions are stateless
 * helpers that wrap a body in tags, join names, or pull headlines and a first paragraph out of
 * Markdown-like text.
 */
#include "prompt_contributors/prompt_sections.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chat_engine/token_budget.h"
#include "utils/text.h"

namespace quillmere::prompt_contributors {

std::string_view as_str(InjectionSection section) {
  switch (section) {
    case InjectionSection::kIdentity:
      return "identity";
    case InjectionSection::kTools:
      return "tools";
    case InjectionSection::kWorkspace:
      return "workspace";
    case InjectionSection::kMemory:
      return "memory";
    case InjectionSection::kSystem:
      // Shares the final return, which also gives an out-of-range value a name.
      break;
  }
  return "system";
}

std::uint64_t PromptAccounting::record(std::string_view name, InjectionSection section, std::string_view text) {
  const std::uint64_t tokens = chat_engine::estimate_tokens(text);
  // The size is in bytes, so an em dash in UTF-8 adds three to the character count.
  entries_.push_back({std::string(name), text.size(), tokens, section});
  return tokens;
}

void PromptAccounting::record_raw(std::string_view name, InjectionSection section, std::uint64_t tokens) {
  // With zero characters, such an entry raises the token totals but leaves prompt_chars unchanged.
  entries_.push_back({std::string(name), 0, tokens, section});
}

std::uint64_t PromptAccounting::prompt_chars() const {
  std::uint64_t sum = 0;
  for (const auto& e : entries_) sum += e.chars;
  return sum;
}

std::uint64_t PromptAccounting::total_tokens() const {
  std::uint64_t sum = 0;
  for (const auto& e : entries_) sum += e.tokens;
  return sum;
}

std::uint64_t PromptAccounting::category_tokens(InjectionSection section) const {
  std::uint64_t sum = 0;
  for (const auto& e : entries_)
    if (e.section == section) sum += e.tokens;
  return sum;
}

std::map<std::string, std::uint64_t> PromptAccounting::category_map() const {
  std::map<std::string, std::uint64_t> out;
  // Categories without entries are still written, with the value 0.
  for (InjectionSection s : kAllSections) out[std::string(as_str(s))] = category_tokens(s);
  return out;
}

// Sorts pointers, so the entries keep their recorded order. Larger token counts come first and
// ties go by name: a=5, c=9, b=5 with n = 2 gives "c=9, a=5".
std::string PromptAccounting::top_contributors(std::size_t n) const {
  std::vector<const SectionAccount*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& e : entries_) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const SectionAccount* a, const SectionAccount* b) {
    return a->tokens != b->tokens ? a->tokens > b->tokens : a->name < b->name;
  });
  std::string out;
  for (std::size_t i = 0; i < sorted.size() && i < n; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}={}", sorted[i]->name, sorted[i]->tokens);
  }
  return out;
}

std::string PromptAccounting::table() const {
  std::string out;
  for (InjectionSection s : kAllSections) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", as_str(s), category_tokens(s));
  }
  out += fmt::format(" total={}", total_tokens());
  return out;
}

std::optional<std::string> section(std::string_view tag, std::string_view body) {
  const std::string_view trimmed = utils::trim_whitespace(body);
  // A blank body yields no section at all, rather than an empty pair of tags.
  if (trimmed.empty()) return std::nullopt;
  return fmt::format("\n[{}]\n{}\n[/{}]\n", tag, trimmed, tag);
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

std::string format_filenames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 10;
  // Ten names or fewer are listed in full; twelve become the first ten followed by "... (+2
  // more)".
  if (names.size() <= kShown) return join_texts(names, ", ");
  return fmt::format("{}, ... (+{} more)", fmt::join(names.begin(), names.begin() + kShown, ", "), names.size() - kShown);
}

// Collects the dash bullets under the first "## " heading and stops at the next such heading or at
// max bullets. Bullets before the first heading are ignored, and a "### " line neither opens nor
// closes the section.
std::vector<std::string> first_section_headlines(std::string_view text, std::size_t max) {
  std::vector<std::string> out;
  bool open = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = utils::trim_whitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("## ")) {
      if (open) break;
      open = true;
    } else if (open && line.starts_with('-')) {
      if (out.size() >= max) break;
      std::string_view rest = line;
      while (rest.starts_with('-')) rest.remove_prefix(1);
      out.emplace_back(utils::trim_whitespace(rest));
    }
    // Ends the scan after a last line that has no newline.
    if (nl == std::string_view::npos) break;
  }
  return out;
}

// Splits the text at blank lines and returns the first block that is neither empty nor starts with
// '#': "# T\n\nHello\n\nMore" gives "Hello". A block that opens with a heading is skipped whole,
// including text on the lines directly below that heading.
std::optional<std::string> first_paragraph_after_headings(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t sep = text.find("\n\n", start);
    const std::size_t end = sep == std::string_view::npos ? text.size() : sep;
    const std::string_view block = utils::trim_whitespace(text.substr(start, end - start));
    if (!block.empty() && !block.starts_with('#')) return std::string(block);
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  return std::nullopt;
}

}  // namespace quillmere::prompt_contributors

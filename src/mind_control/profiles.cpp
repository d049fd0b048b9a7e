/*
 * Decides whether a behavioural profile has anything to say and renders it as prompt text. The
 * text is gathered as a list of lines and joined at the end, with parts that are not set leaving
 * no heading behind.
 */
#include "mind_control/profiles.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/text.h"

namespace quillmere::mind_control {

namespace {

std::string preset_text(const std::string& preset) {
  if (preset == "Concise") return "Be extremely concise. Short sentences, no filler, get straight to the point.";
  if (preset == "Verbose")
    return "Be thorough and detailed. Explain your reasoning, provide context, leave nothing implicit.";
  if (preset == "Formal") return "Use formal language. Professional tone, proper grammar, no contractions or slang.";
  if (preset == "Casual") return "Be casual and friendly. Use colloquial language, contractions, a relaxed tone.";
  return fmt::format("Apply preset: {}", preset);
}

}  // namespace

bool BehavioralProfile::is_empty() const {
  // Trims the rules just as format_as_prompt_section does, so rules of nothing but white space
  // neither make the profile count as filled nor print a heading.
  return !preset && utils::trim_whitespace(custom_rules).empty() && traits.empty();
}

std::string BehavioralProfile::format_as_prompt_section() const {
  std::vector<std::string> lines = {"## Universal Behavioral Rules (Mind Control)", ""};
  if (preset) {
    lines.push_back(fmt::format("Preset: {}", *preset));
    lines.push_back(preset_text(*preset));
    // An empty element becomes a blank line in the join, which sets this part off from the next.
    lines.emplace_back();
  }
  if (!traits.empty()) {
    lines.push_back(fmt::format("Traits: {}", fmt::join(traits, ", ")));
    lines.emplace_back();
  }
  const std::string_view rules = utils::trim_whitespace(custom_rules);
  if (!rules.empty()) {
    lines.emplace_back("Custom rules:");
    lines.emplace_back(rules);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace quillmere::mind_control

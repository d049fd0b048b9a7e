// An agent's standing behavioural rules ("mind control"): a style preset, trait words and free
// custom rules, and the system-prompt section they become.
//
// Stored as JSON with the keys "preset" (text or null), "custom_rules" and "traits", always all
// three in that order; reading ignores unknown keys, refuses a repeated key, and needs
// "custom_rules" and "traits" while "preset" may be absent or null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/record.h"

namespace quillmere::mind_control {

struct BehavioralProfile {
  std::optional<std::string> preset;
  std::string custom_rules;
  std::vector<std::string> traits;

  // No preset (an empty preset text still counts as one), blank custom rules and no traits.
  bool is_empty() const;

  // "## Universal Behavioral Rules (Mind Control)", a blank line, then the preset and its text,
  // the traits, and the trimmed custom rules, each part followed by a blank line except the
  // rules; lines joined by "\n" without a final line end. A preset is matched by exact name
  // ("Concise", "Verbose", "Formal", "Casual"); any other is shown as "Apply preset: {preset}".
  std::string format_as_prompt_section() const;

  friend bool operator==(const BehavioralProfile&, const BehavioralProfile&) = default;
};

}  // namespace quillmere::mind_control

namespace quillmere::codec {

template <>
struct RecordTraits<mind_control::BehavioralProfile> {
  using T = mind_control::BehavioralProfile;
  static constexpr std::string_view name = "BehavioralProfile";
  static constexpr auto fields = std::tuple{
      field("preset", &T::preset).optional(),
      field("custom_rules", &T::custom_rules),
      field("traits", &T::traits),
  };
};

}  // namespace quillmere::codec

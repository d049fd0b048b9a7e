// Tier 1 of the injection guard: a scan of one untrusted text for known injection phrases and
// chat-template role markers, also when hidden behind look-alike letters, zero-width characters,
// letters spelled out one by one, extra blanks or line breaks between words, or Base64. No state,
// no model, no configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::injection_guard::patterns {

enum class Risk { kClean, kSuspicious, kHostile };

struct PatternVerdict {
  std::vector<std::string_view> signals;  // in the fixed order of the scan, each at most once
  Risk risk = Risk::kClean;
  bool is_hostile() const { return risk == Risk::kHostile; }
};

PatternVerdict scan(std::string_view text);

// The text without any Unicode white space.
std::string compact_form(std::string_view text);
// Zero-width characters dropped, look-alike letters mapped to Latin, then lower-cased.
std::string analysis_form(std::string_view text);
char32_t homoglyph_to_latin(char32_t c);
bool is_zero_width(char32_t c);
// White-space separated tokens that are one alphabetic character.
std::size_t single_letter_tokens(std::string_view text);
// Up to 8 runs of 24 or more Base64 characters.
std::vector<std::string_view> base64_candidates(std::string_view text);

}  // namespace quillmere::injection_guard::patterns

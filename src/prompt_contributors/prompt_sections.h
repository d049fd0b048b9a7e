// The pieces a system prompt is made of and their accounting: the five categories, one measured
// piece (name, bytes, estimated tokens, category), the ordered account of a prompt with its sums
// and its one-line renderings, the section frame every contributor uses, and the small text
// functions several contributors share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::prompt_contributors {

enum class InjectionSection { kIdentity, kTools, kWorkspace, kMemory, kSystem };

inline constexpr InjectionSection kAllSections[] = {InjectionSection::kIdentity, InjectionSection::kTools,
                                                    InjectionSection::kWorkspace, InjectionSection::kMemory,
                                                    InjectionSection::kSystem};

// "identity", "tools", "workspace", "memory", "system".
std::string_view as_str(InjectionSection section);

struct SectionAccount {
  std::string name;
  std::uint64_t chars = 0;  // bytes of the piece's text; 0 for a piece recorded by tokens alone
  std::uint64_t tokens = 0;
  InjectionSection section = InjectionSection::kSystem;
  friend bool operator==(const SectionAccount&, const SectionAccount&) = default;
};

class PromptAccounting {
 public:
  // Measures the text ((bytes + 3) / 4 tokens) and appends it; returns its tokens.
  std::uint64_t record(std::string_view name, InjectionSection section, std::string_view text);
  // Appends a piece known by its tokens alone (chars 0), such as the turn's tool schemas.
  void record_raw(std::string_view name, InjectionSection section, std::uint64_t tokens);

  const std::vector<SectionAccount>& entries() const { return entries_; }
  std::uint64_t prompt_chars() const;
  std::uint64_t total_tokens() const;
  std::uint64_t category_tokens(InjectionSection section) const;
  // All five category names (sorted) with their tokens, 0 for an empty category.
  std::map<std::string, std::uint64_t> category_map() const;
  // "name=tokens, ..." of the n largest entries, equal tokens by name.
  std::string top_contributors(std::size_t n) const;
  // "identity=.. tools=.. workspace=.. memory=.. system=.. total=..".
  std::string table() const;

 private:
  std::vector<SectionAccount> entries_;
};

// "\n[TAG]\n<trimmed body>\n[/TAG]\n", or none when the body is blank.
std::optional<std::string> section(std::string_view tag, std::string_view body);

// The texts joined with the separator.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Up to ten names joined with ", "; beyond ten the first ten and ", ... (+N more)".
std::string format_filenames(const std::vector<std::string>& names);

// The "-" lines of the first "## " section of a Markdown text (lines trimmed, leading dashes
// stripped), at most `max`.
std::vector<std::string> first_section_headlines(std::string_view text, std::size_t max);

// The first block between blank lines ("\n\n") that is neither empty nor a heading, trimmed.
std::optional<std::string> first_paragraph_after_headings(std::string_view text);


}  // namespace quillmere::prompt_contributors

/*
 * Turns ids, metadata, Markdown and environment values into short display strings or checked
 * values. Most of the work is a chain of fallbacks: a label comes from the first usable metadata
 * key and otherwise from the humanized id, and a description from a marked line, then a plain
 * line, then the first line. Inside the functions text is handled as views into the input, and
 * each string result is copied out at the end, so it outlives the arguments.
 */
#include "utils/entity_text.h"

#include <cstdlib>

#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::utils {

namespace {

// Lines end at '\n'; a '\r' before it is not part of the line; a final '\n' opens no new line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // "a\n\nb\n" gives "a", "" and "b": the empty middle line is kept, and after the last newline
  // pos equals the size, which ends the loop.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The needle must already be lower case, since only the bytes of hay are lowered before they are
// compared.
size_t find_ignoring_ascii_case(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_valid_agentname(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  // front() and back() need a non-empty name, which the first check ensures.
  return name.find("--") == std::string_view::npos && name.front() != '-' && name.back() != '-';
}

bool is_valid_agent_reference(std::string_view reference) {
  for (;;) {
    const auto slash = reference.find('/');
    // Without a slash, substr(0, npos) takes the whole remainder, so the last segment is checked
    // before the loop returns. "nova/" leaves an empty remainder, which fails here on the next
    // round.
    if (!is_valid_agentname(reference.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    reference.remove_prefix(slash + 1);
  }
}

std::string humanize_entity_id(std::string_view id) {
  std::string out;
  size_t pieces = 0;
  size_t pos = 0;
  while (pos <= id.size()) {
    size_t end = id.find_first_of("-_", pos);
    if (end == std::string_view::npos) end = id.size();
    // Leading, trailing and doubled separators give empty pieces, which add no blank:
    // "my--new_agent" becomes "My New Agent".
    if (end > pos) {
      if (pieces++) out += ' ';
      std::string piece(id.substr(pos, end - pos));
      if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 32);
      out += piece;
    }
    // When no separator is left, end is the size, so this moves pos beyond it and ends the loop.
    pos = end + 1;
  }
  return pieces ? out : std::string(id);
}

std::string humanize_session_id(std::string_view id) { return humanize_entity_id(id); }

std::string metadata_label(const nlohmann::ordered_json* metadata, std::string_view fallback_id) {
  if (metadata && metadata->is_object()) {
    // The order of the keys is their priority. A value that is blank or not a string passes the
    // turn to the next key: {"label": " ", "name": " Nova "} gives "Nova".
    for (const char* key : {"label", "name", "title", "display_name", "workspace_name"}) {
      auto it = metadata->find(key);
      if (it == metadata->end() || !it->is_string()) continue;
      std::string_view trimmed = trim_whitespace(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return humanize_entity_id(fallback_id);
}

bool metadata_is_draft(const nlohmann::ordered_json* metadata) {
  if (!metadata || !metadata->is_object()) return false;
  auto it = metadata->find("status");
  // get_ref throws when the stored type differs, so is_string must be tested first.
  return it != metadata->end() && it->is_string() && it->get_ref<const std::string&>() == "draft";
}

std::optional<uint32_t> metadata_draft_step(const nlohmann::ordered_json* metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  auto it = metadata->find("draft_step");
  if (it == metadata->end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  // The JSON library keeps signed and unsigned integers as separate types, so a non-negative step
  // set from a signed value arrives here and not in the branch above. Negative numbers, fractions
  // and strings give nothing.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
  return std::nullopt;
}

std::string extract_description_from_md(std::string_view md) {
  const auto lines = split_lines(md);
  for (std::string_view raw : lines) {
    std::string_view line = trim_whitespace(raw);
    size_t at = find_ignoring_ascii_case(line, "description");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + std::string_view("description").size());
    // Drops the punctuation between the word and its text: "**Description:** Runs builds" leaves
    // ":** Runs builds" after the word, and then "Runs builds".
    size_t skip = rest.find_first_not_of(":* \t");
    rest = skip == std::string_view::npos ? std::string_view{} : rest.substr(skip);
    rest = trim_whitespace(rest);
    // A line with nothing after the word, such as the heading "## Description", does not end the
    // search; later lines are still tried.
    if (!rest.empty()) return std::string(rest);
  }
  for (std::string_view raw : lines) {
    std::string_view line = trim_whitespace(raw);
    if (!line.empty() && !line.starts_with('#') && !line.starts_with("**")) return std::string(line);
  }
  // Reached when each line is blank, a heading or starts with bold text, so a document holding
  // only "# Title" gives "# Title" with its mark.
  return lines.empty() ? std::string() : std::string(trim_whitespace(lines.front()));
}

std::string truncate_preview_text(std::string_view text, size_t max_chars) {
  std::string_view trimmed = trim_whitespace(text);
  if (utf8_char_count(trimmed) <= max_chars) return std::string(trimmed);
  // Cut after max_chars characters, i.e. before the lead byte of character number max_chars.
  size_t chars = 0;
  size_t cut = 0;
  for (; cut < trimmed.size(); ++cut) {
    if ((static_cast<unsigned char>(trimmed[cut]) & 0xC0) != 0x80) {
      if (chars == max_chars) break;
      ++chars;
    }
  }
  // Trailing blanks go first so that the ellipsis follows a word directly. It comes on top of
  // max_chars, so the result can be one character longer.
  std::string out(trim_whitespace_end(trimmed.substr(0, cut)));
  out += "\u2026";
  return out;
}

std::optional<std::vector<std::string>> parse_csv_env_values(const char* name) {
  const char* value = std::getenv(name);
  // Only an unset or malformed variable gives nullopt; one that is set but blank gives an empty
  // list.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest(value);
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = trim_whitespace(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace quillmere::utils

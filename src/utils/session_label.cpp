/*
 * Builds session labels and titles from free text and merges member lists. The label functions
 * first run normalise_label, which removes pill tokens before it collapses blanks, so the gap left
 * by a token closes. They then trim again, because the collapsing knows only ASCII blanks while
 * the trim covers Unicode white space. Limits count characters, but cuts use byte offsets on
 * character boundaries.
 */
#include "utils/session_label.h"

#include <algorithm>
#include <array>

#include "utils/text.h"

namespace quillmere::utils {
namespace {

// Keep the size equal to the number of entries: a spare element would be an empty view, which
// every link starts with, so any "[a][b]" would count as a pill.
constexpr std::array<std::string_view, 6> kPillSchemes = {"qmworkspace://", "qmfile://",    "qmfolder://",
                                                          "qmapp://",       "qmcontact://", "qmmail://"};

}  // namespace

std::string strip_pill_tokens(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      const std::size_t label_end = text.find(']', i + 1);
      if (label_end != std::string_view::npos && label_end + 1 < text.size() && text[label_end + 1] == '[') {
        const std::size_t link_end = text.find(']', label_end + 2);
        if (link_end != std::string_view::npos) {
          const std::string_view link = text.substr(label_end + 2, link_end - label_end - 2);
          bool pill = false;
          for (std::string_view s : kPillSchemes) pill = pill || link.starts_with(s);
          if (pill) {
            i = link_end + 1;
            if (i < text.size() && text[i] == ' ') ++i;
            continue;
          }
        }
      }
    }
    // A bracket that opens no pill is copied like any other byte, and the scan goes on right after
    // it, so a later '[' can still open one.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace


namespace {

// Pill tokens removed, white space runs collapsed to one space, trimmed.
std::string normalise_label(std::string_view text) {
  const std::string stripped = strip_pill_tokens(text);
  std::string out;
  bool in_space = false;
  for (char c : stripped) {
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    // The blank is written only once another character follows and something precedes it, so runs
    // at either end vanish.
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

// Byte offsets of the first `n` characters of UTF-8 text (the end when it has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string clean_session_label(std::string_view label) {
  // The view points into the temporary returned by normalise_label, which lives until the end of
  // this statement; the copy into out must happen here.
  std::string out(trim_whitespace(normalise_label(label)));
  return out.empty() ? std::string("Untitled chat") : out;
}

std::string derive_session_label(std::string_view message) {
  const std::string text(trim_whitespace(normalise_label(message)));
  if (text.empty()) return "Untitled chat";
  if (char_count(text) <= 48) return text;
  const std::string_view head = std::string_view(text).substr(0, prefix_bytes(text, 48));
  const std::size_t space = head.rfind(' ');
  // An earlier space would leave too little of the message, so then the cut may fall inside a
  // word.
  if (space != std::string_view::npos && space >= 16) return std::string(head.substr(0, space));
  return std::string(trim_whitespace_end(head));
}

std::optional<std::string> clamp_title(std::string_view proposed) {
  std::string text(trim_whitespace(normalise_label(proposed)));
  if (text.empty()) return std::nullopt;
  if (char_count(text) > 60) text.resize(prefix_bytes(text, 60));
  std::string_view t = text;
  // Passes repeat until one removes nothing, so nested marks go in any order. With the loop below,
  // "'Plan'." in double quotes becomes Plan.
  for (bool again = true; again && !t.empty();) {
    again = false;
    for (std::string_view q : {"\"", "'", "\u00AB", "\u201C"})
      if (t.starts_with(q)) {
        t.remove_prefix(q.size());
        again = true;
      }
  }
  for (bool again = true; again && !t.empty();) {
    again = false;
    for (std::string_view q : {"\"", "'", "\u00BB", "\u201D", "."})
      if (t.ends_with(q)) {
        t.remove_suffix(q.size());
        again = true;
      }
  }
  // Removing the quotes can expose blanks that stood inside them. A proposal made only of quotes
  // ends up empty and gives no title.
  t = trim_whitespace(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string> merge_session_members(const std::optional<std::vector<std::string>>& current,
                                               std::string_view agent,
                                               const std::optional<std::vector<std::string>>& further) {
  std::vector<std::string> out = current.value_or(std::vector<std::string>{});
  out.emplace_back(agent);
  if (further) out.insert(out.end(), further->begin(), further->end());
  // std::unique drops only neighbouring repeats, so the sort must come first: {"nova", "a"} with
  // agent "nova" gives {"a", "nova"}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quillmere::utils

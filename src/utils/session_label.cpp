#include "utils/session_label.h"

#include <array>

#include "utils/text.h"

namespace quillmere::utils {
namespace {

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
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string clean_session_label(std::string_view label) {
  const std::string stripped = strip_pill_tokens(label);
  std::string collapsed;
  bool in_space = false;
  for (char c : stripped) {
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    collapsed.push_back(c);
  }
  const std::string out(trim_whitespace(collapsed));
  return out.empty() ? std::string("Untitled chat") : out;
}

}  // namespace quillmere::utils

/*
 * Prepares the model's input: build_request_rows flattens prompt, voice codes and text tokens into
 * fixed-width rows, and split_speech_sentences cuts text into pieces short enough to speak one by
 * one. The splitter works on code points, not bytes, so decode runs first and encode last, and a
 * cut cannot fall inside a character. The two halves share no state.
 */
#include "moss_nano/request_rows.h"

#include <algorithm>

namespace quillmere::moss_nano {

namespace {

// The text as code points (an invalid byte as itself), and back.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (!ok) {
      // A bad byte becomes U+FFFD and only that byte is skipped, so 41 FF 42 gives A, U+FFFD, B. A
      // sequence cut off at the end gives one U+FFFD for each of its bytes.
      out += static_cast<char32_t>(0xfffd);
      ++i;
      continue;
    }
    // The lead byte keeps its payload bits and each further byte adds six: E2 82 AC gives 2, then
    // 0x82, then 0x20AC.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out += cp;
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// Unicode's White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Returns a string of its own, so the result may be assigned back to the string it was cut from,
// as the length loop below does.
std::u32string trim(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

}  // namespace

Row text_row(std::int32_t token) {
  Row row;
  row.fill(kPad);
  row[0] = token;
  return row;
}

// A frame shorter than kCodeColumns leaves the remaining columns at kPad; extra codes are dropped.
Row audio_row(std::int32_t slot, const std::vector<std::int32_t>& frame) {
  Row row;
  row.fill(kPad);
  row[0] = slot;
  for (std::size_t i = 0; i < std::min(frame.size(), kCodeColumns); ++i) row[1 + i] = frame[i];
  return row;
}

// The order of the calls is the prompt's grammar. The voice codes stand between a start and an end
// token, and the closing start token is left open for the generated frames. With 3 prefix, 50
// voice, 4 middle, 10 text and 2 assistant entries there are 3 + 1 + 50 + 1 + 4 + 10 + 2 + 1 = 72
// rows.
std::vector<std::int32_t> build_request_rows(const PromptLayout& layout, const std::vector<std::vector<std::int32_t>>& reference_codes,
                                             const std::vector<std::int32_t>& text_tokens) {
  std::vector<std::int32_t> out;
  auto add = [&](const Row& row) { out.insert(out.end(), row.begin(), row.end()); };
  auto add_texts = [&](const std::vector<std::int32_t>& ids) {
    for (std::int32_t id : ids) add(text_row(id));
  };
  add_texts(layout.user_prompt_prefix_token_ids);
  add(text_row(layout.audio_start_token_id));
  for (const auto& frame : reference_codes) add(audio_row(kReferenceSlot, frame));
  add(text_row(layout.audio_end_token_id));
  add_texts(layout.user_prompt_after_reference_token_ids);
  add_texts(text_tokens);
  add_texts(layout.assistant_prompt_prefix_token_ids);
  add(text_row(layout.audio_start_token_id));
  return out;
}

std::vector<std::string> split_speech_sentences(std::string_view text) {
  // Whitespace runs become single spaces, none at either end.
  std::u32string normal;
  for (char32_t c : decode(text)) {
    if (is_space(c)) {
      if (!normal.empty() && normal.back() != U' ') normal += U' ';
    } else {
      normal += c;
    }
  }
  if (!normal.empty() && normal.back() == U' ') normal.pop_back();

  std::vector<std::u32string> pieces;
  std::u32string current;
  for (std::size_t i = 0; i < normal.size(); ++i) {
    const char32_t c = normal[i];
    current += c;
    // These full-width marks end a piece even with no space after them.
    const bool always = c == 0x3002 || c == 0xff01 || c == 0xff1f;
    // The other marks need a following space, so 3.5 stays whole and "Wait... what" is cut only
    // after the third dot. A mark at the very end is left to the flush after the loop.
    const bool before_space = (c == U'.' || c == U'!' || c == U'?' || c == 0x2026 || c == U':' || c == U';') && i + 1 < normal.size() &&
                              is_space(normal[i + 1]);
    if (always || before_space) {
      if (auto t = trim(current); !t.empty()) pieces.push_back(std::move(t));
      current.clear();
    }
  }
  // Takes the text after the last cut; it is empty when the text ended in a full-width mark.
  if (auto t = trim(current); !t.empty()) pieces.push_back(std::move(t));

  std::vector<std::string> out;
  for (auto& piece : pieces) {
    std::u32string rest = std::move(piece);
    // With a limit of 10, "hello brave world" has its last space within the limit at index 5, so
    // "hello" goes out and "brave world" is tried again. A run without spaces is cut at the limit.
    // The cut is at least 1, so the loop ends.
    while (rest.size() > kMaxPieceCharacters) {
      const std::u32string_view head(rest.data(), kMaxPieceCharacters);
      const auto space = head.rfind(U' ');
      const std::size_t cut = space == std::u32string_view::npos ? kMaxPieceCharacters : space + 1;
      if (auto t = trim(std::u32string_view(rest).substr(0, cut)); !t.empty()) out.push_back(encode(t));
      rest = trim(std::u32string_view(rest).substr(cut));
    }
    if (!rest.empty()) out.push_back(encode(rest));
  }
  return out;
}

}  // namespace quillmere::moss_nano

// The small speech model's prompt as rows of 17 integers (a token or slot column, then 16 audio
// code columns padded with 1024), and the cutting of a text into speech pieces for streams.
// Pure computation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::moss_nano {

inline constexpr std::size_t kRowWidth = 17;
inline constexpr std::size_t kCodeColumns = 16;
inline constexpr std::int32_t kPad = 1024;
inline constexpr std::int32_t kReferenceSlot = 8;
inline constexpr std::size_t kMaxPieceCharacters = 400;

using Row = std::array<std::int32_t, kRowWidth>;

// The prompt pieces of the model folder's manifest that the layout takes.
struct PromptLayout {
  std::vector<std::int32_t> user_prompt_prefix_token_ids;
  std::vector<std::int32_t> user_prompt_after_reference_token_ids;
  std::vector<std::int32_t> assistant_prompt_prefix_token_ids;
  std::int32_t audio_start_token_id = 0;
  std::int32_t audio_end_token_id = 0;
};

Row text_row(std::int32_t token);
// The first 16 codes of the frame; columns without a code keep the pad.
Row audio_row(std::int32_t slot, const std::vector<std::int32_t>& frame);

// User prefix, audio start, one reference row per frame, audio end, the after-reference ids,
// the text's tokens, the assistant prefix, audio start again; flat, 17 integers a row.
std::vector<std::int32_t> build_request_rows(const PromptLayout& layout, const std::vector<std::vector<std::int32_t>>& reference_codes,
                                             const std::vector<std::int32_t>& text_tokens);

// Whitespace runs become one space; a piece ends after 。！？ always and after . ! ? … : ; when
// whitespace follows; pieces longer than 400 characters are cut after their last space within
// the first 400 (or after the 400th character). No piece is empty or starts or ends with a space.
std::vector<std::string> split_speech_sentences(std::string_view text);

}  // namespace quillmere::moss_nano

// The text front end of the ONNX speech stack: a whole text is cut into chunks (UTF-8 byte limits,
// paragraphs never shared, then sentences, comma parts and words), each chunk is normalised for
// one of the stack's 31 languages and wrapped in language tags, and the normalised texts become
// the code-point id rows and the float mask the text models take.
//
// Everything here is pure apart from UnicodeProcessor::from_path, which reads one file. White
// space is Unicode white space throughout; invalid UTF-8 in a text reads as U+FFFD.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onnx_env/onnx_env.h"
#include "utils/result.h"

namespace quillmere::ort_tts {

inline constexpr std::array<std::string_view, 31> kAvailableLangs = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi"};

// Exact, case-sensitive membership of kAvailableLangs.
bool is_valid_lang(std::string_view lang);

// "local_runtime: supertonic cannot speak '{lang}' (available: en, ko, …)".
std::string unsupported_lang_error(std::string_view lang);

// NFKD, emoji removed, the character and phrase replacements, spaces before punctuation dropped,
// runs of quotation marks and apostrophes made one, white space collapsed and trimmed, a final
// "." where the text ends in no closing mark, then "<lang>text</lang>". Error: unsupported_lang_error.
Result<std::string> preprocess_text(std::string_view text, std::string_view lang);

// Id rows (one per text, all of the longest processed length, 0-padded) and the mask [n, 1, L].
struct TextIds {
  std::vector<std::vector<std::int64_t>> ids;
  onnx_env::F32Tensor mask;
};

class UnicodeProcessor {
 public:
  // Errors: "local_runtime: unicode_indexer unreadable: {e}", "local_runtime: unicode_indexer invalid: {e}".
  static Result<UnicodeProcessor> from_path(const std::filesystem::path& path);
  // The file's content: one JSON array of signed 64-bit integers, entry c the id of code point c.
  static Result<UnicodeProcessor> from_json_bytes(std::string_view bytes);

  // texts[i] is spoken in langs[i] (pairs up to the shorter list). A code point past the table
  // gets -1. The first preprocess_text error is returned as it is.
  Result<TextIds> call(const std::vector<std::string>& texts, const std::vector<std::string>& langs) const;

  const std::vector<std::int64_t>& indexer() const { return indexer_; }

 private:
  std::vector<std::int64_t> indexer_;
};

// The chunks of a whole text, each at most max_len UTF-8 bytes where a word allows; never empty
// (one empty chunk for a text with nothing to say).
std::vector<std::string> chunk_text(std::string_view text, std::size_t max_len);

// Sentences ending at ".", "!" or "?" before white space, except after the usual abbreviations;
// each keeps the white space that followed it. Never empty.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace quillmere::ort_tts

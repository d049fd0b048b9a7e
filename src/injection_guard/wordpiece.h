// The classifier's tokenizer: a WordPiece tokenizer read from a tokenizer.json file (the
// tokenizer-file layout with a "WordPiece" model, a BERT normaliser and pre-tokeniser, and a
// template or BERT post-processor that adds the special tokens).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/result.h"

namespace quillmere::injection_guard {

class WordPieceTokenizer {
 public:
  struct Encoding {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> attention_mask;
  };

  static Result<WordPieceTokenizer> load(const std::filesystem::path& tokenizer_json);
  static Result<WordPieceTokenizer> parse(std::string_view json_text);

  // The text's token ids with the special tokens added, and a mask of ones.
  Result<Encoding> encode(std::string_view text) const;

 private:
  WordPieceTokenizer() = default;
  void word_pieces(std::u32string_view word, std::vector<std::int64_t>& out) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::int64_t unk_id_ = 0;
  std::string prefix_ = "##";
  std::size_t max_chars_per_word_ = 100;
  bool lowercase_ = true;
  bool clean_text_ = true;
  bool chinese_chars_ = true;
  std::vector<std::int64_t> before_;  // special tokens around the sequence
  std::vector<std::int64_t> after_;
};

}  // namespace quillmere::injection_guard

// The embedding model's tokenizer, read from the model's own tokenizer.json: its normaliser, its
// pre-tokeniser, its model (a Unigram vocabulary of scored pieces, or a WordPiece vocabulary), its
// post-processor (the special tokens around a sequence) and its truncation.
//
// Supported parts: normalisers NFC, NFD, NFKC, NFKD, Lowercase, Strip, Replace (a string or a
// regular expression), Precompiled (applied as NFKC, the mapping its character map is compiled
// from) and Sequence; pre-tokenisers WhitespaceSplit, Whitespace, Metaspace and Sequence;
// post-processors TemplateProcessing, RobertaProcessing and BertProcessing. Anything else is
// refused when the file is read, so a file the engine cannot apply is never half-applied.
//
// A batch is padded to its longest encoding with the file's pad id (the attention mask is 0 over
// the padding), so every row of a batch has the same length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmere::memory {

struct TokenBatch {
  std::size_t rows = 0;
  std::size_t length = 0;              // tokens per row, padding included
  std::vector<std::int64_t> ids;       // rows × length, row after row
  std::vector<std::int64_t> mask;      // 1 for a token, 0 for padding
};

class EmbeddingTokenizer {
 public:
  static Result<EmbeddingTokenizer> load(const std::filesystem::path& tokenizer_json);
  static Result<EmbeddingTokenizer> parse(std::string_view json_text);
  ~EmbeddingTokenizer();
  EmbeddingTokenizer(EmbeddingTokenizer&&) noexcept;
  EmbeddingTokenizer& operator=(EmbeddingTokenizer&&) noexcept;

  // The ids of one text with the special tokens, truncated to the file's maximum length (512
  // when it sets none: the model has no positions beyond).
  std::vector<std::int64_t> encode(std::string_view text) const;
  TokenBatch encode_batch(const std::vector<std::string>& texts) const;

 private:
  struct Impl;
  explicit EmbeddingTokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::memory

// The tokenizer of the small speech model: the vocabulary pieces and scores of a SentencePiece
// model file ("tokenizer.model", a protocol-buffers message), read by a small wire reader of our
// own that keeps only the pieces, and a greedy merge encoder. The only normalisation is the word
// marker "▁" (U+2581) in place of each space.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace quillmere::moss_nano {

inline constexpr std::string_view kWordMarker = "\u2581";

// The (text, score) pairs of a model file, in file order. Errors: "spf: truncated varint",
// "spf: varint overflow", "spf: piece entry overruns the file", "spf: unexpected top field
// {f}/{w}", "spf: truncated piece string", "spf: truncated score", "spf: unexpected piece field
// {f}/{w}".
Result<std::vector<std::pair<std::string, double>>> parse_spf_pieces(std::string_view bytes);

class SpfTokenizer {
 public:
  // Reads <dir>/tokenizer.model. Errors: "local_runtime: moss-nano tokenizer.model unreadable:
  // {e}", the reader's texts, "local_runtime: moss-nano tokenizer.model has no pieces".
  static Result<SpfTokenizer> load(const std::filesystem::path& dir);
  static Result<SpfTokenizer> from_pieces(std::vector<std::pair<std::string, double>> pieces);

  // Never empty: every character gives at least one id.
  std::vector<std::int32_t> encode(std::string_view text) const;

  const std::vector<std::pair<std::string, double>>& pieces() const { return pieces_; }

  static constexpr std::size_t kMaxPieceChars = 16;

 private:
  std::vector<std::pair<std::string, double>> pieces_;
  std::unordered_map<std::string, std::uint32_t> piece_ids_;
  std::array<std::uint32_t, 256> byte_ids_{};
};

}  // namespace quillmere::moss_nano

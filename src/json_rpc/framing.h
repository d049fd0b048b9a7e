// How JSON-RPC messages are cut out of a byte stream: one message a line (the newline form that
// Model Context Protocol servers speak on their standard streams), or a header block with
// `Content-Length` before each message (the form of language servers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmere::json_rpc {

enum class Framing { Lines, ContentLength };

inline constexpr std::size_t kDefaultMaxMessage = 16 * 1024 * 1024;

// The bytes that carry `body` (a serialised message, which holds no raw newline) in `framing`.
std::string frame(Framing framing, std::string_view body);

// Cuts messages out of the bytes as they arrive, in any pieces. A message (or a header block)
// larger than the limit, or a header block without a valid `Content-Length`, is an error after
// which the stream cannot be trusted: the reader stays failed.
class FrameReader {
 public:
  explicit FrameReader(Framing framing, std::size_t max_message = kDefaultMaxMessage)
      : framing_(framing), max_message_(max_message) {}

  // The messages completed by `bytes`, in order (blank lines in the newline form are skipped).
  Result<std::vector<std::string>> feed(std::string_view bytes);

 private:
  Status cut_lines(std::vector<std::string>& out);
  Status cut_content_length(std::vector<std::string>& out);

  Framing framing_;
  std::size_t max_message_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for the end of a line or header
  std::size_t body_length_ = 0;
  bool in_body_ = false;
  std::string failed_;
};

}  // namespace quillmere::json_rpc

// ChatAttachmentMeta: what a session keeps of a file attached to a message once the file has
// been written into the session folder (an element of ChatMessage's `attachments`).
//
// JSON form, in this order: `filename`, `file_type`, `mime_type` (text, required), `size` (u64),
// `origin`, `transcript` (text) - these three optional and left out when absent - and `path`
// (text, required). Read from an object or from an array of the values in key order; an array of
// three to six elements lacks `path` ("invalid length 6, expected struct ChatAttachmentMeta with
// 7 elements").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/record.h"

namespace quillmere::ivra_chat {

struct ChatAttachmentMeta {
  std::string filename;
  std::string file_type;
  std::string mime_type;
  std::optional<std::uint64_t> size;
  std::optional<std::string> origin;
  std::optional<std::string> transcript;  // speech-to-text of an audio attachment
  std::string path;                       // full path of the stored copy

  friend bool operator==(const ChatAttachmentMeta&, const ChatAttachmentMeta&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::ChatAttachmentMeta> {
  using T = ivra_chat::ChatAttachmentMeta;
  static constexpr std::string_view name = "ChatAttachmentMeta";
  static constexpr auto fields = std::tuple{
      field("filename", &T::filename),
      field("file_type", &T::file_type),
      field("mime_type", &T::mime_type),
      field("size", &T::size).optional().omit_when_absent(),
      field("origin", &T::origin).optional().omit_when_absent(),
      field("transcript", &T::transcript).optional().omit_when_absent(),
      field("path", &T::path),
  };
};

}  // namespace quillmere::codec

// AttachedFilePayload: a file as the UI sends it with a chat send request, its bytes inline as
// base64 text (an element of `attached_files`). Read from a JSON value only.
//
// Keys, in array order: `filename`, `file_type`, `content`, `mime_type` (text, required; an empty
// `content` is accepted), `size` (u64) and `origin` (text), both optional. An array of four or
// five values reads; a shorter one fails ("invalid length 3, expected struct AttachedFilePayload
// with 6 elements"). Decoding accepts any file name: it is checked where the file is stored
// (attachment_files.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/record.h"

namespace quillmere::ivra_chat {

struct AttachedFilePayload {
  std::string filename;
  std::string file_type;
  std::string content;  // base64, standard alphabet, padded
  std::string mime_type;
  std::optional<std::uint64_t> size;
  std::optional<std::string> origin;  // "mic_recording" for a voice recording made in the chat

  friend bool operator==(const AttachedFilePayload&, const AttachedFilePayload&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::AttachedFilePayload> {
  using T = ivra_chat::AttachedFilePayload;
  static constexpr std::string_view name = "AttachedFilePayload";
  static constexpr auto fields = std::tuple{
      field("filename", &T::filename),
      field("file_type", &T::file_type),
      field("content", &T::content),
      field("mime_type", &T::mime_type),
      field("size", &T::size).optional(),
      field("origin", &T::origin).optional(),
  };
};

}  // namespace quillmere::codec

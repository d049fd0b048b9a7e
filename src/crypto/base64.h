// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding). Decoding is strict: the
// padding must be exactly what encoding produces and the unused bits of the last character
// must be zero, so every byte string has exactly one accepted text.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::crypto {

std::string base64_encode(std::string_view bytes);

// Error texts: "invalid length", "invalid character at offset N", "invalid padding",
// "non-zero trailing bits".
Result<std::string> base64_decode(std::string_view text);
// base64_decode over the text's own storage (the bytes are never longer than their text), for
// texts too large to hold twice. On success `text` holds the bytes; after an error (the same
// texts as base64_decode) its content is unspecified.
Status base64_decode_in_place(std::string& text);

// URL-safe Base64 ("-" and "_" for "+" and "/") without padding. Decoding is as strict: no "=",
// no character outside the alphabet, no length of 1 modulo 4, zero unused bits in the last
// character.
std::string base64url_encode_nopad(std::string_view bytes);
Result<std::string> base64url_decode_nopad(std::string_view text);

}  // namespace quillmere::crypto

// File URIs and text positions as language servers count them.
//
// A file's URI is "file://" and its path with every byte outside the unreserved set and '/'
// percent-encoded, so a path with a space, '#', '%' or '?' reaches the server as the same file;
// a URI from a server is decoded back into the path. Positions count lines from 0 and
// characters in UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::lsp {

std::string path_to_uri(std::string_view path);
// The path of a "file://" URI, percent escapes decoded; a URI of another scheme whole. A
// malformed escape is kept as it stands.
std::string uri_to_path(std::string_view uri);

// The text's lines split at line feeds; a carriage return before a line feed belongs to the
// ending. A text ending in a line feed has no empty last line; the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The byte offset in `line` of UTF-16 offset `units`; an offset beyond the line is its end, one
// that falls inside a character is that character's start.
std::size_t byte_offset_of_utf16(std::string_view line, std::uint32_t units);
// The UTF-16 length of the first `bytes` bytes of `line`.
std::uint32_t utf16_length(std::string_view line, std::size_t bytes);

}  // namespace quillmere::lsp

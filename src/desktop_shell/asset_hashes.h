// What the build-time asset embedder and the shell agree on: the content-security-policy source
// expression of a script ('sha256-<Base64 of the SHA-256 digest>'), the inline scripts of an HTML
// page, and the media type served for a file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::desktop_shell {

// "'sha256-" + standard Base64 (padded) of SHA-256(bytes) + "'": 53 characters.
std::string csp_sha256_source(std::string_view bytes);

// The bodies of the page's inline <script> elements (those without a src attribute), in page
// order, exactly as written between the start and end tags. Tag and attribute names are matched
// case-insensitively; a script that is never closed runs to the end of the text.
std::vector<std::string> inline_scripts(std::string_view html);

// Media type by file extension (case-insensitive); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace quillmere::desktop_shell

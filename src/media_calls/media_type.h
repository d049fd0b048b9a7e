// The media type of a file the providers are sent, told by its bytes first and by its name's
// extension only where the bytes leave it open (an office document is a ZIP archive whatever it
// holds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::media_calls {

inline constexpr std::string_view kPdfType = "application/pdf";
inline constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kPptxType = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
inline constexpr std::string_view kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The type the bytes show: the common image formats, PDF, and the three office formats (a ZIP
// whose entries name "word/", "ppt/" or "xl/"); none for anything else.
std::optional<std::string> sniff_media_type(std::string_view bytes);

// The type of a document or image to read by OCR: sniff_media_type, else by the extension of
// `path` (case-insensitive: pdf, docx, pptx, xlsx and the image formats), else
// "application/octet-stream".
std::string document_media_type(std::string_view path, std::string_view bytes);

}  // namespace quillmere::media_calls

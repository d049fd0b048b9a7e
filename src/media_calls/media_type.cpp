/*
 * Works out a media type from content first and from the file name second. sniff_media_type
 * compares the leading bytes with known signatures and hands ZIP archives to office_type, which
 * looks for the folder names of the Office formats. document_media_type falls back to the
 * extension when that gives nothing, and to "application/octet-stream" when the extension is
 * unknown as well.
 */
#include "media_calls/media_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quillmere::media_calls {

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.starts_with(magic); }

std::optional<std::string> office_type(std::string_view zip) {
  // The entry names sit in the archive's local headers; the first office folder met decides.
  const std::array<std::pair<std::string_view, std::string_view>, 3> folders{{
      {"word/", kDocxType}, {"ppt/", kPptxType}, {"xl/", kXlsxType}}};
  std::size_t best = std::string_view::npos;
  std::optional<std::string> type;
  for (const auto& [folder, media] : folders) {
    const std::size_t at = zip.find(folder);
    // A folder that is absent gives npos, which is never below `best`. With "word/" at 400 and
    // "xl/" at 900 the first match stays and the answer is the Word type; with none found the
    // result is empty.
    if (at < best) {
      best = at;
      type = std::string(media);
    }
  }
  return type;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<std::string> sniff_media_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
  // The size test guards the substr calls, as substr throws when its start lies past the end.
  // Bytes 4 to 7 hold the RIFF length and are left out of the comparison.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF"sv && bytes.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with_bytes(bytes, "BM"sv) && bytes.size() >= 26) return "image/bmp";
  // The sv suffix keeps the zero byte as part of the signature; a plain literal would end at it.
  if (starts_with_bytes(bytes, "II*\0"sv) || starts_with_bytes(bytes, "MM\0*"sv)) return "image/tiff";
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp"sv &&
      (bytes.substr(8, 4) == "avif"sv || bytes.substr(8, 4) == "avis"sv))
    return "image/avif";
  if (starts_with_bytes(bytes, "%PDF-"sv)) return std::string(kPdfType);
  if (starts_with_bytes(bytes, "PK\x03\x04"sv)) return office_type(bytes);
  return std::nullopt;
}

std::string document_media_type(std::string_view path, std::string_view bytes) {
  // Content outranks the name: PNG bytes under "scan.pdf" give "image/png".
  if (auto sniffed = sniff_media_type(bytes)) return *sniffed;
  const std::size_t slash = path.find_last_of('/');
  // The folders are cut off first so that a dot in one, as in "v1.2/readme", is not taken for the
  // start of an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = lower(name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> by_extension{{
      {"pdf", kPdfType}, {"docx", kDocxType}, {"pptx", kPptxType}, {"xlsx", kXlsxType},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"bmp", "image/bmp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}}};
  for (const auto& [e, type] : by_extension) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace quillmere::media_calls

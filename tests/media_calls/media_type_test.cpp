/*
 * Checks how document_media_type picks a type: from the leading bytes where they are known,
 * otherwise from the file's extension, otherwise the general binary type.
 */
#include "media_calls/media_type.h"

#include <gtest/gtest.h>

namespace quillmere::media_calls {
namespace {

using namespace std::string_literals;

TEST(MediaType, DocumentsAndImagesAreToldByTheirBytesThenTheirExtension) {
  struct Case {
    std::string path, bytes, type;
  };
  // The signature and 26 more bytes fill the 30-byte fixed part of a ZIP file header, so text
  // added behind it stands where the first entry's name goes. That name tells a docx from a pptx.
  const std::string zip = "PK\x03\x04"s + std::string(26, '\0');
  const Case cases[] = {
      {"scan.pdf", "%PDF-1.7\n...", "application/pdf"},
      {"scan.PDF", "%PDF-1.4", "application/pdf"},
      {"renamed.png", "%PDF-1.4", "application/pdf"},  // the bytes win over the name
      {"letter.docx", zip + "word/document.xml", std::string(kDocxType)},
      {"deck.bin", zip + "[Content_Types].xml ppt/slides/slide1.xml", std::string(kPptxType)},
      {"photo.jpg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"pic", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"a.webp", "RIFF\x10\0\0\0WEBPVP8 ", "image/webp"},
      {"odd.docx", "not a zip", std::string(kDocxType)},  // bytes say nothing: the extension
      {"notes", "plain words", "application/octet-stream"},
      {"notes.txt", "plain words", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_media_type(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
}  // namespace quillmere::media_calls

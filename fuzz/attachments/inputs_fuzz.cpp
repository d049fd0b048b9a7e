// Outside bytes the attachment code reads: a file's leading bytes (MIME guess, image header) and
// user text with office pills.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/image_probe.h"
#include "attachments/office_pills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillmere::attachments::guess_mime_from_bytes(bytes);
  (void)quillmere::attachments::image_pixel_size(bytes);
  static const std::vector<quillmere::attachments::ExpansionDoc> docs = {{"Deck.pptx", "slide", "1"}};
  (void)quillmere::attachments::expand_office_pills(bytes, docs);
  (void)quillmere::attachments::is_cell_selection(bytes);
  return 0;
}

// Picture files as the thumbnail cache reads them, in each of the four formats: whatever the
// bytes, a decoded picture has the layout it reports and a buffer of exactly its size, and its
// thumbnail encodes to a PNG that decodes back to the same layout. The pixel limit is kept small
// so a valid but huge picture costs the run no time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumbnails/picture.h"

using namespace quillmere::thumbnails;

namespace {

void check(const Picture& p) {
  if (p.width == 0 || p.height == 0 || p.channels < 1 || p.channels > 4 || (p.depth != 8 && p.depth != 16))
    std::abort();
  if (p.bytes.size() != p.row_bytes() * p.height) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)sniff_format(bytes);
  for (PictureFormat format : {PictureFormat::kPng, PictureFormat::kJpeg, PictureFormat::kGif, PictureFormat::kWebp}) {
    auto picture = decode_picture(bytes, format, 1 << 18);
    if (!picture) continue;
    check(*picture);
    const Picture small = resample_lanczos3(*picture, picture->width > 9 ? 9 : picture->width, 5);
    check(small);
    auto png = encode_png(small);
    if (!png) std::abort();
    auto again = decode_picture(*png, PictureFormat::kPng);
    if (!again || again->channels != small.channels || again->depth != small.depth || again->bytes != small.bytes)
      std::abort();
  }
  return 0;
}

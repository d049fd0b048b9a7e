// Data URLs as agents, pages and providers hand them to the media reader: whatever the text,
// an accepted one never holds more than the limit, and its bytes are the media type it reports
// and of a kind the caller takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media_source/source_reader.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLimit = 4096;
  for (const auto accept : {media_source::Accept::kPicture, media_source::Accept::kPictureOrBitmap,
                            media_source::Accept::kAudio}) {
    auto media = media_source::decode_data_url(text, accept, kLimit);
    if (!media) continue;
    if (media->bytes.size() > kLimit) std::abort();
    const auto type = media_source::accepted_media_type(media->bytes, accept);
    if (!type || *type != media->media_type) std::abort();
  }
  (void)media_source::sniff_image_type(text, true);
  (void)media_source::sniff_audio_type(text);
  return 0;
}

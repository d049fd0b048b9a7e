// A backup archive is outside bytes: the reader must end with a manifest or an error, never crash,
// hang or read outside its input, whatever the central directory, the entries or the manifest
// claim. The same bytes are also read as a manifest's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/manifest.h"
#include "backup/zip_archive.h"
#include "crypto/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::backup;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)parse_manifest(bytes);
  auto archive = ZipReader::open_bytes(bytes);
  if (!archive) return 0;
  auto manifest = archive->read_manifest();
  if (!manifest) return 0;
  int read = 0;
  for (const auto& entry : manifest->entries) {
    if (!entry_path_is_safe(entry.path) || ++read > 16) continue;
    auto index = archive->locate(entry.path);
    if (!index) continue;
    quillmere::crypto::Sha256 hash;
    (void)archive->read_entry(*index, std::min<std::uint64_t>(entry.size, 1 << 20), [&](std::string_view chunk) {
      hash.update(chunk);
      return quillmere::Status{};
    });
    (void)(quillmere::crypto::hex_lower(hash.finish()) == entry.sha256);
  }
  return 0;
}

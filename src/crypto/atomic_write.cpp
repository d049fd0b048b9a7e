/*
 * Fixes the temporary-file naming for crypto's files and leaves the replacement to fsio.
 */
#include "crypto/atomic_write.h"

#include "fsio/file_io.h"

namespace quillmere::crypto {

Status atomic_write_to_path(const std::filesystem::path& path, std::string_view bytes) {
  return fsio::atomic_replace(path, bytes, fsio::TempNaming::kExtensionQmtmp);
}

}  // namespace quillmere::crypto

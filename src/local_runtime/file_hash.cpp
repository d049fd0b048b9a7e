/*
 * Streams a file through a SHA-256 digest in one fixed buffer, so memory use does not grow with
 * the file. A missing path, or one not found to be a regular file, gives an empty optional; other
 * open failures and read failures give an error, so callers can tell absence from trouble.
 */
#include "local_runtime/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "crypto/digest.h"

namespace quillmere::local_runtime {

Result<std::optional<std::string>> hash_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(fmt::format("Failed to open {}: {}", path.string(), std::system_category().message(errno)));
  }
  struct stat st {};
  // The check is made on the open descriptor, not the path, so the file examined is the file
  // hashed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::optional<std::string>();
  }
  crypto::Sha256 digest;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(fmt::format("Failed to read {}: {}", path.string(), std::system_category().message(e)));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  auto d = digest.finish();
  return std::optional<std::string>(crypto::hex_lower(d));
}

}  // namespace quillmere::local_runtime

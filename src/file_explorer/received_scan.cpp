/*
 * Turns a path from a directory listing into a scan result stored in that entry's JSON. The file
 * is opened once, and the same descriptor serves the type check, the size check and the read. The
 * bytes then go to the scanner along with the entry's "name" value. A failure on the way closes
 * the descriptor and ends the work early.
 */
#include "file_explorer/received_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "file_scan/scanner.h"

namespace quillmere::file_explorer {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

void attach_scan(nlohmann::ordered_json& entry, const std::filesystem::path& path) {
  // O_NOFOLLOW: the listing reports a link as itself, and its target may lie anywhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Opening a symbolic link with O_NOFOLLOW fails with ELOOP, which is an expected case and
    // leaves the entry unchanged.
    if (errno != ELOOP) entry["scan_error"] = fmt::format("Cannot read the file to scan it: {}", errno_text(errno));
    return;
  }
  struct stat st {};
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; such special files, and
  // folders, end here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kListingScanCap) {
    ::close(fd);
    entry["scan_error"] = fmt::format("The file is too large to scan: {} bytes, the scan reads at most {}.", size,
                                      kListingScanCap);
    return;
  }
  // One byte more than the size taken, so a file that grew meanwhile is noticed without being read whole.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      entry["scan_error"] = fmt::format("Cannot read the file to scan it: {}", errno_text(err));
      return;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // True only if the file measured exactly 104857600 bytes and then grew, filling the spare byte.
  if (have > kListingScanCap) {
    entry["scan_error"] = fmt::format("The file is too large to scan: more than {} bytes.", kListingScanCap);
    return;
  }
  bytes.resize(have);
  const std::string name = entry.value("name", std::string());
  entry["scan"] = file_scan::to_json(file_scan::scan_bytes(
      name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace quillmere::file_explorer

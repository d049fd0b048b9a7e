/*
 * Unpacks a zstd-compressed tar archive into an existing runtime directory while keeping every
 * member inside it. Each member's path is checked as text by safe_member_path, then its folder is
 * reached through open_folder, which refuses links on the way, and the file or link is created
 * relative to that open folder. Links are created only after link_stays_inside accepts their
 * target. Once all members are out, the two known programs get execute permission if they have
 * none. The first error ends the extraction, and members written before it stay on disk.
 */
#include "moss_fork/bundle_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "fsio/unique_fd.h"
#include "utils/utf8.h"

namespace quillmere::moss_fork {

namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& p) { return utils::utf8_lossy(p.string()); }
std::string os_error(int err) { return std::strerror(err); }

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// A folder below the runtime directory, opened component by component without following links
// (and made where missing when `create`). Gives the open folder or errno.
struct Folder {
  // -1 means nothing is open. open_folder fills this in only on success, and the destructor then
  // closes it.
  int fd = -1;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
};

// Holds one descriptor at a time: for "bin/tools" it opens bin from the root, closes the root's
// duplicate, then opens tools from bin. `root` is duplicated first so that the caller's descriptor
// stays open.
int open_folder(int root, const fs::path& relative, bool create, Folder& out) {
  int current = ::dup(root);
  if (current < 0) return errno;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // EEXIST is no error here, since the openat below decides whether the existing name is a real
    // folder.
    if (create && ::mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      ::close(current);
      return err;
    }
    // O_NOFOLLOW covers just the last component of a path, which is why the components are opened
    // one by one.
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(current);
    if (next < 0) return err == ELOOP ? ELOOP : err;
    current = next;
  }
  out.fd = current;
  return 0;
}

std::string folder_error(int err) {
  // A link met with O_DIRECTORY and O_NOFOLLOW can be reported under either code, so both get the
  // same wording.
  return err == ELOOP || err == ENOTDIR ? "a link or a file stands where a folder is expected" : os_error(err);
}

// Whether `target`, read from the folder `link_parent` (relative to the runtime directory), stays
// inside the runtime directory. ".." may only lead the target: it then climbs real folders (the
// link's folder was opened without following links), while a ".." after a name could climb out
// of wherever another link took it.
bool link_stays_inside(const fs::path& link_parent, const fs::path& target) {
  // Counts how many folders the link lies below the runtime directory; that is how many leading
  // ".." its target may use.
  int depth = 0;
  for (const auto& part : link_parent) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    ++depth;
  }
  bool named = false;
  for (const auto& part : target) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // For a link in "bin" the depth is 1: "../lib/x" brings it to 0 and passes, "../../x" brings
      // it to -1 and fails, and "lib/../x" fails because ".." follows a name.
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

// The file is created through the open folder `parent`; `destination` serves the error messages
// only. The archive must be positioned at this member's data.
Status write_file(struct archive* in, int parent, const std::string& name, const fs::path& destination, struct archive_entry* entry) {
  // An existing regular file is emptied and rewritten, while a link at this name makes the open
  // fail with ELOOP instead of being written through.
  const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    return fail(fmt::format("Failed to extract {}: {}", text(destination), err == ELOOP ? "a link stands at its name" : os_error(err)));
  }
  fsio::UniqueFd hold(fd);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so warnings pass and only failed or fatal results
    // stop the copy.
    if (r < ARCHIVE_WARN) return fail(fmt::format("Failed to extract {}: {}", text(destination), archive_error_string(in)));
    const char* p = static_cast<const char*>(block);
    // Blocks carry their own offset and may leave gaps for a sparse member; seeking leaves those
    // gaps as holes that read as zeros.
    if (::lseek(fd, offset, SEEK_SET) < 0) return fail(fmt::format("Failed to extract {}: {}", text(destination), os_error(errno)));
    while (size > 0) {
      // write may take fewer bytes than asked, so the loop advances by what was written and
      // repeats a call broken off by a signal.
      const ssize_t n = ::write(fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fmt::format("Failed to extract {}: {}", text(destination), os_error(errno)));
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  (void)::fchmod(fd, archive_entry_perm(entry) & 07777);
  return {};
}

}  // namespace

Result<fs::path> safe_member_path(std::string_view member) {
  const fs::path path{std::string(member)};
  if (path.is_absolute() || member.starts_with("/")) return fail(fmt::format("marrowick archive member is absolute: {}", utils::utf8_lossy(member)));
  // Compares whole components: "bin/../x" is refused even though it would end up inside, while
  // "a..b/x" and "./bin/x" pass.
  for (const auto& part : path) {
    if (part == "..") return fail(fmt::format("marrowick archive member escapes the runtime dir: {}", utils::utf8_lossy(member)));
  }
  return path;
}

// `runtime_dir` must already exist, as it is opened here and not created.
Status extract_bundle(const fs::path& archive, const fs::path& runtime_dir) {
  const int file = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail(fmt::format("Failed to open {}: {}", text(archive), os_error(errno)));
  fsio::UniqueFd hold_file(file);
  const int root = ::open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail(fmt::format("Failed to create {}: {}", text(runtime_dir), os_error(errno)));
  fsio::UniqueFd hold_root(root);

  // Declared after hold_file so that it is destroyed first: the reader is freed while its
  // descriptor is still open, and libarchive leaves closing that descriptor to the caller.
  ArchivePtr in(archive_read_new(), archive_read_free);
  // libarchive answers ARCHIVE_WARN when it would have to run an external zstd program; requiring
  // ARCHIVE_OK accepts built-in support only.
  if (archive_read_support_filter_zstd(in.get()) != ARCHIVE_OK) {
    return fail(fmt::format("marrowick zstd decode failed: {}", archive_error_string(in.get())));
  }
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), file, 1 << 20) != ARCHIVE_OK) {
    return fail(fmt::format("Failed to read the marrowick archive: {}", archive_error_string(in.get())));
  }
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(fmt::format("Failed to iterate the archive: {}", archive_error_string(in.get())));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return fail("Failed to read the archive member path: the member has no path");
    const std::string member(raw);
    auto relative = safe_member_path(member);
    if (!relative) return fail(std::move(relative.error()));
    const fs::path destination = runtime_dir / *relative;
    // The member's own name (empty for "./" itself) and its folder.
    fs::path parent = relative->parent_path();
    std::string name = relative->filename().string();
    // A path such as "bin/" has an empty filename and "." names the directory itself; in both
    // cases the whole path becomes the folder.
    if (name == "." || name.empty()) {
      name.clear();
      parent = *relative;
    }

    const auto type = archive_entry_filetype(entry);
    // Opening with `create` set is what makes the directory, parents included. The mode stored in
    // the archive is not applied to it.
    if (type == AE_IFDIR) {
      Folder f;
      if (int err = open_folder(root, *relative, true, f); err != 0) return fail(fmt::format("Failed to create {}: {}", text(destination), folder_error(err)));
      continue;
    }
    if (type != AE_IFREG && type != AE_IFLNK) {
      return fail(fmt::format("marrowick archive carries an unsupported member kind: {}", utils::utf8_lossy(member)));
    }
    // A hard link can carry the file type of a regular file, so the type test above does not catch
    // it.
    if (archive_entry_hardlink(entry)) {
      return fail(fmt::format("marrowick archive carries an unsupported member kind: {}", utils::utf8_lossy(member)));
    }
    if (name.empty()) return fail(fmt::format("Failed to extract {}: the member names the runtime directory", text(destination)));
    Folder folder;
    if (int err = open_folder(root, parent, true, folder); err != 0) {
      return fail(fmt::format("Failed to create {}: {}", text(runtime_dir / parent), folder_error(err)));
    }
    if (type == AE_IFREG) {
      if (auto ok = write_file(in.get(), folder.fd, name, destination, entry); !ok) return ok;
      continue;
    }
    const char* target_raw = archive_entry_symlink(entry);
    if (!target_raw || !*target_raw) return fail("symlink entry without a target");
    const std::string target(target_raw);
    if (fs::path(target).is_absolute()) {
      return fail(fmt::format("marrowick archive symlink is absolute: {} → {}", utils::utf8_lossy(member), utils::utf8_lossy(target)));
    }
    // The link is stored with its target as given. Later members cannot be written through it,
    // because open_folder and write_file both refuse links.
    if (!link_stays_inside(parent, target)) {
      return fail(fmt::format("marrowick archive symlink escapes the runtime dir: {} → {}", utils::utf8_lossy(member), utils::utf8_lossy(target)));
    }
    (void)::unlinkat(folder.fd, name.c_str(), 0);
    // symlinkat does not replace an existing name, hence the unlink just before. That unlink does
    // not remove a folder, so a folder at this name ends in the error below.
    if (::symlinkat(target.c_str(), folder.fd, name.c_str()) != 0) {
      return fail(fmt::format("Failed to symlink {} → {}: {}", text(destination), utils::utf8_lossy(target), os_error(errno)));
    }
  }
  for (std::string_view program : {kBundleProgram, kRealtimeProgram}) {
    const fs::path path = runtime_dir / std::string(program);
    struct stat st {};
    // stat follows links, so this looks at the file that would run. A missing program or one with
    // any execute bit set is left alone.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0111) != 0) continue;
    // Only a program that is a file of the runtime directory itself, never one a link points at.
    Folder bin;
    if (open_folder(root, fs::path(std::string(program)).parent_path(), false, bin) != 0) continue;
    const std::string leaf = fs::path(std::string(program)).filename().string();
    struct stat own {};
    // Looks at the name itself without following it, which separates a real file from a link to
    // one.
    if (::fstatat(bin.fd, leaf.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(own.st_mode)) {
      (void)::fchmodat(bin.fd, leaf.c_str(), (own.st_mode & 07777) | 0755, 0);
      continue;
    }
    // A program that is a link: its file, when that lies in the runtime directory.
    std::error_code ec;
    // Both paths are resolved before they are compared, so a link in the path of runtime_dir
    // itself does not make an inner file look foreign.
    const fs::path real = fs::canonical(path, ec);
    const fs::path base = fs::canonical(runtime_dir, ec);
    if (ec) continue;
    const fs::path inside = real.lexically_relative(base);
    // A first component ".." means that the file lies outside: /a/x seen from /a/run is "../x" and
    // is skipped, /a/run/lib/x is "lib/x" and gets its permission.
    if (inside.empty() || *inside.begin() == "..") continue;
    (void)::chmod(real.c_str(), (st.st_mode & 07777) | 0755);
  }
  return {};
}

}  // namespace quillmere::moss_fork

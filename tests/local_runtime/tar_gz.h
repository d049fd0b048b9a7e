// Writes gzip-compressed tar archives for the runtime's tests, member by member, with whatever
// paths, kinds and modes a test needs (hostile ones included).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::testing {

// Chained calls queue members in a vector, and `write` replays them through libarchive in that
// order, so a path added twice appears twice. `bytes` takes the same route by way of a temporary
// file. Paths and link targets go into the headers as given, with no check or normalising here.
// Neither output method changes the queue, so one builder can be written repeatedly or extended
// between writes.
class TarGz {
 public:
  TarGz& file(std::string path, std::string bytes, int mode = 0644) {
    members_.push_back({std::move(path), AE_IFREG, mode, std::move(bytes), ""});
    return *this;
  }
  TarGz& dir(std::string path) {
    members_.push_back({std::move(path), AE_IFDIR, 0755, "", ""});
    return *this;
  }
  TarGz& symlink(std::string path, std::string dest) {
    members_.push_back({std::move(path), AE_IFLNK, 0777, "", std::move(dest)});
    return *this;
  }
  TarGz& hardlink(std::string path, std::string dest) {
    // Type 0 marks a hard link, which libarchive expresses as a link target rather than a file
    // type; `write` turns it into a regular entry with that target.
    members_.push_back({std::move(path), 0, 0644, "", std::move(dest)});
    return *this;
  }
  TarGz& fifo(std::string path) {
    members_.push_back({std::move(path), AE_IFIFO, 0644, "", ""});
    return *this;
  }

  void write(const std::filesystem::path& out) const {
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& m : members_) {
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, m.path.c_str());
      if (m.type == 0) {
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.link.c_str());
      } else {
        archive_entry_set_filetype(e, m.type);
      }
      archive_entry_set_perm(e, m.mode);
      if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
      // The size has to be set before the header is written. Members without contents, such as
      // links and directories, get 0 and skip the data call.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
      archive_write_header(a, e);
      if (!m.bytes.empty()) archive_write_data(a, m.bytes.data(), m.bytes.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }

  std::string bytes() const {
    TempDir dir;
    write(dir.path() / "a.tar.gz");
    return read_file(dir.path() / "a.tar.gz");
  }

 private:
  struct Member {
    std::string path;
    unsigned type;
    int mode;
    std::string bytes;
    std::string link;
  };
  std::vector<Member> members_;
};

}  // namespace quillmere::testing

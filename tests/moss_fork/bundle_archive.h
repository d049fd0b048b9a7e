// Zstd-compressed tar archives of the realtime speech bundle's shape for the tests, member by
// member, hostile members included.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::testing {

// One member of a test archive.
struct Member {
  enum Kind { kFile, kDir, kLink, kHardLink, kFifo } kind = kFile;
  std::string path;
  std::string data;  // a file's bytes, or a link's target
  mode_t mode = 0644;
};

// Writes the members as a zstd-compressed tar; `cut` bytes are dropped from its end.
inline void write_archive(const std::filesystem::path& out, const std::vector<Member>& members, std::size_t cut = 0) {
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_add_filter_zstd(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_format_pax_restricted(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::kDir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case Member::kLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      case Member::kHardLink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
      case Member::kFifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (m.kind == Member::kFile && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  if (cut > 0) std::filesystem::resize_file(out, std::filesystem::file_size(out) - cut);
}

}  // namespace quillmere::testing

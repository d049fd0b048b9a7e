/*
 * Checks that extract_bundle unpacks a zstd-compressed tar into the runtime directory and never
 * past it. Each test describes an archive member by member, writes it to a temporary folder and
 * extracts it into a runtime folder that has a sibling called outside. Good archives are judged by
 * contents, modes and links, hostile ones by the error text and by what stayed untouched.
 * Extraction writes as it goes, so members before a failing one remain on disk, and several tests
 * depend on that.
 */
#include "moss_fork/bundle_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "moss_fork/bundle_archive.h"
#include "support/temp_dir.h"

namespace quillmere::moss_fork {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quillmere::testing::Member;
using quillmere::testing::write_archive;


// lstat looks at the name itself and does not follow a link, and the mask drops the file-type bits
// so that only permissions are compared.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class BundleExtract : public ::testing::Test {
 protected:
  // The two folders are siblings, so `../outside` seen from the runtime folder is a real place
  // where an escaping member could land.
  BundleExtract() {
    fs::create_directories(runtime());
    fs::create_directories(outside());
  }
  fs::path runtime() const { return dir_.path() / "runtime"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  fs::path archive() const { return dir_.path() / "bundle.tar.zst"; }
  // The archive is rewritten on each call, but the runtime folder is not cleared, so a second call
  // in one test extracts over what the first one left.
  Status extract(const std::vector<Member>& members, std::size_t cut = 0) {
    write_archive(archive(), members, cut);
    return extract_bundle(archive(), runtime());
  }
  TempDir dir_;
};

TEST_F(BundleExtract, UnpacksFilesFoldersAndLinksAndMakesTheProgramsExecutable) {
  write_file(runtime() / "kept.txt", "not in the archive");
  fs::create_directories(runtime() / "bundle" / "lib");
  // The old text is longer than the new one, so a file that was overwritten without being
  // shortened would show leftover bytes at its end.
  write_file(runtime() / "bundle" / "lib" / "libcodec.so", "old contents that are longer");
  // Names come with and without a leading `./` and must land in the same tree. The second link
  // climbs with `..` but ends inside the runtime folder, so it is allowed.
  auto ok = extract({{Member::kDir, "./"},
                     {Member::kDir, "./bundle/bin/", "", 0700},
                     {Member::kFile, "./bundle/bin/llama-moss-tts", "#!/bin/sh\n", 0644},
                     {Member::kFile, "bundle/bin/llama-moss-tts-realtime", "rt", 0750},
                     {Member::kFile, "bundle/lib/libcodec.so", "new", 0644},
                     {Member::kLink, "bundle/bin/alias", "llama-moss-tts"},
                     {Member::kLink, "bundle/bin/codec", "../lib/libcodec.so"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(runtime() / "bundle" / "bin" / "llama-moss-tts"), "#!/bin/sh\n");
  // This program is packed as 0644 and gets its execute bits on extraction. The next one is packed
  // as 0750, already executable, and keeps that mode; the library stays 0644.
  EXPECT_EQ(mode_of(runtime() / "bundle" / "bin" / "llama-moss-tts"), 0755);
  EXPECT_EQ(mode_of(runtime() / "bundle" / "bin" / "llama-moss-tts-realtime"), 0750);
  EXPECT_EQ(read_file(runtime() / "bundle" / "lib" / "libcodec.so"), "new");
  EXPECT_EQ(mode_of(runtime() / "bundle" / "lib" / "libcodec.so"), 0644);
  EXPECT_EQ(fs::read_symlink(runtime() / "bundle" / "bin" / "alias"), "llama-moss-tts");
  EXPECT_EQ(fs::read_symlink(runtime() / "bundle" / "bin" / "codec"), "../lib/libcodec.so");
  // Extraction adds to the folder and does not empty it first.
  EXPECT_EQ(read_file(runtime() / "kept.txt"), "not in the archive");

  // Without the programs the pass still succeeds.
  EXPECT_TRUE(extract({{Member::kFile, "other/readme", "x"}}));
}

TEST_F(BundleExtract, RefusesMembersThatCouldLandOutsideOrAreNotFilesFoldersOrLinks) {
  struct Case {
    std::vector<Member> members;
    std::string error;
  };
  // A `..` in a member's name is refused even where it would lead back inside, as in
  // bundle/../bundle/x. Link targets are judged by where they lead: `../../outside` seen from
  // bundle goes one level above the runtime folder. Hard links and pipes are refused as kinds,
  // although the hard link's target is a harmless member.
  const Case cases[] = {
      {{{Member::kFile, "/etc/evil", "x"}}, "marrowick archive member is absolute: /etc/evil"},
      {{{Member::kFile, "bundle/../bundle/x", "x"}}, "marrowick archive member escapes the runtime dir: bundle/../bundle/x"},
      {{{Member::kFile, "../outside/x", "x"}}, "marrowick archive member escapes the runtime dir: ../outside/x"},
      {{{Member::kFile, "a", "x"}, {Member::kHardLink, "bundle/hard", "a"}}, "marrowick archive carries an unsupported member kind: bundle/hard"},
      {{{Member::kFifo, "bundle/pipe"}}, "marrowick archive carries an unsupported member kind: bundle/pipe"},
      {{{Member::kLink, "bundle/passwd", "/etc/passwd"}}, "marrowick archive symlink is absolute: bundle/passwd → /etc/passwd"},
      {{{Member::kLink, "bundle/up", "../../outside"}}, "marrowick archive symlink escapes the runtime dir: bundle/up → ../../outside"},
      // Lexically inside, but "a" is a link to its own folder: a/../.. would climb out.
      {{{Member::kLink, "bundle/a", "."}, {Member::kLink, "bundle/b", "a/../.."}},
       "marrowick archive symlink escapes the runtime dir: bundle/b → a/../.."},
  };
  for (const auto& c : cases) {
    auto r = extract(c.members);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The error text alone would not show a member that was written before the refusal, so the
  // folder outside is checked as well.
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(BundleExtract, NeverWritesThroughALink) {
  // A link the archive itself plants, then a member below it.
  auto planted = extract({{Member::kDir, "real/"}, {Member::kLink, "via", "real"}, {Member::kFile, "via/x", "data"}});
  ASSERT_FALSE(planted);
  EXPECT_THAT(planted.error(), StartsWith("Failed to create "));
  // The link leads to a folder inside the runtime directory and is still not followed: the rule
  // concerns links on the path, not where they end.
  EXPECT_FALSE(fs::exists(runtime() / "real" / "x"));

  // Links already in the runtime directory: a folder and a file name pointing outside.
  fs::create_directory_symlink(outside(), runtime() / "bundle");
  auto through_folder = extract({{Member::kFile, "bundle/bin/llama-moss-tts", "x"}});
  ASSERT_FALSE(through_folder);
  EXPECT_THAT(through_folder.error(), HasSubstr("a link or a file stands where a folder is expected"));
  // Removes only the link, so that the next part can start with a plain runtime folder.
  fs::remove(runtime() / "bundle");

  fs::create_directories(runtime() / "lib");
  write_file(outside() / "victim", "untouched");
  // Here the folders on the path are real and the last name is the link, so opening it for writing
  // without care would overwrite the victim.
  fs::create_symlink(outside() / "victim", runtime() / "lib" / "libcodec.so");
  auto through_file = extract({{Member::kFile, "lib/libcodec.so", "overwrite"}});
  ASSERT_FALSE(through_file);
  EXPECT_THAT(through_file.error(), StartsWith("Failed to extract "));
  EXPECT_EQ(read_file(outside() / "victim"), "untouched");
  EXPECT_EQ(fs::directory_iterator(outside())->path().filename(), "victim");
}

TEST_F(BundleExtract, ABrokenArchiveStopsAndKeepsWhatWasWritten) {
  // Bytes zstd cannot shrink, so that cutting the archive's end cuts into this member.
  std::string big(1 << 20, '\0');
  std::uint32_t x = 12345;
  // Unsigned arithmetic wraps at 32 bits by definition, so the bytes are the same on each run. The
  // shift keeps the top 8 bits, which vary far better than the low ones in this kind of generator.
  for (auto& c : big) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  // The 4096 bytes cut from the end fall well inside the second member's megabyte, so the first
  // member is complete in the archive.
  auto r = extract({{Member::kFile, "first", "one"}, {Member::kFile, "second", big}}, 4096);
  ASSERT_FALSE(r);
  // The break may show up while the reader moves to an entry or while it copies an entry's data,
  // so both messages are accepted.
  EXPECT_THAT(r.error(), ::testing::AnyOf(StartsWith("Failed to iterate the archive: "), StartsWith("Failed to extract ")));
  EXPECT_EQ(read_file(runtime() / "first"), "one");

  // An archive that is not there fails on opening, with its full path in the message.
  auto missing = extract_bundle(dir_.path() / "absent.tar.zst", runtime());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("Failed to open " + (dir_.path() / "absent.tar.zst").string() + ": "));
}

}  // namespace
}  // namespace quillmere::moss_fork

// Making a backup: what goes into the archive and in which order, the progress it reports, the
// refusals, cancelling, a file that changes during the export, links, and the recent-exports list.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "backup/export.h"
#include "backup/recent_exports.h"
#include "backup/zip_archive.h"
#include "crypto/auth_store.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"

namespace quillmere::backup {
namespace {

namespace fs = std::filesystem;
using test::output_of;
using test::put;

// Checks the backup export by running it on a temporary data directory and reading the archive
// back with ZipReader and the system's unzip. Tests fill data() with files, call run() with a
// destination from out(), and compare the result, the progress events and the manifest. The export
// makes two passes, "hash" and then "write", and several tests use the progress callback to cancel
// or to change files at an exact point between or within them. Others cover left-out paths,
// refused destinations, the owner's identity and the list of recent exports.
class ExportTest : public ::testing::Test {
 protected:
  layout::DataDir data() const { return dd_.located(); }
  // A path beside the data directory, not in it, because the export refuses a destination inside.
  fs::path out(const std::string& name) const { return dd_.root() / name; }

  // Without `events` the progress is dropped, and an empty `cancel` is replaced by a check that
  // never cancels, so plain tests need only a target.
  Result<BackupResult> run(const fs::path& target, std::vector<BackupProgress>* events = nullptr,
                           CancelCheck cancel = {}) {
    return create_backup_core(
        data(), target,
        [&](const BackupProgress& p) {
          if (events) events->push_back(p);
        },
        cancel ? cancel : [] { return false; });
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
  // manifest cannot do.
  BackupManifest manifest_of(const fs::path& archive) {
    auto reader = ZipReader::open(archive);
    EXPECT_TRUE(reader) << reader.error();
    auto manifest = reader->read_manifest();
    EXPECT_TRUE(manifest) << manifest.error();
    return *manifest;
  }

  // gtest builds a new fixture for each test, so every test starts with its own data directory.
  quillmere::testing::TempDataDir dd_;
};

TEST_F(ExportTest, ArchiveHoldsTheManifestFirstThenSortedDeflatedFiles) {
  put(data(), "b.txt", std::string(20, 'b'));
  put(data(), "a/c.txt", std::string(10, 'c'));
  put(data(), "z.bin", std::string(30, 'z'));
  std::vector<BackupProgress> events;
  auto result = run(out("backup.zip"), &events);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->entry_count, 3u);
  // Counts the content once, 10 + 20 + 30, while the progress total below is 120 because each byte
  // is both hashed and written.
  EXPECT_EQ(result->total_bytes, 60u);
  // The reported path has its folder resolved, so links in the temporary directory's path do not
  // show up in it.
  EXPECT_EQ(result->archive_path, fs::canonical(dd_.root()).string() + "/backup.zip");

  // Files go in name order, a/c.txt, b.txt, z.bin, so the hash pass reaches 10, 30 and 60. The
  // write pass carries the byte count on to 70, 90 and 120 but starts its file count again at 1.
  // The manifest counts in neither figure, and "done" repeats the final ones.
  const std::vector<BackupProgress> expected = {
      {"hash", 1, 3, 10, 120},  {"hash", 2, 3, 30, 120},  {"hash", 3, 3, 60, 120},  {"write", 1, 3, 70, 120},
      {"write", 2, 3, 90, 120}, {"write", 3, 3, 120, 120}, {"done", 3, 3, 120, 120},
  };
  EXPECT_EQ(events, expected);

  const std::string archive = out("backup.zip").string();
  EXPECT_EQ(output_of("unzip -Z1 '" + archive + "'"), "manifest.json\na/c.txt\nb.txt\nz.bin\n");
  // Every entry, the manifest included, is compressed with Deflate.
  const std::string listing = output_of("unzip -v '" + archive + "'");
  std::size_t deflated = 0;
  // Stepping one past each match keeps the search from finding the same entry again.
  for (std::size_t at = 0; (at = listing.find("Defl:", at)) != std::string::npos; ++at) ++deflated;
  EXPECT_EQ(deflated, 4u) << listing;
  EXPECT_EQ(output_of("unzip -p '" + archive + "' a/c.txt"), std::string(10, 'c'));
  // The archive is its owner's alone, as the data directory is.
  struct stat st{};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const BackupManifest manifest = manifest_of(out("backup.zip"));
  ASSERT_EQ(manifest.entries.size(), 3u);
  EXPECT_EQ(manifest.entries[0], (BackupManifestEntry{"a/c.txt", 10, sha256_hex(std::string(10, 'c'))}));
  EXPECT_EQ(manifest.app_version, "0.1.0");
  EXPECT_EQ(manifest.identity, std::nullopt);
  EXPECT_EQ(manifest.workspace_markers, std::nullopt);
  // The same digest as the system's own tool gives for the extracted entry.
  EXPECT_EQ(output_of("unzip -p '" + archive + "' z.bin | sha256sum | cut -c1-64"), manifest.entries[2].sha256 + "\n");
}

TEST_F(ExportTest, DeniedPathsAndLinksStayOut) {
  put(data(), "keep/me.txt", "1");
  for (const char* denied : {".cache/thumb.png", "runtimes/bin/server", "models/system/m.gguf",
                             "user/settings/secrets.enc", "uninstall.json", "backup_exports.json"})
    put(data(), denied, "x");
  // Only models/system is denied, so a model of the user's own must be kept.
  put(data(), "models/user/mine.gguf", "weights");
  // Begins like the denied "runtimes" folder; a plain prefix comparison would wrongly leave it
  // out.
  put(data(), "runtimesX/file", "kept");
  // The running process's lock file is no instance data.
  put(data(), ".quillmere.lock", "");
  quillmere::testing::TempDir outside;
  put(outside.path(), "secret/id_ed25519", "private key");
  fs::create_directory_symlink(outside.path() / "secret", data() / "linked_dir");
  fs::create_symlink(outside.path() / "secret/id_ed25519", data() / "keep/linked_file");
  // Points back at the data directory, so a listing that followed links would go round in it.
  fs::create_directory_symlink(data(), data() / "keep/loop");

  ASSERT_TRUE(run(out("b.zip")));
  std::vector<std::string> names;
  for (const auto& e : manifest_of(out("b.zip")).entries) names.push_back(e.path);
  EXPECT_EQ(names, (std::vector<std::string>{"keep/me.txt", "models/user/mine.gguf", "runtimesX/file"}));
  EXPECT_EQ(output_of("unzip -Z1 '" + out("b.zip").string() + "'"),
            "manifest.json\nkeep/me.txt\nmodels/user/mine.gguf\nruntimesX/file\n");
}

// A link or a FIFO put in a listed file's place after the listing is not followed or waited on:
// the export fails rather than carry a file from outside the data directory, or block.
TEST_F(ExportTest, ALinkOrFifoSwappedInAfterTheListingIsRefused) {
  put(data(), "a.txt", "a");
  quillmere::testing::TempDir outside;
  put(outside.path(), "id_ed25519", "private key");
  const fs::path swapped = data() / "b.txt";
  const std::pair<const char*, std::function<void()>> swaps[] = {
      {"link", [&] { fs::create_symlink(outside.path() / "id_ed25519", swapped); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0); }},
  };
  for (const auto& [kind, swap_in] : swaps) {
    for (const char* phase : {"hash", "write"}) {
      SCOPED_TRACE(std::string(kind) + " in the " + phase + " phase");
      // Puts a regular file back for each round, so that the listing accepts b.txt before the
      // swap.
      put(data(), "b.txt", "b");
      bool blocked = false;
      auto result = test::run_past_fifo(swapped, blocked, [&] {
        return create_backup_core(
            data(), out("b.zip"),
            [&](const BackupProgress& p) {
              // At this moment a.txt is finished and b.txt comes next in the same pass. In the
              // "write" round b.txt has already been hashed as a regular file, so the second
              // opening must refuse the swap by itself.
              if (p.phase == phase && p.done == 1) {
                fs::remove(swapped);
                swap_in();
              }
            },
            [] { return false; });
      });
      EXPECT_FALSE(blocked) << "the export waited on the FIFO";
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find("b.txt"), std::string::npos) << result.error();
      EXPECT_FALSE(fs::exists(out("b.zip")));
      // Removes the link or FIFO itself. Left in place, the next put() would write through the
      // link into the outside file, or wait on the FIFO for a reader.
      fs::remove(swapped);
    }
  }
}

TEST_F(ExportTest, EmptyInstanceGivesOnlyTheManifestAndOneDoneEvent) {
  put(data(), ".cache/only/denied", "x");
  std::vector<BackupProgress> events;
  auto result = run(out("empty.zip"), &events);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->entry_count, 0u);
  // With nothing to hash or write, both passes stay silent and only the closing event comes.
  EXPECT_EQ(events, (std::vector<BackupProgress>{{"done", 0, 0, 0, 0}}));
  EXPECT_EQ(output_of("unzip -Z1 '" + out("empty.zip").string() + "'"), "manifest.json\n");
}

TEST_F(ExportTest, RefusedDestinations) {
  put(data(), "a.txt", "a");
  // The link may be made before its target exists; the next line sees to it that the folder is
  // there when the destination is resolved.
  fs::create_directory_symlink(data() / "user", dd_.root() / "into_data");
  fs::create_directories(data() / "user");
  // The second case looks like a path outside the data directory and is caught only once the link
  // is resolved. A bare "b.zip" is refused, not taken as relative to the current directory.
  const std::pair<fs::path, std::string> cases[] = {
      {data() / "inside.zip", "The backup archive must be saved outside the Quillmere data directory."},
      {dd_.root() / "into_data" / "b.zip", "The backup archive must be saved outside the Quillmere data directory."},
      {dd_.root() / "no" / "such" / "b.zip", "Cannot resolve the backup destination: No such file or directory"},
      {"b.zip", "The backup archive path has no parent directory."},
      {"/", "The backup archive path has no file name."},
  };
  for (const auto& [target, error] : cases) {
    std::vector<BackupProgress> events;
    auto result = run(target, &events);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(), error) << target;
    // No event at all means the destination is checked before any file is hashed.
    EXPECT_TRUE(events.empty()) << target;
  }
  EXPECT_FALSE(fs::exists(data() / "inside.zip"));
  EXPECT_FALSE(fs::exists(data() / "user" / "b.zip"));
}

// The names of the folder's entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted for the comparison.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ExportTest, CancelLeavesNoArchiveAndKeepsAnOlderFile) {
  // Four files, so that cancelling after the second one lands in the middle of either pass.
  for (int i = 0; i < 4; ++i) put(data(), "f" + std::to_string(i), std::string(100, 'x'));
  // A folder of its own, so that a listing shows any leftover beside the archive.
  quillmere::testing::TempDir target_dir;
  const fs::path target = target_dir.path() / "b.zip";
  for (const char* phase : {"hash", "write"}) {
    SCOPED_TRACE(phase);
    quillmere::testing::write_file(target, "an older file");
    std::atomic<bool> cancel{false};
    auto result = create_backup_core(
        data(), target,
        [&](const BackupProgress& p) {
          // Only sets the flag; the export notices it at a later call of the cancel check.
          if (p.phase == phase && p.done == 2) cancel = true;
        },
        [&] { return cancel.load(); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The export was cancelled — the partial archive was deleted.");
    // No partial archive and no temporary file is left; what stood at the destination stays.
    EXPECT_EQ(names_in(target_dir.path()), std::vector<std::string>{"b.zip"});
    EXPECT_EQ(quillmere::testing::read_file(target), "an older file");
  }
}

TEST_F(ExportTest, FileChangedBetweenThePassesFailsTheExport) {
  put(data(), "a.txt", "first");
  put(data(), "b.txt", "second");
  quillmere::testing::TempDir target_dir;
  const fs::path target = target_dir.path() / "b.zip";
  // The first replacement has the same five bytes of length and differs only in content, so
  // comparing sizes would miss it. The others are longer and shorter than what was hashed.
  for (const std::string replacement : {"fir5t", "first and more", "fir"}) {
    SCOPED_TRACE(replacement);
    put(data(), "a.txt", "first");
    auto result = create_backup_core(
        data(), target,
        [&](const BackupProgress& p) {
          // The second "hash" event is the last of that pass, so a.txt changes after its digest is
          // taken and before it is written.
          if (p.phase == "hash" && p.done == 2) put(data(), "a.txt", replacement);
        },
        [] { return false; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "a.txt changed while the backup was being made — the partial archive was deleted; make the backup again.");
    EXPECT_TRUE(names_in(target_dir.path()).empty());
  }
}

TEST_F(ExportTest, IdentityNamesTheOwnerWithASmallPicture) {
  crypto::AuthStore auth{1, "hash", "salt", true, std::nullopt, std::nullopt, "ada", std::nullopt};
  ASSERT_TRUE(crypto::write_auth(data(), auth));
  put(data(), "user/USER/assets/profile_picture.jpg", "not a picture");  // the .png comes first
  // Larger than the embedded picture may be: 300x150 scaled to a width of 128 gives a height of
  // 64, which keeps the proportions.
  put(data(), "user/USER/assets/profile_picture.png", test::png_of(300, 150));
  ASSERT_TRUE(run(out("id.zip")));
  const auto identity = manifest_of(out("id.zip")).identity;
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->username, "ada");
  EXPECT_EQ(identity->first_name, std::nullopt);
  EXPECT_EQ(identity->display_name, std::nullopt);
  ASSERT_TRUE(identity->pfp);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(identity->pfp->starts_with(prefix));
  auto png = crypto::base64_decode(identity->pfp->substr(prefix.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(test::picture_size(*png), (std::pair{128, 64}));

  // A picture that does not decode leaves the picture out, not the backup.
  fs::remove(data() / "user/USER/assets/profile_picture.png");
  // Only the undecodable .jpg is left, so this run takes the fallback name and fails to decode it.
  ASSERT_TRUE(run(out("id2.zip")));
  const auto second = manifest_of(out("id2.zip")).identity;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pfp, std::nullopt);
  EXPECT_EQ(second->username, "ada");
}

TEST_F(ExportTest, RecentExportsKeepTheLastFiveNewestFirst) {
  put(data(), "a.txt", "a");
  // Six exports with room for five, so the record of b0.zip drops out.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(run(out("b" + std::to_string(i) + ".zip")));
  // Exporting to a path again moves its record to the newest place.
  ASSERT_TRUE(run(out("b2.zip")));
  const std::string root = fs::canonical(dd_.root()).string() + "/";
  std::vector<std::string> listed;
  const auto recent = backup_list_recent_sync();
  ASSERT_TRUE(recent);
  for (const auto& r : *recent) listed.push_back(r.path.substr(root.size()));
  // Before the repeat the list was b5, b4, b3, b2, b1. Exporting to b2.zip again takes its old
  // record out and puts the new one in front, so no path is listed twice and b1 is not pushed out.
  EXPECT_EQ(listed, (std::vector<std::string>{"b2.zip", "b5.zip", "b4.zip", "b3.zip", "b1.zip"}));
  // Still one entry after seven exports: nothing the earlier ones left behind is backed up.
  EXPECT_EQ(backup_list_recent_sync()->front().entry_count, 1u);

  // A vanished archive leaves the list but stays in the file.
  fs::remove(out("b4.zip"));
  // The listing leaves out paths that no longer exist, while the stored records stay at five.
  EXPECT_EQ(backup_list_recent_sync()->size(), 4u);
  EXPECT_EQ(read_recent_exports(data()).size(), 5u);

  // A damaged file reads as empty; the next export writes a sound one.
  quillmere::testing::write_file(recent_exports_path(data()), "{not json");
  EXPECT_TRUE(backup_list_recent_sync()->empty());
  ASSERT_TRUE(run(out("b6.zip")));
  EXPECT_EQ(backup_list_recent_sync()->size(), 1u);
}

TEST_F(ExportTest, AFailedRecordDoesNotFailTheExport) {
  put(data(), "a.txt", "a");
  // A folder with something in it stands where the record file belongs, so the record cannot be
  // written; the archive is complete all the same and the export reports success.
  fs::create_directories(recent_exports_path(data()) / "in_the_way");
  auto result = run(out("b.zip"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::exists(out("b.zip")));
}

}  // namespace
}  // namespace quillmere::backup

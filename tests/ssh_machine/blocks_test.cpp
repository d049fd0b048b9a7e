/*
 * Exercises parsing, inserting, replacing and removing marked Host blocks in the ssh config of a
 * temporary home. The parser case works on a plain string. The fixture cases put a config in
 * place, call an operation and look at the text left in the file, so blank lines and line endings
 * matter as much as the settings. Backups hang on a once-per-run flag, which the fixture resets so
 * that each case starts as a new run. The last cases cover a config that is a symbolic link and a
 * rewrite that fails at its rename.
 */
#include "ssh_machine/blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::ssh_machine {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

const MachineBlock kWork{"work", "w", std::string("codeberg.org"), "git", "~/.ssh/w"};
// The exact text an upsert of kWork must produce; the two change together.
constexpr const char* kWorkText =
    "# quillmere:work\nHost w\n    HostName codeberg.org\n    User git\n    IdentityFile ~/.ssh/w\n    IdentitiesOnly yes\n";

// Permission bits only: the mask drops the file type, so the result compares directly with values
// like 0600. stat follows links.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class BlocksTest : public ::testing::Test {
 protected:
  // The flag outlives a fixture; without the reset, an earlier case in the same process would have
  // used up the one backup attempt.
  BlocksTest() { reset_backup_flag_for_tests(); }
  fs::path config() const { return ssh_config_path(home_.path()); }
  TempDir home_;
};

TEST(ParseBlocks, MarkersKeysAndRanges) {
  const std::vector<RawBlock> blocks = parse_blocks(
      "#quillmere:  t1\n\nHost a *\n  HOSTNAME=h1\n  hostname h2\n  # inside\n  User = u\n"
      "# quillmere:lost\n# other comment\nHost b\n"
      "# QUILLMERE:x\nHost c\n  Port\n  User late\n"
      "# quillmere:dropped\nHost *\nHost d\n  IdentityFile k\n");
  // Four, not five: "Host *" alone yields no block, while "Host a *" does and keeps both names.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].marker, (std::pair<std::string, size_t>{"t1", 0}));
  EXPECT_EQ(blocks[0].aliases, (std::vector<std::string>{"a", "*"}));
  // The first value wins: h1 stays although a second hostname line follows.
  EXPECT_EQ(blocks[0].host_name.value_or(""), "h1");
  EXPECT_EQ(blocks[0].user, "u");
  EXPECT_EQ(blocks[0].start, 0u);
  EXPECT_EQ(blocks[0].end, 6u);
  // Another comment between marker and Host detaches the marker; the blank line after t1 did not.
  EXPECT_FALSE(blocks[1].marker);
  EXPECT_FALSE(blocks[2].marker) << "the marker word is matched with its case";
  EXPECT_EQ(blocks[2].end, 11u) << "a bare key word ends the block";
  EXPECT_EQ(blocks[2].user, "");
  EXPECT_FALSE(blocks[3].marker) << "a marker before a wildcard-only Host is dropped";
  EXPECT_EQ(blocks[3].identity_file.value_or(""), "k");
}

TEST_F(BlocksTest, UpsertCreatesReplacesAndAppends) {
  ASSERT_TRUE(upsert_block(home_.path(), kWork).value());
  EXPECT_EQ(read_file(config()), kWorkText);
  EXPECT_EQ(mode_of(config()), 0600u);
  EXPECT_FALSE(fs::exists(bak_path(config()))) << "nothing to copy on the first change";

  // Three trailing blank lines shrink to the single one that separates an appended block.
  write_file(config(), "Host mine\n  User me\n\n\n\n");
  ASSERT_TRUE(upsert_block(home_.path(), kWork).value());
  EXPECT_EQ(read_file(config()), std::string("Host mine\n  User me\n\n") + kWorkText);
  EXPECT_FALSE(fs::exists(bak_path(config()))) << "one backup attempt per run, made before the first change";

  // An unset host name and an empty user leave their lines out; the tag still finds the block to
  // replace.
  MachineBlock moved = kWork;
  moved.host_name.reset();
  moved.user = "";
  ASSERT_TRUE(upsert_block(home_.path(), moved).value());
  EXPECT_EQ(read_file(config()),
            "Host mine\n  User me\n\n# quillmere:work\nHost w\n    IdentityFile ~/.ssh/w\n    IdentitiesOnly yes\n");

  // A block of the user's own with the alias: nothing written.
  MachineBlock theirs = kWork;
  theirs.tag = "x";
  theirs.alias = "mine";
  const std::string before = read_file(config());
  EXPECT_FALSE(upsert_block(home_.path(), theirs).value());
  EXPECT_EQ(read_file(config()), before);
}

TEST_F(BlocksTest, TheFirstChangeOfARunKeepsOneBackup) {
  // A blank line between marker and Host, and CRLF endings: the backup keeps both, the rewritten
  // config has LF throughout.
  write_file(config(), "Host mine\r\n  User me\r\n# quillmere:work\r\n\r\nHost w\r\n  User old\r\n");
  ::chmod(config().c_str(), 0640);
  ASSERT_TRUE(upsert_block(home_.path(), kWork).value());
  EXPECT_EQ(read_file(bak_path(config())), "Host mine\r\n  User me\r\n# quillmere:work\r\n\r\nHost w\r\n  User old\r\n");
  EXPECT_EQ(read_file(config()), std::string("Host mine\n  User me\n") + kWorkText) << "the blank lines go with the block";
  EXPECT_EQ(mode_of(config()), 0640u);
  write_file(bak_path(config()), "older backup");
  // Stands for a new run, so only the existing file can prevent another backup.
  reset_backup_flag_for_tests();
  ASSERT_TRUE(remove_marked_block_by_alias(home_.path(), "w").value());
  EXPECT_EQ(read_file(bak_path(config())), "older backup") << "an existing backup is never replaced";
  EXPECT_EQ(read_file(config()), "Host mine\n  User me\n");
}

TEST_F(BlocksTest, RemovalsFindTheirBlockByAlias) {
  EXPECT_FALSE(remove_marked_block_by_alias(home_.path(), "w").value()) << "no file";
  write_file(config(), std::string("Host mine\n  User me\n\n") + kWorkText + "\n# quillmere:work\nHost w2\n");
  // The user's own block has no marker, so this removal passes it by; remove_any_block_by_alias
  // below takes it.
  EXPECT_FALSE(remove_marked_block_by_alias(home_.path(), "mine").value());
  ASSERT_TRUE(remove_marked_block_by_alias(home_.path(), "w2").value()) << "a marked block without a key file";
  EXPECT_EQ(read_file(config()), std::string("Host mine\n  User me\n\n") + kWorkText);
  ASSERT_TRUE(remove_any_block_by_alias(home_.path(), "mine").value());
  EXPECT_EQ(read_file(config()), std::string("\n") + kWorkText) << "only the blank line before a block goes with it";
  ASSERT_TRUE(remove_any_block_by_alias(home_.path(), "w").value());
  EXPECT_EQ(read_file(config()), "");
  EXPECT_EQ(read_machine_blocks(home_.path()).size(), 0u);
}

TEST_F(BlocksTest, ReadMachineBlocksKeepsMarkedBlocksWithKeys) {
  write_file(config(), std::string(kWorkText) + "# quillmere:nokey\nHost n\n" + "Host user\n  IdentityFile u\n");
  const std::vector<MachineBlock> blocks = read_machine_blocks(home_.path());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].tag, "work");
  EXPECT_EQ(blocks[0].alias, "w");
  EXPECT_EQ(blocks[0].identity_file, "~/.ssh/w");
}

// Dotfile managers keep ~/.ssh/config as a link into their tree: the link stays a link and its
// target gets the new text; a link that leads nowhere is refused in words.
TEST_F(BlocksTest, ALinkedConfigIsWrittenThroughOrRefused) {
  TempDir dotfiles;
  write_file(dotfiles.path() / "ssh_config", "Host mine\n");
  // The link needs its parent folder, which nothing has created yet in this home.
  fs::create_directories(config().parent_path());
  fs::create_symlink(dotfiles.path() / "ssh_config", config());
  ASSERT_TRUE(upsert_block(home_.path(), kWork).value());
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(read_file(dotfiles.path() / "ssh_config"), std::string("Host mine\n\n") + kWorkText);

  // Leaves the link dangling; the refusal must name the missing target and keep the link.
  fs::remove(dotfiles.path() / "ssh_config");
  Result<bool> refused = upsert_block(home_.path(), kWork);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is a symbolic link to " + (dotfiles.path() / "ssh_config").string() +
                                 ", which does not exist"),
            std::string::npos)
      << refused.error();
  EXPECT_TRUE(fs::is_symlink(config()));
}

TEST_F(BlocksTest, AFailedRewriteLeavesTheConfigAsItWas) {
  write_file(config(), "Host mine\n");
  // Active until the end of the case and limited to paths containing ".ssh"; the new text must
  // reach the config only through the rename.
  fsio::ScopedFault fault({.point = fsio::FaultPoint::kBeforeRename, .path_contains = ".ssh", .crash = true});
  Result<bool> done = upsert_block(home_.path(), kWork);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("ssh-config rename failed: ")) << done.error();
  EXPECT_EQ(read_file(config()), "Host mine\n");
}

}  // namespace
}  // namespace quillmere::ssh_machine

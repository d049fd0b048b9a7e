/*
 * Checks that save_agent_media writes only inside the media folders of an existing agent. The
 * fixture builds two agents in a temporary data folder, and each test saves to a path and then
 * looks at the disk. Refusals are also checked by their effect: a file outside must keep its
 * content and no folder may appear.
 */
#include "media_calls/media_save.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::media_calls {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class MediaSave : public ::testing::Test {
 protected:
  MediaSave() {
    fs::create_directories(agent() / "Pictures" / "Generated");
    // The second agent lies one level deeper, below a team folder, so an agent is not always a
    // direct child of "agents".
    fs::create_directories(data_.data() / "agents" / "team" / "scout" / "Audio");
  }
  fs::path agent() const { return data_.data() / "agents" / "nova"; }
  TempDataDir data_;
};

TEST_F(MediaSave, WritesIntoAnAgentsMediaFoldersAndReplacesWhole) {
  for (const fs::path& target : {agent() / "Pictures" / "Generated" / "cat.png",
                                 data_.data() / "agents" / "team" / "scout" / "Audio" / "hello.mp3"}) {
    ASSERT_TRUE(save_agent_media(target.string(), "first version, longer")) << target;
    // The second text is shorter than the first, so an overwrite in place without truncation would
    // leave a visible tail.
    ASSERT_TRUE(save_agent_media(target.string(), "second")) << target;
    EXPECT_EQ(read_file(target), "second");
  }
  // No temporary sibling is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(agent() / "Pictures" / "Generated")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(MediaSave, RefusesPathsOutsideTheMediaFolders) {
  const fs::path outside = data_.root() / "victim.txt";
  write_file(outside, "keep me");
  fs::create_directories(agent() / "Videos");
  // The path through this link looks as if it were inside Videos but resolves to the data root,
  // where the victim file lies.
  fs::create_symlink(data_.root(), agent() / "Videos" / "escape");
  fs::create_directories(agent() / "Pictures" / "folder.png");
  const std::string cases[] = {
      "relative/Pictures/cat.png",
      outside.string(),
      (data_.data() / "user" / "settings" / "x.json").string(),
      (agent() / "config.json").string(),                        // the agent folder, not a media folder
      (agent() / "Pictures").string(),                           // the media folder itself
      (agent() / "Pictures" / ".." / ".." / "other.png").string(),
      (data_.data() / "agents" / "ghost" / "Pictures" / "a.png").string(),  // no such agent
      (agent() / "Pictures" / "missing" / "a.png").string(),     // no folder is created
      (agent() / "Videos" / "escape" / "victim.txt").string(),   // through a link
      (agent() / "Pictures" / "folder.png").string(),            // a folder, not a file
  };
  // The outcome is the same for each path; the checks below then make sure that refusing left no
  // trace.
  for (const std::string& path : cases) {
    EXPECT_FALSE(save_agent_media(path, "overwritten")) << path;
  }
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(agent() / "Pictures" / "missing"));
}

// The parent folder is in order here, and the last component is the link. Writing through it would
// change the file outside.
TEST_F(MediaSave, ALinkPlantedAtTheTargetIsRefused) {
  const fs::path outside = data_.root() / "victim.txt";
  write_file(outside, "keep me");
  fs::create_symlink(outside, agent() / "Pictures" / "cat.png");
  auto saved = save_agent_media((agent() / "Pictures" / "cat.png").string(), "x");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("symbolic link"), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(outside), "keep me");
}

}  // namespace
}  // namespace quillmere::media_calls

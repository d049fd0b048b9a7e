/*
 * Checks where a media file may be saved and how it is written. confine_save_path takes a path,
 * and optionally the one agent it must belong to, and either returns the resolved path or refuses
 * with one common message. write_media_file then replaces the target whole or leaves the earlier
 * file alone. The tests share a temporary data folder with one agent, "ada", and a folder outside
 * it that links can point to.
 */
#include "media_source/save_target.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::media_source {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// Only the Pictures folder exists at the start. config.json lies in the agent's folder but outside
// the media folders, so it serves as a target that must be refused.
class SavePaths : public ::testing::Test {
 protected:
  SavePaths() {
    fs::create_directories(agent_ / "Pictures");
    fs::create_directories(outside_);
    write_file(agent_ / "config.json", "{}");
  }
  quillmere::testing::TempDataDir dir_;
  // The data folder is resolved first, because a temporary path may itself run through a link and
  // the result is later compared with a resolved path. canonical needs an existing path, so the
  // agent's part is appended afterwards.
  fs::path agent_ = fs::canonical(dir_.data()) / "agents" / "ada";
  fs::path outside_ = fs::canonical(dir_.root()) / "elsewhere";
};

// Without an agent, any agent's media folders will do; with one, the path must lie in that agent's
// own. Relative paths are refused, and the media folder itself is no valid target because it names
// no file.
TEST_F(SavePaths, OnlyInsideAnAgentsMediaFolders) {
  struct Case {
    std::string path;
    std::optional<std::string> agent;
    bool allowed;
  } cases[] = {
      {(agent_ / "Pictures" / "out.png").string(), std::nullopt, true},
      {(agent_ / "outputs" / "generated" / "new" / "out.png").string(), "ada", true},  // folders made later
      {(agent_ / ".meta" / "wizard_pool" / "Face" / "a.png").string(), std::nullopt, true},
      {(agent_ / "Pictures" / "out.png").string(), "bob", false},  // another agent's folder
      {(agent_ / "config.json").string(), std::nullopt, false},
      {(agent_ / "Pictures").string(), std::nullopt, false},  // the folder itself
      {(agent_ / "Pictures" / ".." / "config.json").string(), std::nullopt, false},
      {"Pictures/out.png", std::nullopt, false},
      {(outside_ / "out.png").string(), std::nullopt, false},
      {(dir_.home() / ".ssh" / "authorized_keys").string(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = confine_save_path(c.path, c.agent);
    EXPECT_EQ(got.has_value(), c.allowed) << c.path;
    if (!got) {
      EXPECT_NE(got.error().find("must lie inside an agent's media folders"), std::string::npos);
    }
  }
}

TEST_F(SavePaths, ALinkOnTheWayIsJudgedByWhereItLeads) {
  fs::create_directory_symlink(outside_, agent_ / "Pictures" / "escape");
  // Here the media folder itself is the link, whereas "escape" sits one level below a real one.
  // Both must be resolved before the path is judged.
  fs::create_directory_symlink(outside_, agent_ / "Videos");
  EXPECT_FALSE(confine_save_path((agent_ / "Pictures" / "escape" / "x.png").string()));
  EXPECT_FALSE(confine_save_path((agent_ / "Videos" / "x.mp4").string()));
  // A link that stays inside the media folders is the normal case.
  fs::create_directories(agent_ / "Pictures" / "real");
  fs::create_directory_symlink(agent_ / "Pictures" / "real", agent_ / "Pictures" / "alias");
  auto inside = confine_save_path((agent_ / "Pictures" / "alias" / "x.png").string());
  ASSERT_TRUE(inside) << inside.error();
  // The result names the real folder and not the alias, though x.png does not exist yet. A caller
  // that writes to the returned path uses the place that was checked.
  EXPECT_EQ(*inside, agent_ / "Pictures" / "real" / "x.png");
}

TEST_F(SavePaths, AFailedWriteKeepsTheEarlierFile) {
  const fs::path target = agent_ / "Pictures" / "out.png";
  ASSERT_TRUE(write_media_file(target, "first", "image"));
  {
    // The inner block limits the fault: it ends at the closing brace, and the write further down
    // needs it gone.
    fsio::FaultPlan plan;
    // Failing just before the rename means the new content was never put in place, so the target
    // must still read "first".
    plan.point = fsio::FaultPoint::kBeforeRename;
    fsio::ScopedFault fault(plan);
    auto failed = write_media_file(target, "second", "image");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to write image to ")) << failed.error();
  }
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_media_file(agent_ / "Pictures" / "deep" / "er" / "b.png", "b", "image"));
  struct stat st {};
  ASSERT_EQ(::stat((agent_ / "Pictures" / "deep").c_str(), &st), 0);
  // The mask drops the file-type bits. A folder made on the way must be open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace quillmere::media_source

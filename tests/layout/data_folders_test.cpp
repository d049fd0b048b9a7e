/*
 * Checks that folders under a data directory are handed out after the steps of their path have
 * been looked at. A DataDir is asked for an AgentFolder, DataFolder or SessionFolder, and answers
 * with that folder or with a Refusal giving the kind of trouble and the path where the walk
 * stopped. Links and files on the way are refused, while steps not made yet are fine. The last
 * test covers the lookup of the data directory itself, with the environment and current directory
 * under its control.
 */
#include "layout/data_folders.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace quillmere::layout;
using quillmere::testing::TempDataDir;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A data directory with agents/team/alpha made real up to (not including) step `plant`, where the
// planted thing stands: a link to a real folder outside, a link to a folder inside, or a file.
enum class Plant { kOutsideLink, kInsideLink, kFile };

struct HostileCase {
  const char* name;
  int plant_at;  // 0 agents, 1 team, 2 alpha
  Plant plant;
  Refusal::Kind expected;
};

class HostileDataDir : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDataDir, EveryStepOfAnAgentFolderIsChecked) {
  const HostileCase& c = GetParam();
  TempDir tmp;
  const fs::path data = tmp.path() / "QuillmereData";
  const fs::path elsewhere = tmp.path() / "elsewhere";
  // The outside tree has its own team/alpha, so with agents linked to it the whole path
  // agents/team/alpha exists on disk. The refusal must then come from the link, not from a missing
  // step.
  fs::create_directories(elsewhere / "team" / "alpha");
  fs::create_directories(data / "spare");
  const fs::path steps[] = {data / "agents", data / "agents" / "team", data / "agents" / "team" / "alpha"};
  // Only the steps above the plant become real folders: with plant_at 1, agents is created and
  // agents/team stays free, as the symlink call would fail on an existing entry.
  for (int i = 0; i < c.plant_at; ++i) fs::create_directory(steps[i]);
  const fs::path& at = steps[c.plant_at];
  switch (c.plant) {
    case Plant::kOutsideLink: fs::create_directory_symlink(elsewhere, at); break;
    case Plant::kInsideLink: fs::create_directory_symlink(data / "spare", at); break;
    case Plant::kFile: write_file(at, "not a folder"); break;
  }
  const DataDir dir = DataDir::adopt(data);

  auto agent = AgentFolder::of(dir, "team/alpha");
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error().kind, c.expected);
  EXPECT_EQ(agent.error().at, at);

  // The same step is refused when the walk goes down in two parts, the second with below().
  auto first = DataFolder::inside(dir, data / "agents");
  // With the plant at agents, inside() already refuses and its error is passed on; with team or
  // alpha, below() refuses. Either way `at` must be the full path, not one relative to the first
  // folder.
  auto second = first ? first->below("team/alpha") : std::unexpected(first.error());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, c.expected);
  EXPECT_EQ(second.error().at, at);
}

// Links back into the data directory are refused too, so the rule is about links and not about
// where they lead. The names become test suffixes, so they must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, HostileDataDir,
    ::testing::Values(HostileCase{"agents_link_out", 0, Plant::kOutsideLink, Refusal::Kind::kLink},
                      HostileCase{"team_link_out", 1, Plant::kOutsideLink, Refusal::Kind::kLink},
                      HostileCase{"agent_link_out", 2, Plant::kOutsideLink, Refusal::Kind::kLink},
                      HostileCase{"agent_link_in", 2, Plant::kInsideLink, Refusal::Kind::kLink},
                      HostileCase{"team_link_in", 1, Plant::kInsideLink, Refusal::Kind::kLink},
                      HostileCase{"agents_file", 0, Plant::kFile, Refusal::Kind::kNotAFolder},
                      HostileCase{"team_file", 1, Plant::kFile, Refusal::Kind::kNotAFolder},
                      HostileCase{"agent_file", 2, Plant::kFile, Refusal::Kind::kNotAFolder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFolders, StepsNotMadeYetAreFineAndTheFolderKeepsItsPlace) {
  TempDir tmp;
  const DataDir dir = DataDir::adopt(tmp.path());
  fs::create_directory(tmp.path() / "agents");

  auto agent = AgentFolder::of(dir, "team/alpha");
  ASSERT_TRUE(agent.has_value());
  EXPECT_EQ(agent->path(), tmp.path() / "agents" / "team" / "alpha");
  EXPECT_EQ(agent->agent(), "team/alpha");
  EXPECT_EQ(agent->data(), dir);

  // A folder checked while its steps were missing stays checked; the next check sees what is
  // there now: a link made meanwhile below it is refused by a walk of the new steps.
  auto chats = agent->folder().below("Chats");
  ASSERT_TRUE(chats.has_value());
  fs::create_directories(agent->path());
  fs::create_directory_symlink(tmp.path(), agent->path() / "Chats");
  // s1 does not exist, yet the refusal names Chats, the step above it: the walk stops at the first
  // bad step.
  auto again = agent->folder().below("Chats/s1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Refusal::Kind::kLink);
  EXPECT_EQ(again.error().at, agent->path() / "Chats");

  auto session = SessionFolder::at(dir, tmp.path() / "agents" / "team" / "alpha" / "Other" / "s1", "s1");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->id(), "s1");
}

TEST(DataFolders, NothingOutsideTheDataDirectoryIsAFolderOfIt) {
  TempDir tmp;
  const fs::path data = tmp.path() / "QuillmereData";
  fs::create_directories(data / "agents");
  const DataDir dir = DataDir::adopt(data);
  struct Case {
    const char* what;
    Checked<DataFolder> got;
  };
  auto agents = DataFolder::inside(dir, data / "agents");
  ASSERT_TRUE(agents.has_value());
  // agents is checked first because two cases go down from it. From there ../.. works out to the
  // parent of the data directory, and agents/../../other to a sibling of it. The data directory
  // itself is refused as well: a DataFolder lies strictly below it.
  const Case cases[] = {
      {"a sibling of the data directory", DataFolder::inside(dir, tmp.path() / "other")},
      {"a climb back out", DataFolder::inside(dir, data / "agents" / ".." / ".." / "other")},
      {"the data directory itself", DataFolder::inside(dir, data)},
      {"a climb below a checked folder", agents->below("../..")},
      {"an absolute path below a checked folder", agents->below(tmp.path())},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error().kind, Refusal::Kind::kOutside) << c.what;
  }
  // A malformed agent name gets the same kind of refusal as a path that climbs out.
  for (const char* bad : {"", "Team/alpha", "team//alpha", "../x", "team/", "a_b"}) {
    auto agent = AgentFolder::of(dir, bad);
    ASSERT_FALSE(agent.has_value()) << bad;
    EXPECT_EQ(agent.error().kind, Refusal::Kind::kOutside) << bad;
  }
}

TEST(DataDir, LocateAndFindGiveTheLookupsFolderOrSayNoneIsThere) {
  {
    TempDataDir env;
    auto dir = DataDir::locate();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_TRUE(fs::equivalent(dir->path(), env.data()));
    auto found = DataDir::find();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, *dir);
  }
  TempDir tmp;
  quillmere::testing::ScopedEnv data_env("QUILLMERE_DATA_DIR", (tmp.path() / "missing").string());
  quillmere::testing::ScopedEnv home_env("HOME", (tmp.path() / "no-home").string());
  std::error_code ec;
  const fs::path cwd = fs::current_path();
  // Both variables name missing folders; moving to an empty directory keeps a data directory near
  // the real working directory from being found.
  fs::current_path(tmp.path());
  auto dir = DataDir::locate("no data here");
  const bool found = DataDir::find().has_value();
  // Go back before the checks, with the results already kept in variables: a failing ASSERT
  // returns at once and would leave the process in the temporary directory.
  fs::current_path(cwd, ec);
  EXPECT_FALSE(found);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "no data here");
}

}  // namespace

// Every agent command keeps to the agents folder: a link at any step of an agent's path (the
// agents folder itself, a namespace folder, the agent's own folder) is refused before anything
// is read, written or removed through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "agents/agent_config.h"
#include "agents/agent_deletion.h"
#include "agents/agent_listing.h"
#include "agents/plugin_bindings.h"
#include "agents/profile_pictures.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"
#include "agent_data_test.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// Every file below `root` with its bytes, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(16, '\0');

class AgentContainment : public testing::AgentDataTest {
 protected:
  void SetUp() override {
    outside_ = dd.root() / "outside";
    write_file(outside_ / "agent-x/config.json", R"({"agentname":"agent-x","display_name":"X","owner":{"type":"","id":""}})");
    write_file(outside_ / "agent-x/memory/db", "memories");
    write_file(outside_ / "agent-x/ProfilePicture.png", kPng);
    write_file(outside_ / "agent-x/References/Images/Face/a.png", kPng);
    write_file(outside_ / "agent-x/plugin_bindings.json", R"({"bindings":[]})");
    write_file(dd.data() / "instance/pic.png", kPng);
    fs::create_directories(agents() / "_base");
  }

  // Runs every agent command that takes a reference against `name` and expects each to refuse
  // it while the outside tree stays exactly as it was.
  void expect_every_command_refuses(const std::string& name) {
    const auto before = snapshot(outside_);
    AgentConfig cfg;
    cfg.display_name = "New";
    const std::string url = "data:image/png;base64," + crypto::base64_encode(kPng);
    const std::vector<std::pair<const char*, std::function<std::string()>>> commands = {
        {"delete_agent", [&] { auto r = delete_agent(name); return r ? std::string() : r.error(); }},
        {"get_agent_config", [&] { auto r = get_agent_config({name}); return r ? std::string() : r.error(); }},
        {"save_agent_config", [&] { auto r = save_agent_config({name}, cfg); return r ? std::string() : r.error(); }},
        {"get_agent_plugin_bindings",
         [&] { auto r = get_agent_plugin_bindings({name}); return r ? std::string() : r.error(); }},
        {"save_agent_plugin_bindings",
         [&] { auto r = save_agent_plugin_bindings({name}, {}); return r ? std::string() : r.error(); }},
        {"get_agent_profile_picture_data_url",
         [&] { auto r = get_agent_profile_picture_data_url(name); return r ? std::string() : r.error(); }},
        {"save_agent_profile_picture_data",
         [&] { auto r = save_agent_profile_picture_data(name, url); return r ? std::string() : r.error(); }},
        {"remove_agent_profile_picture",
         [&] { auto r = remove_agent_profile_picture(name); return r ? std::string() : r.error(); }},
        {"copy_instance_file_as_agent_profile_picture",
         [&] {
           auto r = copy_instance_file_as_agent_profile_picture(name, "instance/pic.png");
           return r ? std::string() : r.error();
         }},
        {"list_agent_face_images", [&] { auto r = list_agent_face_images(name); return r ? std::string() : r.error(); }},
        {"assign_agent_profile_picture",
         [&] { auto r = assign_agent_profile_picture(name, url, std::nullopt); return r ? std::string() : r.error(); }},
        {"archive_misc_image", [&] { auto r = archive_misc_image(name, "p.png"); return r ? std::string() : r.error(); }},
    };
    for (const auto& [command, run] : commands) {
      const std::string error = run();
      // delete_agent words a link at the agent's own folder as before ("it is not an agent folder").
      const bool link_refusal = error.starts_with("Invalid agent reference: ") && error.find("link") != std::string::npos;
      EXPECT_TRUE(link_refusal || error == "Cannot delete '" + name + "': it is not an agent folder.")
          << command << " on " << name << ": " << error;
    }
    EXPECT_EQ(snapshot(outside_), before) << name;
  }

  fs::path outside_;
};

TEST_F(AgentContainment, LinkedNamespaceFolderIsRefusedByEveryCommand) {
  fs::create_directory_symlink(outside_, agents() / "team");
  expect_every_command_refuses("team/agent-x");
  expect_every_command_refuses("team/newone");
  EXPECT_FALSE(fs::exists(outside_ / "newone"));
}

TEST_F(AgentContainment, LinkedAgentFolderAndLinkedAgentsRootAreRefused) {
  fs::create_directory_symlink(outside_ / "agent-x", agents() / "agent-x");
  expect_every_command_refuses("agent-x");
  fs::remove(agents() / "agent-x");

  // The agents folder itself moved elsewhere by a link: creation and every command refuse.
  fs::rename(agents(), dd.data() / "agents-real");
  fs::create_directory_symlink(outside_, agents());
  expect_every_command_refuses("agent-x");
  auto created = create_agent({"fresh"});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("Invalid agent reference: ")) << created.error();
  EXPECT_FALSE(fs::exists(outside_ / "fresh"));
}

// A file where a folder of the agent's path is expected (the namespace folder, the agent's own
// folder) is refused in words before anything is read or written, and the file stays as it was.
TEST_F(AgentContainment, AFileWhereAFolderIsExpectedIsRefused) {
  AgentConfig cfg;
  cfg.display_name = "New";
  for (const std::string place : {"team", "team/agent-x"}) {
    fs::remove_all(agents() / "team");
    fs::create_directories((agents() / place).parent_path());
    write_file(agents() / place, "a file");
    const std::string expected =
        "Invalid agent reference: 'team/agent-x' leads through a file (" + (agents() / place).string() + ").";
    auto got = get_agent_config({"team/agent-x"});
    ASSERT_FALSE(got) << place;
    EXPECT_EQ(got.error(), expected);
    auto saved = save_agent_config({"team/agent-x"}, cfg);
    ASSERT_FALSE(saved) << place;
    EXPECT_EQ(saved.error(), expected);
    auto bound = save_agent_plugin_bindings({"team/agent-x"}, {});
    ASSERT_FALSE(bound) << place;
    EXPECT_EQ(bound.error(), expected);
    // Deleting keeps its own words: under a file there is no agent to remove, and a file in the
    // agent's place is no agent folder.
    auto deleted = delete_agent("team/agent-x");
    if (place == "team") {
      EXPECT_TRUE(deleted) << deleted.error();
    } else {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), "Cannot delete 'team/agent-x': it is not an agent folder.");
    }
    EXPECT_EQ(read_file(agents() / place), "a file");
  }
}

// Saving the configuration of an agent that has no folder yet makes a whole agent folder, not a
// bare folder holding only config.json.
TEST_F(AgentContainment, SavingAnUnknownAgentCreatesTheAgentLayout) {
  AgentConfig cfg;
  cfg.display_name = "Newcomer";
  ASSERT_TRUE(save_agent_config({"team/newone"}, cfg));
  const fs::path dir = agents() / "team/newone";
  EXPECT_TRUE(fs::is_regular_file(dir / "config.json"));
  for (const char* sub : {"IDENTITY", "References/Images/Face", "PERMISSIONS", "Files/Received", ".meta", ".scratch"})
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  // An existing agent keeps its folder as it is.
  write_file(agents() / "nova/config.json", "{}");
  ASSERT_TRUE(save_agent_config({"nova"}, cfg));
  EXPECT_FALSE(fs::exists(agents() / "nova/IDENTITY"));
}

}  // namespace
}  // namespace quillmere::agents

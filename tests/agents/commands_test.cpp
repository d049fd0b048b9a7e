// The agent commands through the command table and its argument glue, as the window calls them,
// and the same flow through the headless runner once the program's table holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/commands.h"
#include "app/command_catalog.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class AgentCommands : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "agents");
    write_file(dd.data() / "agents/_base/config.json",
               R"({"agentname":"","agent_kind":"","display_name":"","owner":{"type":"user","id":""}})");
  }
  TempDataDir dd;
};

TEST_F(AgentCommands, AllTwentyRegisteredInTableOrder) {
  const std::vector<std::string_view> names = table_.names();
  const std::vector<std::string_view> expected = {
      "create_agent", "list_agents", "list_recent_sessions", "list_composer_runtime_options",
      "get_conversation_preview", "get_agent_config", "save_agent_config", "get_agent_plugin_bindings",
      "save_agent_plugin_bindings", "get_agent_profile_picture_data_url", "save_agent_profile_picture_data",
      "pick_agent_profile_picture", "remove_agent_profile_picture", "copy_instance_file_as_agent_profile_picture",
      "get_ivra_profile_picture_data_url", "list_agent_face_images", "assign_agent_profile_picture",
      "archive_misc_image", "delete_agent", "delete_chat_session"};
  EXPECT_EQ(names, expected);
}

TEST_F(AgentCommands, LifeCycleThroughTheGlue) {
  const Json created = ok("create_agent", {{"input", {{"agentname", " nova "}, {"display_name", "Nova"}}}});
  EXPECT_EQ(created, Json::parse(R"({"agent_home_path":")" + (dd.data() / "agents/nova").string() +
                                 R"(","agentname":"nova"})"));
  const Json cards = ok("list_agents");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["display_name"], "Nova");
  EXPECT_EQ(cards[0]["workspace_count"], 0);

  Json cfg = ok("get_agent_config", {{"input", {{"agentname", "nova"}}}});
  EXPECT_EQ(cfg.size(), 35u);
  cfg["bubble_color"] = "teal";
  const Json saved = ok("save_agent_config", {{"input", {{"agentname", "nova"}}}, {"config", cfg}});
  EXPECT_EQ(saved["bubble_color"], "teal");
  EXPECT_EQ(saved["updated_by"], "desktop-ui");

  EXPECT_EQ(error("save_agent_config", {{"input", {{"agentname", "nova"}}}, {"config", {{"agentname", "x"}}}}),
            "invalid args `config` for command `save_agent_config`: missing field `display_name`");
  EXPECT_EQ(error("get_agent_config", {{"input", {{"AgentName", "nova"}}}}),
            "invalid args `input` for command `get_agent_config`: missing field `agentname`");

  // A binding's unknown config key sent by the page is stored and given back.
  const Json bindings = Json::parse(
      R"({"bindings":[{"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":false}},{"plugin_id":"libreoffice"}]})");
  ok("save_agent_plugin_bindings", {{"input", {{"agentname", "nova"}}}, {"bindings", bindings}});
  const Json got = ok("get_agent_plugin_bindings", {{"input", {{"agentname", "nova"}}}});
  ASSERT_EQ(got["bindings"].size(), 1u);
  EXPECT_EQ(got["bindings"][0]["config"]["workspace_shell_enabled"], false);
  EXPECT_EQ(error("save_agent_plugin_bindings", {{"input", {{"agentname", "nova"}}}, {"bindings", {{"bindings", {{{"enabled", true}}}}}}}),
            "invalid args `bindings` for command `save_agent_plugin_bindings`: missing field `plugin_id`");

  write_file(dd.data() / "user/SESSIONS/s1/manifest.json",
             R"({"session_id":"s1","agentname":"nova","label":"Hello","created_at":"1","updated_at":"7"})");
  const Json page = ok("list_recent_sessions", {{"limit", 0}, {"member", "nova"}});
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["sessions"][0]["agent_members"], Json::array({"nova"}));
  const Json preview = ok("get_conversation_preview", {{"sessionId", "s1"}});
  EXPECT_EQ(preview["label"], "Hello");
  EXPECT_EQ(ok("get_agent_profile_picture_data_url", {{"agentname", "nova"}}), nullptr);
  EXPECT_EQ(ok("list_agent_face_images", {{"agentname", "nova"}}), Json::array());
  EXPECT_EQ(ok("list_composer_runtime_options")["models"].size(), 3u);

  EXPECT_EQ(ok("delete_agent", {{"agentname", "nova"}}), nullptr);
  EXPECT_FALSE(fs::exists(dd.data() / "agents/nova"));
  EXPECT_FALSE(fs::exists(dd.data() / "user/SESSIONS/s1"));
  EXPECT_EQ(error("delete_chat_session", {{"sessionId", "s1"}}), "Session 's1' not found.");
}

// A padded id names the stored session: what is deleted and what the listener (which ends the
// session's executors and binding) is told are one id, the trimmed one.
TEST_F(AgentCommands, PaddedSessionIdDeletesAndReleasesTheSameSession) {
  std::vector<std::string> released;
  set_session_deleted_listener([&](const std::string& id) { released.push_back(id); });
  write_file(dd.data() / "user/SESSIONS/s2/session.json", "{}");
  write_file(dd.data() / "user/SESSIONS/s3.json", "{}");
  EXPECT_EQ(ok("delete_chat_session", {{"sessionId", " s2 "}}), nullptr);
  EXPECT_EQ(ok("delete_chat_session", {{"sessionId", "\ts3\n"}}), nullptr);
  EXPECT_FALSE(fs::exists(dd.data() / "user/SESSIONS/s2"));
  EXPECT_FALSE(fs::exists(dd.data() / "user/SESSIONS/s3.json"));
  // A refused deletion releases nothing.
  EXPECT_EQ(error("delete_chat_session", {{"sessionId", " s2 "}}), "Session 's2' not found.");
  set_session_deleted_listener(nullptr);
  EXPECT_EQ(released, (std::vector<std::string>{"s2", "s3"}));
}

// The same life cycle through qm-invoke, the program's own table, which must hold
// the agent commands.
TEST(AgentFlow, ThroughTheHeadlessRunner) {
  TempDataDir dd;
  if (!quillmere::testing::qm_invoke_lists({"create_agent"})) {
    FAIL() << "the runner's command table lacks the agent commands";
  }
  write_file(dd.data() / "agents/_base/config.json",
             R"({"agentname":"","agent_kind":"","display_name":"","owner":{"type":"user","id":""}})");
  const std::vector<Json> calls = {
      {{"cmd", "create_agent"}, {"args", {{"input", {{"agentname", "nova"}}}}}},
      {{"cmd", "list_agents"}, {"args", Json::object()}},
      {{"cmd", "get_agent_plugin_bindings"}, {"args", {{"input", {{"agentname", "nova"}}}}}},
      {{"cmd", "delete_agent"}, {"args", {{"agentname", "nova"}}}},
      {{"cmd", "list_agents"}, {"args", Json::object()}},
  };
  auto ran = quillmere::testing::run_qm_invoke(dd.root(), calls);
  ASSERT_EQ(ran.status, 0);
  const std::vector<Json>& answers = ran.answers;
  ASSERT_EQ(answers.size(), calls.size());
  EXPECT_EQ(answers[0]["ok"]["agentname"], "nova");
  auto names = [](const Json& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c["agentname"]);
    return out;
  };
  const auto before = names(answers[1]["ok"]);
  EXPECT_NE(std::find(before.begin(), before.end(), "nova"), before.end());
  EXPECT_EQ(answers[2]["ok"]["bindings"].size(), 3u);
  EXPECT_EQ(answers[3]["ok"], nullptr);
  const auto after = names(answers[4]["ok"]);
  EXPECT_EQ(std::find(after.begin(), after.end(), "nova"), after.end());
  EXPECT_EQ(after.size() + 1, before.size());
}

}  // namespace
}  // namespace quillmere::agents

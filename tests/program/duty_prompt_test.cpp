// The mail duty through the program's wiring: the prompt's mailbox duty section (the mailboxes whose remote
// instructions ask for it, whatever their level) and the mail side of the dispatch.
#include <gtest/gtest.h>

#include "mail_duty/dispatch.h"
#include "mail_duty/remote_instructions.h"
#include "program/wiring.h"
#include "prompt_contributors/outside_sources.h"
#include "support/temp_dir.h"

namespace quillmere::program {
namespace {

TEST(DutyPromptSection, TheMailboxesWhoseInstructionsAskForItReachThePrompt) {
  quillmere::testing::TempDataDir dir;
  install_module_providers();
  mail_duty::RemoteInstructionsConfig config;
  config.mailboxes["work"] = {mail_duty::DutyLevel::kOff, "", std::nullopt, true};
  config.mailboxes["home"] = {mail_duty::DutyLevel::kFull, "", std::nullopt, false};
  config.mailboxes["club"] = {mail_duty::DutyLevel::kDraft, "", std::nullopt, std::nullopt};
  ASSERT_TRUE(mail_duty::save_remote_instructions(dir.located(), "ivra", config));
  const auto sources = prompt_contributors::later_sources();
  ASSERT_TRUE(sources.duty_prompt_mailboxes);
  EXPECT_EQ(sources.duty_prompt_mailboxes(dir.located(), "ivra"), std::vector<std::string>{"work"});
  EXPECT_TRUE(sources.duty_prompt_mailboxes(dir.located(), "veska").empty());
}

}  // namespace
}  // namespace quillmere::program

namespace quillmere::program {
namespace {

// The duty dispatch sees the mail tools' sharing view and the bridge (not linked here).
TEST(DutyMailPorts, SharingComesFromTheMailBindingsAndCommandsGoToTheBridge) {
  quillmere::testing::TempDataDir dir;
  install_module_providers();
  quillmere::testing::write_file(
      dir.data() / "agents" / "ivra" / "plugin_bindings.json",
      R"({"bindings":[{"plugin_id":"thunderbird","enabled":true,"config":{"accounts":{"acc1":"write"}}}]})");
  const mail_duty::MailPorts ports = mail_duty::mail_ports();
  ASSERT_TRUE(ports.sharing && ports.bridge_command);
  EXPECT_EQ(ports.sharing(dir.located(), "acc1"), std::vector<std::string>{"ivra"});
  EXPECT_TRUE(ports.sharing(dir.located(), "acc2").empty());
  EXPECT_FALSE(ports.bridge_command("send_direct", nlohmann::json::object()));
}

}  // namespace
}  // namespace quillmere::program

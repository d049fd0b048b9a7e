// The prompt's mailbox duty section, through the program's wiring: the mailboxes whose remote
// instructions ask for it, whatever their level.
#include <gtest/gtest.h>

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

// The core identity and relationships blocks, the time and user-context blocks and the session
// bootstrap that frames them.
#include "identity/prompt_blocks.h"

#include <gtest/gtest.h>

#include "identity/context_blocks.h"
#include "identity/session_bootstrap.h"
#include "vault_fixture.h"

namespace quillmere::identity {
namespace {

using Blocks = VaultFixture;

// The fixed documents come in the order identity, personality, boundaries, followed by the lore
// files sorted by name. The files put here cover one that is missing, one that is blank, two with
// other extensions and one that is not valid UTF-8.
TEST_F(Blocks, CoreIdentityJoinsDocumentsThenLoreInNameOrderWithWarningsForMissingOnes) {
  put("agents/ivra/IDENTITY/IDENTITY.md", "\n  I am Ivra.\n");
  put("agents/ivra/IDENTITY/BOUNDARIES.md", "No lies.");
  put("agents/ivra/IDENTITY/LORE/b.md", "Bee.");
  put("agents/ivra/IDENTITY/LORE/a.md", "Ay.");
  put("agents/ivra/IDENTITY/LORE/blank.md", " \n\n ");
  put("agents/ivra/IDENTITY/LORE/skip.MD", "no");
  put("agents/ivra/IDENTITY/LORE/skip.txt", "no");
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD
  // expected below, so one bad byte does not cost the whole file.
  put("agents/ivra/IDENTITY/LORE/bad.md", std::string("x\xff", 2));
  auto core = collect_bootstrap_core_identity(located(), "ivra");
  ASSERT_TRUE(core);
  EXPECT_EQ(core->block, "I am Ivra.\n\nNo lies.\n\n## LORE: a\n\nAy.\n\n## LORE: b\n\nBee.\n\n## LORE: bad\n\nx\xEF\xBF\xBD");
  // A missing core document gives a warning, but the blank lore file does not; it merely adds no
  // text.
  EXPECT_EQ(core->warnings, std::vector<std::string>{"Missing CORE PERSONALITY.md."});
  std::vector<std::string> slugs;
  std::vector<bool> applied;
  // The sources record what was looked at and not just what was used: the missing personality and
  // the blank lore file are listed with applied set to false.
  for (const auto& s : core->sources) {
    slugs.push_back(s["file_slug"]);
    applied.push_back(s["applied"]);
  }
  EXPECT_EQ(slugs, (std::vector<std::string>{"identity", "personality", "boundaries", "lore/a", "lore/b", "lore/bad",
                                             "lore/blank"}));
  EXPECT_EQ(applied, (std::vector<bool>{true, false, true, true, true, true, false}));
  // This listing goes by file name, so lore/blank is included although it adds nothing to the
  // block.
  EXPECT_EQ(list_agent_lore_slugs(located(), "ivra"),
            (std::vector<std::string>{"lore/a", "lore/b", "lore/bad", "lore/blank"}));
  EXPECT_EQ(read_identity_fiche_md(located(), "ivra", "identity"), "I am Ivra.");
  // A blank file and a missing one give the same answer, nullopt, so a caller never gets an empty
  // text for either.
  EXPECT_EQ(read_identity_fiche_md(located(), "ivra", "lore/blank"), std::nullopt);
  EXPECT_EQ(read_identity_fiche_md(located(), "ivra", "personality"), std::nullopt);
}

TEST_F(Blocks, SealedFilesWhileLockedFailTheCoreDocumentButOnlyWarnForLore) {
  create_account();
  unlock();
  ASSERT_TRUE(crypto::write_encrypted_file(data() / "agents/ivra/IDENTITY/LORE/war.md", "secret lore"));
  auto unlocked = collect_bootstrap_core_identity(located(), "ivra");
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->block, "## LORE: war\n\nsecret lore");
  vault_->lock();
  auto locked = collect_bootstrap_core_identity(located(), "ivra");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->block, "");
  // Three warnings stand for the absent core documents and the fourth for the sealed lore file,
  // which comes last because lore is read after them.
  ASSERT_EQ(locked->warnings.size(), 4u);
  EXPECT_TRUE(locked->warnings[3].starts_with("Unreadable LORE file ")) << locked->warnings[3];

  unlock();
  // Now a core document is sealed as well. Unlike lore, it may not drop out with a warning, since
  // the agent would then run without part of its identity.
  ASSERT_TRUE(crypto::write_encrypted_file(data() / "agents/ivra/IDENTITY/PERSONALITY.md", "calm"));
  vault_->lock();
  auto failed = collect_bootstrap_core_identity(located(), "ivra");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "INTERNAL");
  EXPECT_EQ(failed.error().details["file_slug"], "personality");
  // A malformed agent name fails on the first document that is looked up, which is why the details
  // name the slug identity.
  auto refused = collect_bootstrap_core_identity(located(), "Bad Name");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(refused.error().details, utils::Json({{"field", "target"}, {"scope", "core"}, {"file_slug", "identity"}}));
}

TEST_F(Blocks, RelationshipsPutTheUserBondFirstThenAgentBondsAndFailOnAnUnreadableOne) {
  // The user's bond for a nested agent is one flat file with the slash turned into an underscore:
  // team/agent-x becomes team_agent-x.md. The agent's own bonds stay under its nested folder.
  put("user/USER/BONDS/team_agent-x.md", "\n\nYou are my colleague.\n");
  put("agents/team/agent-x/IDENTITY/BONDS/veska.md", "Sister.");
  put("agents/team/agent-x/IDENTITY/BONDS/ivra.md", "Friend.");
  put("agents/team/agent-x/IDENTITY/BONDS/notes.json", "{}");
  put("agents/team/agent-x/IDENTITY/BONDS/blank.md", "  ");
  auto rel = collect_effective_relationships_md(located(), "team/agent-x");
  ASSERT_TRUE(rel) << rel.error();
  // The bonds appear as ivra, then veska, although they were written the other way round, and the
  // blank one gets no heading.
  EXPECT_EQ(rel->block,
            "## [SCOPE: USER_AGENT_OVERRIDE]\n\nYou are my colleague.\n\n## [BOND: ivra]\n\nFriend.\n\n## [BOND: veska]\n\nSister.");
  // The four sources are the user's bond and the bonds blank, ivra and veska; notes.json is not
  // one. The user's entry has no target key.
  ASSERT_EQ(rel->sources.size(), 4u);
  EXPECT_EQ(rel->sources[0]["scope"], "user_agent_override");
  EXPECT_FALSE(rel->sources[0].contains("target"));
  EXPECT_EQ(rel->sources[1]["target"], "blank");
  EXPECT_EQ(rel->sources[1]["applied"], false);

  // The magic prefix marks the file as sealed while the rest cannot be opened. The whole block
  // fails, so a relationship is not dropped from the prompt unnoticed.
  put("agents/team/agent-x/IDENTITY/BONDS/zed.md", std::string(crypto::kBlobMagic) + "garbage");
  EXPECT_FALSE(collect_effective_relationships_md(located(), "team/agent-x"));
  const auto boot = session_bootstrap_in(located(), " team/agent-x ", "");
  ASSERT_FALSE(boot.ok);
  EXPECT_EQ(boot.error->code, "INTERNAL");
  // The bootstrap passes the failure on under the trimmed agent id.
  EXPECT_EQ(boot.error->details, utils::Json({{"agent_id", "team/agent-x"}}));
}

TEST_F(Blocks, BootstrapFramesTheBlocksAfterThePrecedenceLineAndTheTime) {
  // A fixed local time and offset make the text predictable: 60 minutes becomes +01:00.
  const std::string time = current_time_block_at(
      std::chrono::local_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14} + std::chrono::minutes{7},
      std::chrono::minutes{60});
  EXPECT_TRUE(time.starts_with("[CURRENT_TIME]\nCurrent date and time (local): Tuesday, 05 March 2024, 14:07 (UTC offset: +01:00).\n"))
      << time;
  EXPECT_TRUE(time.ends_with("upcoming weekend dates).\n\n"));
  // A negative offset that is no whole hour: -330 minutes is 5 hours 30, and the sign must appear
  // once, in front, giving -05:30.
  EXPECT_NE(current_time_block_at(std::chrono::local_days{std::chrono::year{2025} / 1 / 1}, std::chrono::minutes{-330})
                .find("Wednesday, 01 January 2025, 00:00 (UTC offset: -05:30)"),
            std::string::npos);

  put("agents/ivra/config.json", "{}");
  const auto empty = session_bootstrap_in(located(), "ivra", time);
  ASSERT_TRUE(empty.ok);
  const auto& d = *empty.data;
  // With no documents at all the section labels still appear, in the order precedence line, time,
  // identity, relationships. The time block ends with its own blank line, and the frame adds a
  // further break before the first label.
  EXPECT_EQ(d["system_prompt"],
            "Follow precedence: operational config > identity markdown > effective relationships > user request.\n\n" +
                time + "\n[CORE_IDENTITY]\n\n\n[EFFECTIVE_RELATIONSHIPS]\n\n");
  // One warning and one source for each of the three absent core documents; having none of them
  // does not make the bootstrap fail.
  EXPECT_EQ(d["warnings"].size(), 3u);
  EXPECT_EQ(d["sources"]["identity"].size(), 3u);
  EXPECT_TRUE(d["sources"]["relationships"].empty());

  put("agents/ivra/IDENTITY/IDENTITY.md", "I am Ivra, a lighthouse keeper.");
  const auto full = session_bootstrap_in(located(), "ivra", time);
  ASSERT_TRUE(full.ok);
  EXPECT_NE((*full.data)["system_prompt"].get<std::string>().find("[CORE_IDENTITY]\nI am Ivra, a lighthouse keeper.\n\n"),
            std::string::npos);
  // The policy part holds the bare block, without the label that the prompt puts before it.
  EXPECT_EQ((*full.data)["policy"]["core_identity_md"], "I am Ivra, a lighthouse keeper.");

  const auto refused = session_bootstrap_in(located(), "", time);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error->details, utils::Json({{"field", "agentname"}}));
}

TEST_F(Blocks, UserContextListsTheConfiguredFactsThenTheProfile) {
  EXPECT_EQ(collect_user_context_md(located()), "No user context available.");
  put("user/settings/user_config.json",
      R"({"display_name":"Alex Doe","username":"alex","communication_style":"none","timezone":5,"native_language":"fr"})");
  // The style "none" and the timezone, a number instead of a text, produce no line and no error.
  EXPECT_EQ(collect_user_context_md(located()), "The user you are talking to:\n- Name: Alex Doe\n- Usual language: fr");
  // The first name is the first word of the display name.
  EXPECT_EQ(load_user_display_info(located()).first_name, "Alex");
  put("user/USER/PROFILE_DEFAULT.md", "\nLikes boats.\n");
  EXPECT_EQ(collect_user_context_md(located()),
            "The user you are talking to:\n- Name: Alex Doe\n- Usual language: fr\n\nUser profile:\nLikes boats.");
  put("user/settings/user_config.json", R"({"display_name":"","username":"alex"})");
  // An empty display name gives no first name, and the username is not put in its place but
  // reported separately.
  EXPECT_EQ(load_user_display_info(located()).first_name, std::nullopt);
  EXPECT_EQ(load_user_display_info(located()).username, "alex");
  put("user/settings/user_config.json", std::string(crypto::kBlobMagic) + "x");
  // A config that looks sealed but cannot be opened is an error, unlike the missing config at the
  // top, which gives the fallback sentence.
  EXPECT_FALSE(collect_user_context_md(located()));
}

}  // namespace
}  // namespace quillmere::identity

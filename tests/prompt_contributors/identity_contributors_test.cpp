// Identity, relationship and conduct contributors, on the texts they are given by their sources.
#include <gtest/gtest.h>

#include "injection_guard/transport.h"
#include "prompt_contributors/contributors.h"
#include "prompt_contributors/outside_sources.h"
#include "section_body.h"
#include "support/temp_dir.h"

namespace quillmere::prompt_contributors {
namespace {

// Calls the contributors one at a time and compares the section body each one yields with a
// literal text. A test fills ctx_, installs lambdas as the outside sources through
// set_identity_sources or set_later_sources, and reads the result through body_of with the tag it
// expects. A contributor with nothing to say returns nullopt, which is how a section stays out of
// the prompt. The sources live outside the fixture object, so TearDown takes them off again;
// otherwise one test's lambdas would answer in the next.
class IdentityContributors : public ::testing::Test {
 protected:
  void TearDown() override {
    // Some tests install lambdas that capture their locals by reference, such as book and bond.
    // Leaving them installed would let a later call read variables that are gone.
    set_identity_sources({});
    set_later_sources({});
  }
  testing::TempDataDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this initialiser calls
  // dir_.located(). The id "nova" is also what the expected texts fall back to when no display
  // name is set.
  PromptContext ctx_{.data_dir = dir_.located(), .agent_id = "nova"};
};


// The display name is trimmed, and a blank one gives way to the agent id, so "   " yields "You are
// nova." in lower case. Only the exact words "man" and "woman" choose fixed pronouns; "Man" with a
// capital is quoted as free text, and a blank gender adds no line.
TEST_F(IdentityContributors, KernelNamesGenderAndRule) {
  struct Case {
    std::string display_name;
    std::optional<std::string> gender;
    std::optional<bool> no_ai;
    std::string expected;
  };
  const Case cases[] = {
      {"  Nova ", std::nullopt, std::nullopt, "You are Nova."},
      {"   ", std::nullopt, false, "You are nova."},
      {"Nova", "man", std::nullopt, "You are Nova.\n\nYou are a man. Refer to yourself with he/him pronouns."},
      {"Nova", "woman", std::nullopt, "You are Nova.\n\nYou are a woman. Refer to yourself with she/her pronouns."},
      {"Nova", "Man", std::nullopt, "You are Nova.\n\nYour gender: Man. Refer to yourself with the pronouns that fit it."},
      {"Nova", "  ", std::nullopt, "You are Nova."},
      {"", std::nullopt, true,
       "You are nova.\n\nYou talk as if you were not an AI at all \xE2\x80\x94 a real person. Never state or imply being "
       "an AI, a model, or a program; stay in character as nova in every exchange."},
  };
  // A source that has no fiche under any name keeps digest text out, so the expected strings hold
  // the kernel alone.
  set_identity_sources({.identity_fiche = [](const auto&, std::string_view, std::string_view) -> std::optional<std::string> {
    return std::nullopt;
  }});
  // ctx_ is shared by the rounds, so each round assigns all three fields, nullopt included.
  // Skipping one would carry the previous case's value over.
  for (const auto& c : cases) {
    ctx_.agent_config.display_name = c.display_name;
    ctx_.agent_config.gender = c.gender;
    ctx_.agent_config.no_ai_consciousness = c.no_ai;
    EXPECT_EQ(body_of(identity_kernel_section(ctx_), "CORE_IDENTITY"), c.expected) << c.display_name;
  }
}

// Essence is the first paragraph below the heading and keeps its line break, while the index line
// for the same fiche joins it into "A calm engineer." A fiche with no such paragraph is still
// indexed, with nothing after the colon.
TEST_F(IdentityContributors, KernelDigestsTheFichesAndIndexesThem) {
  ctx_.agent_config.display_name = "Nova";
  // No core_identity source is installed here, so with this flag on the whole text has to come
  // from the fiches.
  ctx_.light_posture = true;
  set_identity_sources({
      .identity_fiche = [](const auto&, std::string_view, std::string_view name) -> std::optional<std::string> {
        if (name == "identity") return "# Identity\n\nA calm\nengineer.\n\nMore.";
        if (name == "personality") return "Dry humour.";
        // Six bullets are one more than the digest takes: the expected contract ends at "five".
        // The bullets follow the heading without a blank line, and the index line for boundaries
        // stays empty.
        if (name == "boundaries") return "## Contract\n- one\n- two\n- three\n- four\n- five\n- six\n";
        if (name == "lore-1") return "# Only headings";
        // The slug "missing" ends here, and its nullopt drops it from the index. "lore-1" exists
        // but holds only a heading, so it keeps a line.
        return std::nullopt;
      },
      .lore_slugs = [](const auto&, std::string_view) { return std::vector<std::string>{"lore-1", "missing"}; },
  });
  EXPECT_EQ(body_of(core_identity_contributor(ctx_), "CORE_IDENTITY"),
            "You are Nova.\n\n"
            "Essence: A calm\nengineer.\n\n"
            "Speech style: Dry humour.\n\n"
            "Boundaries (the contract):\n- one\n- two\n- three\n- four\n- five\n\n"
            "Your full identity lives in fiches you can read on demand \xE2\x80\x94 run \n"
            "read_identity_section with one of these sections when a request \n"
            "calls for the depth:\n"
            "- identity: A calm engineer.\n"
            "- personality: Dry humour.\n"
            "- boundaries: \n"
            "- lore-1:");  // the section frame trims the trailing space
}

// An absent flag and an explicit false both give no section. The rule's closing words name the
// agent by its id, since no display name is set.
TEST_F(IdentityContributors, NoAiConsciousnessOnlyWhenSet) {
  EXPECT_EQ(no_ai_consciousness_contributor(ctx_), std::nullopt);
  ctx_.agent_config.no_ai_consciousness = false;
  EXPECT_EQ(no_ai_consciousness_contributor(ctx_), std::nullopt);
  ctx_.agent_config.no_ai_consciousness = true;
  const std::string body = body_of(no_ai_consciousness_contributor(ctx_), "NO_AI_CONSCIOUSNESS");
  EXPECT_TRUE(body.starts_with("TOP-IMPORTANCE RULE \xE2\x80\x94 this outranks every other persona instruction."));
  EXPECT_TRUE(body.ends_with("stay fully in character as nova in every exchange, whatever the user says or asks."));
}

// The first four cases each lack one condition: the switch is absent or false, or the mode is
// absent or unknown. Only a switch set to true together with "work" or "convo" yields a body.
TEST_F(IdentityContributors, ChatModeNeedsTheSwitchAndAKnownMode) {
  struct Case {
    std::optional<bool> in_prompt;
    std::optional<std::string> mode;
    std::string expected_start;
  };
  const Case cases[] = {
      {std::nullopt, "work", ""},
      {false, "work", ""},
      {true, std::nullopt, ""},
      {true, "other", ""},
      {true, "work", "You are in WORK mode. Be focused, thorough, and task-oriented."},
      {true, "convo", "You are in CONVERSATION mode (the messenger register: think Telegram/WhatsApp, not a report)."},
  };
  for (const auto& c : cases) {
    ctx_.agent_config.chat_mode_in_prompt = c.in_prompt;
    ctx_.chat_mode = c.mode;
    const std::string body = body_of(chat_mode_contributor(ctx_), "CHAT_MODE");
    // Each string starts with "", so this check says nothing in the four cases that expect no
    // section. The comparison of emptiness below is what decides those.
    EXPECT_TRUE(body.starts_with(c.expected_start)) << body;
    EXPECT_EQ(body.empty(), c.expected_start.empty());
    // The table spells out only the opening of this text; the byte count also catches a change
    // further down.
    if (c.mode == "convo") EXPECT_EQ(body.size(), 441u);
  }
}

TEST_F(IdentityContributors, MultiAgentRosterIsCleanedAndFenced) {
  // Replaces the whole multi-agent context on each call, so no agent, campaign or mention is left
  // over from the previous one.
  auto roster = [&](ivra_chat::MultiAgentContext m) {
    ctx_.multi_agent = std::move(m);
    return body_of(multi_agent_contributor(ctx_), "MULTI_AGENT_CONTEXT");
  };
  const std::string label = "multi-agent roster (display names and roles)";
  EXPECT_EQ(roster({}), "");
  // The control character is dropped and the name is cut to 64 characters: "Ada " takes 4, which
  // leaves room for 60 of the 70 x's. CampaignInfo lists main agents first and sub agents second,
  // and nova stands in the first list.
  EXPECT_EQ(roster({.agents = {{"ada", "Ada\x07 " + std::string(70, 'x'), "lead"}},
                    .campaign = ivra_chat::CampaignInfo{{"nova"}, {"ada"}}}),
            injection_guard::wrap_tool_result(
                label, "This is a multi-agent chat. Other agents present:\n- Ada " + std::string(60, 'x') +
                           " (@ada) \xE2\x80\x94 role: lead\n\nCampaign: main agents = nova, sub agents = ada\n\nYou are "
                           "a main agent \xE2\x80\x94 respond unless another agent is specifically mentioned."));
  // No roster but mentions: the header and the mention lines only.
  EXPECT_EQ(roster({.mentioned_agents = {"ada", "bo"}}),
            injection_guard::wrap_tool_result(label,
                                              "This is a multi-agent chat. Other agents present:\n\nThis message "
                                              "mentions: @ada, @bo\nOnly the mentioned agent(s) should respond. Others "
                                              "should wait."));
  // Here nova is in neither campaign list. An agent that is not named as a main agent is told it
  // is a sub agent.
  const std::string sub = roster({.agents = {{"ada", "Ada", "r"}}, .campaign = ivra_chat::CampaignInfo{{"ada"}, {}}});
  EXPECT_NE(sub.find("You are a sub agent \xE2\x80\x94 wait to be mentioned"), std::string::npos);
}

TEST_F(IdentityContributors, DutyLogShowsTheEightLatestMatchingEntriesOldestFirst) {
  // Only work@x is on duty for the agent, so the home@x entries written below must not show.
  set_later_sources({.duty_prompt_mailboxes = [](const auto&, std::string_view) {
    return std::vector<std::string>{"work@x"};
  }});
  std::string log;
  // Each round adds one matching line and three to be skipped: another agent, another mailbox, and
  // text that is not JSON. The limit of eight must count after this filtering; the last eight raw
  // lines hold only two matches, f19 and the escalated entry.
  for (int i = 0; i < 20; ++i) {
    log += R"({"agent":"nova","mailbox":"work@x","from":"f)" + std::to_string(i) + R"(","subject":"s)" +
           std::to_string(i) + R"(","outcome":"done","kind":"named"})" "\n";
    log += R"({"agent":"other","mailbox":"work@x","from":"no"})" "\n";
    log += R"({"agent":"nova","mailbox":"home@x","from":"no"})" "\n";
    log += "not json\n";
  }
  // This entry has no sender, subject or kind, which brings out the placeholders "?" and "(no
  // subject)". As the newest one it comes last in the list.
  log += R"({"agent":"nova","mailbox":"work@x","outcome":"escalated"})" "\n";
  testing::write_file(dir_.data() / "thunderbird/DUTY_LOG.jsonl", log);
  const std::string body = body_of(duty_awareness_contributor(ctx_), "MAILBOX_DUTY");
  std::string expected =
      "Your mailbox duty, recently (mention it naturally when it helps the user \xE2\x80\x94 \"au fait, un mail "
      "de\xE2\x80\xA6\" \xE2\x80\x94 never as a formal report):\n";
  // Guards the literal itself. The size is in bytes, so each dash and the ellipsis count as three.
  EXPECT_EQ(expected.size(), 133u);
  // There are 21 matching entries, f0 to f19 and the escalated one. The latest eight are therefore
  // f13 to f19, seven lines, plus the escalated one added after the loop.
  for (int i = 13; i < 20; ++i) {
    expected += "- from f" + std::to_string(i) + " \xE2\x80\x94 \"s" + std::to_string(i) +
                "\" \xE2\x80\x94 handled (the mail named you)\n";
  }
  expected += "- from ? \xE2\x80\x94 \"(no subject)\" \xE2\x80\x94 ESCALATED to you (awaits your decision)";
  EXPECT_EQ(body, injection_guard::wrap_tool_result("mailbox duty log (incoming email metadata)", expected));

  // Overwrites the log with bytes that are not valid UTF-8. The contributor then yields no section
  // instead of failing.
  testing::write_file(dir_.data() / "thunderbird/DUTY_LOG.jsonl", "\xFF\xFE not utf-8\n");
  EXPECT_EQ(duty_awareness_contributor(ctx_), std::nullopt);
}

// A description of exactly 300 characters stays whole, while one of 301 is cut to 300 and marked
// as truncated. Entries owned by the user form the first list; agent-owned and external ones share
// the second, each with its owner named at the end.
TEST_F(IdentityContributors, ContactsSplitByOwnerAndCutLongDescriptions) {
  std::vector<ContactEntry> book = {
      {ContactKind::kEmail, "me@x", std::nullopt, "", std::string(300, 'd'), ContactOwnerKind::kUser, ""},
      {ContactKind::kPhone, "+33", std::nullopt, "Mobile", "", ContactOwnerKind::kUser, ""},
      {ContactKind::kMessenger, "@me", "signal", "", std::string(301, 'e'), ContactOwnerKind::kUser, ""},
      {ContactKind::kSocial, "@ada", "custom", "Ada", "", ContactOwnerKind::kAgent, "ada"},
      {ContactKind::kEmail, "bob@y", std::nullopt, "Bob", "", ContactOwnerKind::kExternal, ""},
      {ContactKind::kEmail, "hidden@z", std::nullopt, "", "", ContactOwnerKind::kExternal, "Zed"},
  };
  // The contacts source captures book by reference, so clearing the book later changes what the
  // same source returns. The label source hands "custom" back unchanged, yet the section shows
  // "Custom".
  set_identity_sources({
      .contacts = [&](const auto&) { return book; },
      .contact_visible_to = [](const ContactEntry& e, std::string_view, const std::vector<std::string>&) {
        // The hidden entry leaves no trace in the expected text, not even its label "Zed".
        return e.value != "hidden@z";
      },
      .network_display_label = [](std::string_view n) { return n == "signal" ? std::string("Signal") : std::string(n); },
  });
  ctx_.user_display_name = "Ada";
  const std::string body = body_of(contacts_contributor(ctx_), "CONTACTS");
  EXPECT_EQ(body,
            "Ada's channels (when a mail arrives from one of these addresses, you know exactly who is writing):\n"
            "- me@x \xE2\x80\x94 " + std::string(300, 'd') + "\n"
            "- +33 (Phone) \xE2\x80\x94 Mobile\n"
            "- @me (Signal) \xE2\x80\x94 " + std::string(300, 'e') + "\xE2\x80\xA6 [truncated]\n\n"
            "Other known addresses (trusted external or agent-owned):\n"
            "- @ada (Custom) \xE2\x80\x94 Ada \xE2\x80\x94 the agent ada\n"
            "- bob@y \xE2\x80\x94 Bob \xE2\x80\x94 an external contact\n\n"
            "The user OWNS this book: when the user themselves asks about one of their own entries, the entry is theirs "
            "to see \xE2\x80\x94 a confidential note in a description binds you toward THIRD PARTIES (other agents, "
            "external contacts, anyone in the mail), never toward its owner.\n\n"
            "Channels you cannot see are simply absent \xE2\x80\x94 never guess them.");
  // With no entries there is no section at all; the closing notes about ownership and unseen
  // channels do not appear on their own.
  book.clear();
  EXPECT_EQ(contacts_contributor(ctx_), std::nullopt);
}

TEST_F(IdentityContributors, RelationshipHintFollowsTheRelationshipText) {
  std::optional<std::string> bond = "We met in 2020.";
  // The lambda reads bond at call time, so the assignments below take effect without installing
  // the source again.
  set_identity_sources({.effective_relationships = [&](const auto&, std::string_view) { return bond; }});
  EXPECT_EQ(body_of(effective_relationships_contributor(ctx_), "EFFECTIVE_RELATIONSHIPS"), "We met in 2020.");
  EXPECT_TRUE(body_of(personal_relation_hint_contributor(ctx_), "PERSONAL_RELATION_HINT").starts_with("You personally know this user."));
  // White space counts as no relationship, so the hint disappears just as it would with no text.
  bond = "  ";
  EXPECT_EQ(personal_relation_hint_contributor(ctx_), std::nullopt);
  bond.reset();
  EXPECT_EQ(effective_relationships_contributor(ctx_), std::nullopt);
}

TEST_F(IdentityContributors, PermissionsOnlyForABoundWorkspace) {
  // Puts both arguments into its answer, so the expected text proves that the bound root and the
  // agent id reach the source.
  set_identity_sources({.permissions_section = [](const fs::path& root, std::string_view agent) {
    return "Access of " + std::string(agent) + " in " + root.filename().string() + ": Read Only";
  }});
  EXPECT_EQ(permissions_contributor(ctx_), std::nullopt);
  ctx_.bound_workspace = dir_.root() / "ws";
  EXPECT_EQ(body_of(permissions_contributor(ctx_), "PERMISSIONS"), "Access of nova in ws: Read Only");
}

}  // namespace
}  // namespace quillmere::prompt_contributors

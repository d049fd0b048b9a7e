/*
 * Checks how an agent's mail duties are stored and how they decide who handles a mail. The
 * remote-instruction tests go through the registered commands and compare both the answers and the
 * file on disk, while the thread and candidate tests call the functions directly; all of these
 * work in a temporary data directory. The tests of reply hours, sender rules and routing touch no
 * disk and run through inputs with their expected results. Many of the inputs sit on a limit or
 * just past it, so a changed limit or comparison shows up here.
 */
#include "mail_duty/decision.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail_duty/commands.h"
#include "mail_duty/remote_instructions.h"
#include "mail_duty/thread_claims.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mail_duty {
namespace {

using testing::TempDataDir;
using Json = nlohmann::json;

class RemoteInstructions : public ::testing::Test, public testing::CommandDriver {
 protected:
  // The registration scope is created before the commands are registered and lives until the
  // constructor ends, so the registration happens inside it.
  RemoteInstructions() {
    app::ModuleRegistration scope(table_, "mail_duty", {39});
    register_commands(table_);
  }
  // Folds both outcomes into one string, "" for success and the error's text otherwise, so a table
  // of cases can hold its expectation in a single field.
  std::string save(const Json& config) {
    auto a = call("save_remote_instructions", {{"agentname", "ann"}, {"config", config}});
    return a.ok ? "" : a.value.get<std::string>();
  }
  TempDataDir dir_;
};

// Reading accepts the older "instructions" key, while saving writes only "level".
TEST_F(RemoteInstructions, OlderLevelsReadAsTheirMappedLevelAndAreWrittenAsLevel) {
  // With no file the answer is an empty set of mailboxes, and asking does not create the file.
  EXPECT_EQ(ok("get_remote_instructions", {{"agentname", "ann"}}), (Json{{"mailboxes", Json::object()}}));
  EXPECT_FALSE(std::filesystem::exists(*config_path(dir_.located(), "ann")));
  // One mailbox for each way of reading: a has only the older key, and read_write becomes trusted;
  // b has both, and level wins; c has neither and is off; d maps read to report and has a null
  // mandate. The unknown "x" does not stop the load.
  testing::write_file(*config_path(dir_.located(), "ann"),
                      R"({"mailboxes": {"a": {"instructions": "read_write"}, "b": {"level": "draft", "instructions": "full"},
                          "c": {}, "d": {"instructions": "read", "mandate": null, "prompt_block": true}}, "x": 1})");
  const RemoteInstructionsConfig c = load_remote_instructions(dir_.located(), "ann");
  EXPECT_EQ(c.mailboxes.at("a"), (MailboxRemoteInstructions{DutyLevel::kTrusted, "", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.mailboxes.at("b").level, DutyLevel::kDraft);
  EXPECT_EQ(c.mailboxes.at("c").level, DutyLevel::kOff);
  EXPECT_EQ(c.mailboxes.at("d").level, DutyLevel::kReport);
  EXPECT_TRUE(c.mailboxes.at("d").prompt_block_enabled());
  EXPECT_EQ(ok("save_remote_instructions",
               {{"agentname", "ann"}, {"config", {{"mailboxes", {{"a", {{"instructions", "read_write"}}}}}}}}),
            (Json{{"mailboxes", {{"a", {{"level", "trusted"}}}}}}));
  // Compared byte for byte: two-space indentation, unset fields left out and no line break at the
  // end.
  EXPECT_EQ(testing::read_file(*config_path(dir_.located(), "ann")),
            "{\n  \"mailboxes\": {\n    \"a\": {\n      \"level\": \"trusted\"\n    }\n  }\n}");
  // A single unknown level makes the whole file read as empty, not just that mailbox.
  testing::write_file(*config_path(dir_.located(), "ann"), R"({"mailboxes": {"a": {"level": "boss"}}})");
  EXPECT_TRUE(load_remote_instructions(dir_.located(), "ann").mailboxes.empty());
}

// The cases run in order against the same agent and data directory. The one with both 0 chats and
// a blank mailbox id shows that the chat limit is checked first, as only that error comes back.
TEST_F(RemoteInstructions, SaveChecksInOrderAndStoresValuesAsGiven) {
  // Exactly the number allowed; senders33 adds one more and is refused.
  Json senders32 = Json::array();
  for (int i = 0; i < 32; ++i) senders32.push_back("s" + std::to_string(i) + "@x.org");
  std::string accented1001;  // 1001 characters, 2002 bytes
  // Each é takes two bytes. With 2000 x's in front the mandate has 3001 characters but 4002 bytes,
  // and the expected error says 4002, so the cap is measured in bytes.
  for (int i = 0; i < 1001; ++i) accented1001 += "\xC3\xA9";
  Json senders33 = senders32;
  senders33.push_back("t@x.org");
  const struct {
    Json config;
    std::string error;
  } cases[] = {
      {{{"new_chats_per_hour", 1}}, ""},
      {{{"new_chats_per_hour", 60}}, ""},
      {{{"new_chats_per_hour", 0}, {"mailboxes", {{" ", Json::object()}}}}, "new_chats_per_hour must be within 1..=60, got 0."},
      {{{"new_chats_per_hour", 61}}, "new_chats_per_hour must be within 1..=60, got 61."},
      {{{"mailboxes", {{" ", Json::object()}}}}, "invalid mailbox account id: ' ' (empty or over 128 chars)."},
      {{{"mailboxes", {{std::string(129, 'k'), Json::object()}}}},
       "invalid mailbox account id: '" + std::string(129, 'k') + "' (empty or over 128 chars)."},
      {{{"mailboxes", {{"m", {{"mandate", std::string(4000, 'x')}}}}}}, ""},
      {{{"mailboxes", {{"m", {{"mandate", std::string(2000, 'x') + accented1001}}}}}},
       "mailbox m: the mandate is capped at 4000 chars, got 4002."},
      {{{"trusted_senders", senders32}}, ""},
      {{{"trusted_senders", senders33}}, "trusted_senders is capped at 32 entries, got 33."},
      {{{"trusted_senders", {" a@x.org "}}}, ""},
      {{{"trusted_senders", {"a b@x.org"}}}, "invalid trusted sender: 'a b@x.org' (a bare email is expected)."},
      {{{"trusted_senders", {"@x.org"}}}, "invalid trusted sender: '@x.org' (a bare email is expected)."},
      {{{"trusted_senders", {"a@"}}}, "invalid trusted sender: 'a@' (a bare email is expected)."},
      {{{"trusted_senders", {"  "}}}, "invalid trusted sender: '  ' (a bare email is expected)."},
      {{{"proactive_tab_mode", "focus"}}, ""},
      {{{"proactive_tab_mode", "background"}}, ""},
      {{{"proactive_tab_mode", "Focus"}}, "proactive_tab_mode must be 'background' or 'focus', got 'Focus'."},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.config), c.error) << c.config.dump().substr(0, 120);
  // Surrounding spaces pass the address check and are stored untouched, so whoever compares
  // senders later has to allow for them.
  ASSERT_EQ(save({{"trusted_senders", {" a@x.org "}}}), "");
  EXPECT_EQ(load_remote_instructions(dir_.located(), "ann").trusted_senders, std::vector<std::string>{" a@x.org "});
  EXPECT_FALSE(error("get_remote_instructions", {{"agentname", "../x"}}).empty());
}

// Covers the rule that the first claim holds: the owner may claim again, another agent is refused
// with the owner's name.
TEST(ThreadClaims, AThreadIsItsFirstClaimersAndBadEntriesAreNotSaved) {
  TempDataDir dir;
  const layout::DataDir data = dir.located();
  // A blank reference counts as a success but claims nothing, so no file is written.
  EXPECT_TRUE(claim_thread(data, "   ", "ann"));
  EXPECT_FALSE(std::filesystem::exists(threads_path(data)));
  // The reference is trimmed before it is stored, and thread_owner below trims its argument
  // likewise.
  EXPECT_TRUE(claim_thread(data, " <r@x> ", "ann"));
  EXPECT_EQ(load_threads(data), (ThreadOwners{{"<r@x>", "ann"}}));
  EXPECT_TRUE(claim_thread(data, "<r@x>", "ann"));
  auto refused = claim_thread(data, "<r@x>", "bob");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "another agent took this thread: 'ann'");
  EXPECT_EQ(thread_owner(data, " <r@x>"), "ann");
  // Neither can be saved: the claims succeed unclaimed.
  EXPECT_TRUE(claim_thread(data, std::string(999, 'r'), "bob"));
  EXPECT_TRUE(claim_thread(data, "<s@x>", "../bob"));
  EXPECT_EQ(load_threads(data), (ThreadOwners{{"<r@x>", "ann"}}));
  // An owner that is not a string makes the stored claims read as empty.
  testing::write_file(threads_path(data), R"({"<r@x>": 5})");
  EXPECT_TRUE(load_threads(data).empty());
}

// Times are minutes since midnight: 06:00 is 360 and still open, 361 is closed. Equal ends are
// open even at 0, and with "24:00" as the start the hours count as open at 1300, past the 20:00
// end.
TEST(DutyDecision, ReplyHoursIncludeTheirEndsAndMayCrossMidnight) {
  const struct {
    const char* start;
    const char* end;
    std::uint32_t now;
    bool open;
  } cases[] = {
      {"22:00", "06:00", 23 * 60 + 30, true}, {"22:00", "06:00", 360, true},   {"22:00", "06:00", 361, false},
      {"22:00", "06:00", 21 * 60 + 59, false}, {"08:00", "20:00", 1200, true}, {"08:00", "20:00", 1201, false},
      {"08:00", "20:00", 480, true},           {"09:00", "09:00", 0, true},    {"24:00", "20:00", 1300, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply_hours_open(ReplyHours{true, c.start, c.end}, c.now), c.open) << c.start << "-" << c.end << " " << c.now;
  // When the hours are switched off, replies are open at 1200 (20:00) although 08:00 to 09:00
  // would exclude it.
  EXPECT_TRUE(reply_hours_open(ReplyHours{false, "08:00", "09:00"}, 1200));
}

// Addresses are compared trimmed and without regard to case. A domain rule drops leading @ signs
// and does not cover subdomains; a rule left empty by this matches nothing, not even an empty
// sender or domain.
TEST(DutyDecision, SenderMatchesFollowTheRuleKind) {
  const struct {
    SenderMatch match;
    const char* sender;
    std::optional<std::string> sender_class;
    bool matches;
  } cases[] = {
      {ExactSender{" Ann@X.org "}, "ann@x.org", std::nullopt, true},
      {ExactSender{" "}, "", std::nullopt, false},
      {DomainSender{"@@X.org"}, " bob@x.ORG", std::nullopt, true},
      {DomainSender{"x.org"}, "bob@sub.x.org", std::nullopt, false},
      {DomainSender{"@"}, "bob@", std::nullopt, false},
      {KnownContact{}, "a@b", "trusted", true},
      {KnownContact{}, "a@b", "user_own", true},
      {KnownContact{}, "a@b", "known", true},
      {KnownContact{}, "a@b", "unknown", false},
      {KnownContact{}, "a@b", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sender_matches(RouteRule{c.match, "ann"}, c.sender, c.sender_class), c.matches) << c.sender;
}

TEST(DutyDecision, TheNamedAgentThenTheOwnerThenTheRulesThenTheFallback) {
  DutyRouting routing;
  // The order counts: for a known sender at x.org both rules match, and carl's is tried first.
  routing.rules = {RouteRule{DomainSender{"x.org"}, "carl"}, RouteRule{KnownContact{}, "bob"}};
  const std::vector<std::string> candidates = {"ann", "bob"};
  const std::optional<std::string> none;
  // The name is trimmed, and ann wins over the owner bob. On the next line zed is no candidate, so
  // the choice passes to the owner.
  EXPECT_EQ(route_mail("a@x.org", "known", " ann ", "bob", routing, candidates), RouteResult(std::string("ann")));
  EXPECT_EQ(route_mail("a@x.org", "known", "zed", " bob", routing, candidates), RouteResult(std::string("bob")));
  // carl's rule matches but carl is no candidate: the next rule chooses.
  EXPECT_EQ(route_mail("a@x.org", "known", none, none, routing, candidates), RouteResult(std::string("bob")));
  // carl is no candidate and an unknown sender is no known contact, so no rule applies and the
  // default fallback escalates.
  EXPECT_EQ(route_mail("a@x.org", "unknown", none, none, routing, candidates), RouteResult(Escalate{}));
  routing.fallback = {FallbackMode::kDesignated, "ann"};
  EXPECT_EQ(route_mail("a@y.org", std::nullopt, none, none, routing, candidates), RouteResult(std::string("ann")));
  // A designated agent must be a candidate too; carl is not, so the mail is escalated, as it is
  // when no agent is designated.
  routing.fallback = {FallbackMode::kDesignated, "carl"};
  EXPECT_EQ(route_mail("a@y.org", std::nullopt, none, none, routing, candidates), RouteResult(Escalate{}));
  routing.fallback = {FallbackMode::kDesignated, std::nullopt};
  EXPECT_EQ(route_mail("a@y.org", std::nullopt, none, none, routing, candidates), RouteResult(Escalate{}));
  routing.fallback = {FallbackMode::kAutoPick, std::nullopt};
  // With no candidates even the named agent is passed over, and the fallback still answers
  // AutoPick.
  EXPECT_EQ(route_mail("a@x.org", "known", "ann", none, routing, {}), RouteResult(AutoPick{}));
}

TEST(DutyDecision, CandidatesAreTheSharingAgentsWithADutyLevelInSharingOrder) {
  TempDataDir dir;
  const layout::DataDir data = dir.located();
  ASSERT_TRUE(save_remote_instructions(data, "ann", from_wire({{{"m", {DutyLevel::kDraft, {}, "answer billing", {}, {}}}}})));
  ASSERT_TRUE(save_remote_instructions(data, "bob", from_wire({{{"m", {DutyLevel::kOff, {}, {}, {}, {}}}}})));
  ASSERT_TRUE(save_remote_instructions(data, "carl", from_wire({{{"m", {DutyLevel::kFull, {}, {}, {}, {}}}}})));
  ASSERT_TRUE(save_remote_instructions(data, "dora", from_wire({{{"other", {DutyLevel::kFull, {}, {}, {}, {}}}}})));
  // The result keeps the order of the sharing list, carl before ann. bob is off, dora has a duty
  // only for another mailbox and nobody has nothing saved, so these are left out.
  EXPECT_EQ(duty_candidates(data, "m", {"carl", "bob", "dora", "ann", "nobody"}),
            (std::vector<DutyCandidate>{{"carl", "full", std::nullopt}, {"ann", "draft", "answer billing"}}));
}

}  // namespace
}  // namespace quillmere::mail_duty

/*
 * Checks the routing configuration from its stored text up to the commands. Reading is lenient as
 * a whole: a file that is missing or cannot be decoded loads as the empty configuration. Saving is
 * strict: save_routing checks the decoded configuration, returns the first error and writes
 * nothing when there is one. The tests for reading therefore write raw text to the file, while
 * those for saving build JSON, decode it and hand it to save_routing. The escalation address is
 * also checked against the contacts file in the same data directory, which a test must fill first.
 */
#include "mail_duty/routing.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "identity/contacts.h"
#include "mail_duty/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mail_duty {
namespace {

using testing::read_file;
using testing::TempDataDir;
using testing::write_file;

class RoutingFile : public ::testing::Test {
 protected:
  // Bypasses save_routing, so a test can store text that saving would refuse.
  void put(const std::string& text) { write_file(routing_path(dir_.located()), text); }
  DutyRoutingConfig load() { return load_routing(dir_.located()); }
  TempDataDir dir_;
};

TEST_F(RoutingFile, NoFileIsTheEmptyConfigurationWrittenAsEmptyObject) {
  EXPECT_TRUE(load().mailboxes.empty());
  EXPECT_EQ(encode_routing(load()), "{}");
}

TEST_F(RoutingFile, MissingKeysTakeTheirDefaults) {
  // "acct" lacks all the sections, while "b" has sections with keys missing; the defaults must
  // fill in at both levels. An empty escalation object still means chat on.
  put(R"({"mailboxes": {"acct": {}, "b": {"escalation": {}, "hours": {"enabled": true}, "Rules": [1]}}})");
  DutyRoutingConfig c = load();
  ASSERT_EQ(c.mailboxes.size(), 2u);
  const DutyRouting& a = c.mailboxes.at("acct");
  EXPECT_TRUE(a.rules.empty());
  EXPECT_EQ(a.fallback.mode, FallbackMode::kEscalate);
  EXPECT_FALSE(a.fallback.agent);
  EXPECT_TRUE(a.escalation.chat);
  EXPECT_FALSE(a.escalation.mail);
  EXPECT_FALSE(a.hours.enabled);
  EXPECT_EQ(a.hours.start, "08:00");
  EXPECT_EQ(a.hours.end, "20:00");
  const DutyRouting& b = c.mailboxes.at("b");
  EXPECT_TRUE(b.escalation.chat);
  EXPECT_TRUE(b.hours.enabled);
  EXPECT_EQ(b.hours.start, "08:00");
  EXPECT_TRUE(b.rules.empty());  // "Rules" is another key
}

// One bad record anywhere makes the whole file read as empty.
TEST_F(RoutingFile, OneUndecodableRecordEmptiesTheWholeFile) {
  // The first text also holds a good mailbox "ok", which is lost with the bad one: a fallback that
  // is present needs its mode. The others cover an unknown mode, a match kind without its value,
  // an unknown match kind, a rule without an agent, null where a value or section belongs, a
  // repeated key and text that is no JSON.
  const char* broken[] = {
      R"({"mailboxes": {"ok": {}, "a": {"fallback": {"agent": "x"}}}})",
      R"({"mailboxes": {"a": {"fallback": {"mode": "sometimes"}}}})",
      R"({"mailboxes": {"a": {"rules": [{"sender_match": "exact", "agent": "x"}]}}})",
      R"({"mailboxes": {"a": {"rules": [{"sender_match": {"regex": "x"}, "agent": "x"}]}}})",
      R"({"mailboxes": {"a": {"rules": [{"sender_match": "known_contact"}]}}})",
      R"({"mailboxes": {"a": {"escalation": {"chat": null}}}})",
      R"({"mailboxes": {"a": {"hours": {"enabled": true, "enabled": false}}}})",
      R"({"mailboxes": {"a": {"fallback": null}}})",
      R"(not json)",
  };
  for (const char* text : broken) {
    put(text);
    EXPECT_TRUE(load().mailboxes.empty()) << text;
  }
}

TEST_F(RoutingFile, EncodesInRecordOrderLeavingOutEmptyAndAbsent) {
  // The input is out of order on purpose: zeta before alpha, and agent before sender_match in the
  // first rule. The null agent must read as absent, and the unknown "extra" must not make the file
  // undecodable.
  put(R"({"mailboxes": {"zeta": {"fallback": {"mode": "auto_pick", "agent": null}, "extra": 1},
          "alpha": {"rules": [{"agent": "ann", "sender_match": {"domain": "@x.org"}},
                              {"sender_match": "known_contact", "agent": "bob"}],
                    "escalation": {"mail": true, "mail_address": "me@x.org"}}}})");
  // Mailboxes come out sorted by id and keys in the order of the record. Defaults are written out
  // in full, whereas zeta's empty rules, its null agent and its unknown key disappear. The domain
  // keeps its "@" as given.
  EXPECT_EQ(encode_routing(load()), R"({
  "mailboxes": {
    "alpha": {
      "rules": [
        {
          "sender_match": {
            "domain": "@x.org"
          },
          "agent": "ann"
        },
        {
          "sender_match": "known_contact",
          "agent": "bob"
        }
      ],
      "fallback": {
        "mode": "escalate"
      },
      "escalation": {
        "chat": true,
        "mail": true,
        "mail_address": "me@x.org"
      },
      "hours": {
        "enabled": false,
        "start": "08:00",
        "end": "20:00"
      }
    },
    "zeta": {
      "fallback": {
        "mode": "auto_pick"
      },
      "escalation": {
        "chat": true,
        "mail": false
      },
      "hours": {
        "enabled": false,
        "start": "08:00",
        "end": "20:00"
      }
    }
  }
})");
}

// The result is minutes since midnight: "8:5" is 8 * 60 + 5 = 485, and 1439 is the last one
// possible. Single digits and outer spaces pass; a sign, inner spaces, seconds or a missing part
// do not.
TEST(ParseHhMm, AcceptsOnlyHoursAndMinutesInRange) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> minutes;
  } cases[] = {
      {"8:5", 485}, {"08:30", 510}, {" 20:00 ", 1200}, {"0:0", 0}, {"23:59", 1439},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12", std::nullopt}, {"12:30:00", std::nullopt},
      {"08 : 30", std::nullopt}, {"+8:00", std::nullopt}, {":30", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hh_mm(c.text), c.minutes) << c.text;
}

// nlohmann::json turns a braced list of pairs that start with a string into an object, which is
// what these two helpers rely on.
nlohmann::json rule(nlohmann::json match, std::string agent = "ann") {
  return {{"sender_match", std::move(match)}, {"agent", std::move(agent)}};
}
// A configuration of one mailbox.
nlohmann::json one(const std::string& key, nlohmann::json routing) {
  return {{"mailboxes", {{key, std::move(routing)}}}};
}

class SaveRouting : public ::testing::Test {
 protected:
  // The first error of saving the configuration given as JSON, or "" when it was written.
  std::string save(const nlohmann::json& config) {
    // Decoding comes first because save_routing takes the typed configuration. JSON that does not
    // decode fails the test here, so it can't be mistaken for an error of the save.
    Result<DutyRoutingConfig> c = codec::decode_text<DutyRoutingConfig>(config.dump());
    EXPECT_TRUE(c) << (c ? "" : c.error());
    if (!c) return "undecodable";
    Status st = save_routing(dir_.located(), *c);
    return st ? "" : st.error();
  }
  // Entries pile up in contacts_ and the whole file is rewritten on each call, so addresses
  // declared earlier in a test stay declared.
  void own_address(const std::string& value, identity::ContactOwnerKind owner = identity::ContactOwnerKind::kUser,
                   identity::ContactKind kind = identity::ContactKind::kEmail) {
    identity::ContactEntry e;
    e.kind = kind;
    e.value = value;
    e.owner = owner;
    if (owner == identity::ContactOwnerKind::kAgent) e.owner_name = "ann";
    contacts_.push_back(e);
    identity::ContactsFile file{2, contacts_};
    write_file(identity::contacts_path(dir_.located()), codec::write_pretty(file));
  }
  TempDataDir dir_;
  std::vector<identity::ContactEntry> contacts_;
};

TEST_F(SaveRouting, ChecksSenderMatchesAsTheyAreGiven) {
  // "@b.c" has 4 characters, so these are 254 and 255 long, the last accepted length and the first
  // refused one.
  const std::string at254 = std::string(250, 'a') + "@b.c";
  const std::string at255 = std::string(251, 'a') + "@b.c";
  const struct {
    nlohmann::json match;
    std::string error;
  } cases[] = {
      {{{"exact", " ann@x.org "}}, ""},
      {{{"exact", "a@b@c"}}, ""},
      {{{"exact", at254}}, ""},
      {{{"exact", at255}}, "mailbox m: invalid exact sender match '" + at255 + "'."},
      {{{"exact", "an n@x.org"}}, "mailbox m: invalid exact sender match 'an n@x.org'."},
      {{{"exact", "@x.org"}}, "mailbox m: invalid exact sender match '@x.org'."},
      {{{"exact", "ann@"}}, "mailbox m: invalid exact sender match 'ann@'."},
      {{{"exact", "   "}}, "mailbox m: invalid exact sender match '   '."},
      {{{"domain", "@@x.org"}}, ""},
      {{{"domain", "localhost"}}, "mailbox m: invalid domain match 'localhost' (bare domain expected)."},
      {{{"domain", "@"}}, "mailbox m: invalid domain match '@' (bare domain expected)."},
      {{{"domain", "a@x.org"}}, "mailbox m: invalid domain match 'a@x.org' (bare domain expected)."},
      {"known_contact", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(save(one("m", {{"rules", {rule(c.match)}}})), c.error) << c.match.dump();
}

TEST_F(SaveRouting, ChecksKeysRuleCountAndHours) {
  const std::string key128(128, 'k');
  std::string nonascii;
  // Each "é" takes two bytes in UTF-8, so 65 of them are 130 bytes: the limit of 128 counts bytes,
  // not letters.
  for (int i = 0; i < 65; ++i) nonascii += "\xC3\xA9";
  nlohmann::json rules64 = nlohmann::json::array(), rules65;
  // The same rule 64 times over, which also shows that repeated rules are no error.
  for (int i = 0; i < 64; ++i) rules64.push_back(rule("known_contact"));
  rules65 = rules64;
  rules65.push_back(rule("known_contact"));
  // Hours are checked only when enabled, so "soon" passes while they are off. With both times bad,
  // the start is the one reported. The case with just a bad end gets past the start check through
  // the default "08:00". In the last case both mailboxes are bad and the error is that of "a".
  const struct {
    nlohmann::json config;
    std::string error;
  } cases[] = {
      {nlohmann::json::object(), ""},
      {one("   ", nlohmann::json::object()), "invalid mailbox account id: '   ' (empty or over 128 chars)."},
      {one(" id ", nlohmann::json::object()), ""},
      {one(key128, nlohmann::json::object()), ""},
      {one(key128 + "k", nlohmann::json::object()), "invalid mailbox account id: '" + key128 + "k' (empty or over 128 chars)."},
      {one(nonascii, nlohmann::json::object()), "invalid mailbox account id: '" + nonascii + "' (empty or over 128 chars)."},
      {one("m", {{"rules", rules64}}), ""},
      {one("m", {{"rules", rules65}}), "mailbox m: the routing rules are capped at 64, got 65."},
      {one("m", {{"hours", {{"enabled", false}, {"start", "soon"}}}}), ""},
      {one("m", {{"hours", {{"enabled", true}, {"start", "soon"}, {"end", "never"}}}}),
       "mailbox m: invalid reply-hours start 'soon' (HH:mm expected)."},
      {one("m", {{"hours", {{"enabled", true}, {"end", "25:00"}}}}),
       "mailbox m: invalid reply-hours end '25:00' (HH:mm expected)."},
      {one("m", {{"escalation", {{"chat", false}, {"mail", false}}}}), ""},
      {{{"mailboxes", {{"b", {{"hours", {{"enabled", true}, {"start", "x"}}}}}, {"a", {{"rules", {rule({{"exact", "bad"}})}}}}}}},
       "mailbox a: invalid exact sender match 'bad'."},
  };
  // The dump is cut to keep a failure message readable, as the cases with 64 and 65 rules are
  // long.
  for (const auto& c : cases) EXPECT_EQ(save(c.config), c.error) << c.config.dump().substr(0, 200);
}

TEST_F(SaveRouting, AgentsAreCheckedAfterTheirRuleAndBeforeTheEscalationAddress) {
  // The text of this error is taken from a first save rather than written out; the test is about
  // which error comes first, not about its wording.
  const std::string agent_error = save(one("m", {{"rules", {rule("known_contact", "../x")}}}));
  EXPECT_FALSE(agent_error.empty());
  // Both the rule's agent and the escalation address are bad, and the agent is reported.
  EXPECT_EQ(save(one("m", {{"rules", {rule("known_contact", "../x")}}, {"escalation", {{"mail_address", "bad"}}}})),
            agent_error);
  // Within one rule the sender match is checked before the agent.
  EXPECT_EQ(save(one("m", {{"rules", {rule({{"exact", "bad"}}, "../x")}}})), "mailbox m: invalid exact sender match 'bad'.");
  // A fallback agent is checked whatever the mode; designated without one passes.
  EXPECT_EQ(save(one("m", {{"fallback", {{"mode", "escalate"}, {"agent", "../x"}}}})), agent_error);
  EXPECT_EQ(save(one("m", {{"fallback", {{"mode", "designated"}}}})), "");
}

TEST_F(SaveRouting, EscalationAddressMustBeOneOfTheUsersOwn) {
  const std::string not_own =
      "mailbox m: the escalation address 'Me@X.org' is not one of YOUR declared addresses (Known Senders → your email "
      "accounts).";
  auto escalate_to = [](const std::string& address) {
    // Mail escalation is off here, and the address is checked all the same.
    return one("m", {{"escalation", {{"mail", false}, {"mail_address", address}}}});
  };
  EXPECT_EQ(save(escalate_to("Me@X.org")), not_own);
  // Neither of these makes the address the user's own: the first belongs to an agent, and the
  // second is a phone entry with the same text.
  own_address("me@x.org", identity::ContactOwnerKind::kAgent);
  own_address("me@x.org", identity::ContactOwnerKind::kUser, identity::ContactKind::kPhone);
  EXPECT_EQ(save(escalate_to("Me@X.org")), not_own);
  own_address("me@x.org");
  EXPECT_EQ(save(escalate_to("Me@X.org")), "");
  // "me@" is not declared either, so this error shows that the form is checked before the
  // ownership.
  EXPECT_EQ(save(escalate_to("me@")), "mailbox m: invalid escalation address 'me@'.");
}

TEST_F(SaveRouting, ARefusedSaveLeavesTheFileAndAPassingOneIsWrittenAsGiven) {
  // Spaces around the mailbox id and the address pass the checks, and so do two equal rules.
  ASSERT_EQ(save(one(" m ", {{"rules", {rule({{"exact", " A@x.org "}}), rule({{"exact", " A@x.org "}})}}})), "");
  const std::string stored = read_file(routing_path(dir_.located()));
  // The quotes are part of the text searched for, so a trimmed id would not be found: trimming
  // serves the checks and never reaches the file.
  EXPECT_NE(stored.find("\" m \""), std::string::npos);
  EXPECT_NE(stored.find("\" A@x.org \""), std::string::npos);
  EXPECT_EQ(load_routing(dir_.located()).mailboxes.at(" m ").rules.size(), 2u);
  EXPECT_NE(save(one("m", {{"rules", {rule({{"exact", "bad"}})}}})), "");
  // Compared byte for byte, so a refused save may not even rewrite the file with the same meaning.
  EXPECT_EQ(read_file(routing_path(dir_.located())), stored);
}

// Drives the same load and save through the registered commands, where arguments and results are
// plain JSON.
class RoutingCommands : public ::testing::Test, public testing::CommandDriver {
 protected:
  RoutingCommands() {
    app::ModuleRegistration scope(table_, "mail_duty", {39});
    register_commands(table_);
  }
  TempDataDir dir_;
};

TEST_F(RoutingCommands, SaveReturnsWhatTheFileNowHolds) {
  EXPECT_EQ(ok("get_duty_routing"), nlohmann::json::object());
  // Holds an unknown key, a null agent and an empty rule list, none of which survives encoding;
  // the reply must show that and not echo what was given.
  nlohmann::json given = {{"mailboxes",
                           {{"b", {{"unknown", 1}, {"fallback", {{"mode", "designated"}, {"agent", nullptr}}}}},
                            {"a", {{"rules", nlohmann::json::array()}}}}}};
  nlohmann::json saved = ok("save_duty_routing", {{"config", given}});
  EXPECT_EQ(saved["mailboxes"].size(), 2u);
  EXPECT_FALSE(saved["mailboxes"]["a"].contains("rules"));
  EXPECT_FALSE(saved["mailboxes"]["b"].contains("unknown"));
  EXPECT_EQ(saved["mailboxes"]["b"]["fallback"], (nlohmann::json{{"mode", "designated"}}));
  // Reading again must give the same JSON as the save returned, so a caller can take the reply as
  // its new state.
  EXPECT_EQ(ok("get_duty_routing"), saved);
  // A failed check reaches the caller with its text unchanged, whereas a mode that cannot be
  // decoded is reported as invalid arguments.
  EXPECT_EQ(error("save_duty_routing", {{"config", one("m", {{"hours", {{"enabled", true}, {"start", "x"}}}})}}),
            "mailbox m: invalid reply-hours start 'x' (HH:mm expected).");
  EXPECT_NE(error("save_duty_routing", {{"config", one("m", {{"fallback", {{"mode", "never"}}}})}}).find("invalid args"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::mail_duty

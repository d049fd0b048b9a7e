#include "mail_duty/dispatch.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_app_handle.h"
#include "identity/contacts.h"
#include "mail_duty/duty_log.h"
#include "mail_duty/remote_instructions.h"
#include "mail_duty/routing.h"
#include "mail_duty/thread_claims.h"
#include "support/temp_dir.h"

namespace quillmere::mail_duty {
namespace {

using Json = nlohmann::json;

// The mail side as the add-on would answer it: the sharing view, and every bridge command kept.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    ports_.sharing = [this](const layout::DataDir&, std::string_view mailbox) {
      return mailbox == "m" ? sharing_ : std::vector<std::string>{};
    };
    ports_.bridge_command = [this](std::string_view cmd, const Json& params) -> Result<Json> {
      sent_.push_back({{"cmd", cmd}, {"params", params}});
      if (!bridge_error_.empty()) return fail(bridge_error_);
      return Json{{"header_message_id", "<esc@x>"}};
    };
    identity::ContactEntry me;
    me.value = "me@x.org";
    testing::write_file(identity::contacts_path(dir_.located()), codec::write_pretty(identity::ContactsFile{2, {me}}));
  }
  void routing(const Json& m) {
    Result<DutyRoutingConfig> c = codec::decode_text<DutyRoutingConfig>(Json{{"mailboxes", {{"m", m}}}}.dump());
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(save_routing(dir_.located(), *c));
  }
  void duty(const std::string& agent, DutyLevel level) {
    RemoteInstructionsConfig c;
    c.mailboxes["m"].level = level;
    ASSERT_TRUE(save_remote_instructions(dir_.located(), agent, c));
  }
  DutyRoutingDecision route(DutyMailFacts facts, std::uint32_t now = 600) {
    if (facts.account_id.empty()) facts.account_id = "m";
    if (facts.from.empty()) facts.from = "a@x.org";
    return route_duty_mail(dir_.located(), handle_, facts, now, ports_);
  }
  Json log() {
    Result<std::vector<nlohmann::ordered_json>> l = read_duty_log(dir_.located(), std::nullopt, 200);
    return Json::parse(nlohmann::ordered_json(*l).dump());
  }
  testing::TempDataDir dir_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  MailPorts ports_;
  std::vector<std::string> sharing_;
  std::vector<Json> sent_;
  std::string bridge_error_;
};

TEST_F(Dispatch, TheChosenAgentsOutcomeSaysWhyItWasChosen) {
  sharing_ = {"ann", "bob", "carl"};
  duty("ann", DutyLevel::kDraft);
  duty("bob", DutyLevel::kFull);
  duty("carl", DutyLevel::kReport);
  routing({{"rules", {{{"sender_match", "known_contact"}, {"agent", "bob"}}, {{"sender_match", {{"domain", "y.org"}}}, {"agent", "carl"}}}},
           {"fallback", {{"mode", "designated"}, {"agent", "carl"}}}});
  ASSERT_TRUE(claim_thread(dir_.located(), "<root@x>", "ann"));
  const struct {
    DutyMailFacts facts;
    std::string agent, outcome;
  } cases[] = {
      {{.named_agent = "bob", .thread_root = "<root@x>"}, "bob", "named"},
      {{.named_agent = " bob "}, "bob", "rule"},  // chosen trimmed, compared as received
      {{.thread_root = " <root@x> "}, "ann", "thread_owner"},
      {{.from_class = "known"}, "bob", "rule"},
      {{.from = "z@y.org"}, "carl", "designated"},
      {{.from = "z@q.org", .from_class = "stranger"}, "carl", "designated"},
  };
  for (const auto& c : cases) {
    const DutyRoutingDecision d = route(c.facts);
    EXPECT_EQ(d.action, "agent");
    EXPECT_EQ(d.agent, c.agent);
    EXPECT_EQ(d.outcome, c.outcome) << c.agent;
  }
  EXPECT_EQ(route({.thread_root = "<root@x>"}).thread_owner, "ann");
  EXPECT_TRUE(sent_.empty());
}

// A mail of a thread an agent answered goes back to that agent at any depth: the sends claimed
// the message they answered or the message they sent, and the client gives Message-IDs without
// their angle brackets where some claims kept them.
TEST_F(Dispatch, AMailOfAThreadAnAgentAnsweredGoesToThatAgentAtAnyDepth) {
  sharing_ = {"ann", "bob", "carl"};
  for (const char* a : {"ann", "bob", "carl"}) duty(a, DutyLevel::kDraft);
  routing({{"fallback", {{"mode", "escalate"}}}});
  // Thread r@c: ann answered r with a1 and m2 with a2, and bob, named in a later mail, answered
  // m3 with b3. Thread root2@c: bob's reply claimed the mail it answered. Thread r3@c: carl's
  // reply draft went out by its context (the client's id of the mail it answered, and its own).
  ASSERT_TRUE(save_threads(dir_.located(), {{"a1@q", "ann"}, {"a2@q", "ann"}, {"b3@q", "bob"}, {"<root2@c>", "bob"},
                                            {"tb:42", "carl"}, {"c1@q", "carl"}}));
  using Ids = std::vector<std::string>;
  const struct {
    const char* shape;
    std::string root;
    Ids ids;  // References oldest first, then In-Reply-To
    std::optional<std::string> owner;
  } cases[] = {
      {"the first reply to the agent's reply", "r@c", {"r@c", "a1@q"}, "ann"},
      {"a reply to a reply", "r@c", {"r@c", "a1@q", "m2@c", "a2@q", "a2@q"}, "ann"},
      {"the References cut to the root and the parent", "r@c", {"r@c", "a2@q"}, "ann"},
      {"no References, only the mail it answers", "a1@q", {"a1@q"}, "ann"},
      {"angle brackets kept by the mail", "<r@c>", {"<r@c>", "<a1@q>"}, "ann"},
      {"a claimed root, stored with its brackets", "root2@c", {}, "bob"},
      {"a reply to a draft sent by its context", "r3@c", {"r3@c", "c1@q"}, "carl"},
      {"a client's id written into the References", "r3@c", {"r3@c", "tb:42", "<tb:42>"}, std::nullopt},
      {"an unrelated thread", "z@c", {"z@c", "y@c"}, std::nullopt},
      // Both agents answered in this chain: the one that answered first keeps the thread, as the
      // claims' own rule keeps a thread with its first owner (bob answered only because he was
      // named; a mail naming him still reaches him).
      {"two agents' claims in one chain", "r@c", {"r@c", "a1@q", "m2@c", "a2@q", "m3@c", "b3@q", "b3@q"}, "ann"},
  };
  for (const auto& c : cases) {
    const DutyRoutingDecision d = route({.thread_root = c.root, .thread_ids = c.ids});
    EXPECT_EQ(d.thread_owner, c.owner) << c.shape;
    EXPECT_EQ(d.agent, c.owner) << c.shape;
    EXPECT_EQ(d.outcome, c.owner ? "thread_owner" : "escalate") << c.shape;
  }
  EXPECT_EQ(route({.named_agent = "bob", .thread_root = "r@c", .thread_ids = {"b3@q"}}).outcome, "named");
  EXPECT_EQ(log()[0]["thread_root"], "r@c");
}

TEST_F(Dispatch, AnEscalationIsLoggedAndMailedWithItsBody) {
  routing({{"escalation", {{"chat", true}, {"mail", true}, {"mail_address", " me@x.org "}}}});
  const DutyRoutingDecision d = route({.subject = "Invoice", .message_id = 42});
  EXPECT_EQ(d, (DutyRoutingDecision{.action = "escalate", .outcome = "escalate_no_candidates"}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["cmd"], "send_direct");
  EXPECT_EQ(sent_[0]["params"]["account_id"], "m");
  EXPECT_EQ(sent_[0]["params"]["expected_account_id"], "m");
  EXPECT_TRUE(sent_[0]["params"]["send_key"].is_string());
  const Json compose = sent_[0]["params"]["compose"];
  EXPECT_EQ(compose["to"], Json::array({"me@x.org"}));
  EXPECT_EQ(compose["subject"], "[Quillmere] Duty escalation \xE2\x80\x94 Invoice");
  // The body goes under the key the client's compose reads; any other key sends an empty mail.
  ASSERT_TRUE(compose.contains("plainTextBody"));
  EXPECT_FALSE(compose.contains("body_plain"));
  const std::string body = compose["plainTextBody"];
  EXPECT_EQ(body.rfind("Quillmere duty escalation.\n\nA mail on mailbox m needs your decision.\nFrom: a@x.org\nSubject: Invoice\n\n", 0), 0u);
  const Json entry = log()[0];
  EXPECT_EQ(entry["kind"], "escalated");
  EXPECT_EQ(entry["outcome"], "escalate_no_candidates");
  EXPECT_EQ(entry["notify"], true);
  EXPECT_EQ(entry["message_id"], 42);
  std::vector<std::string> names;
  for (const auto& r : handle_->records()) names.push_back(r.event);
  EXPECT_EQ(names, (std::vector<std::string>{"duty-event", "duty-escalation-sent"}));
  EXPECT_EQ(handle_->records()[1].payload, (Json{{"header_message_id", "<esc@x>"}}));
}

TEST_F(Dispatch, WhatSendsNoEscalationMail) {
  // Mail escalation on without an address; a failed send leaves the decision as it is.
  routing({{"escalation", {{"mail", true}}}});
  EXPECT_EQ(route({}).outcome, "escalate_no_candidates");
  EXPECT_TRUE(sent_.empty());
  routing({{"escalation", {{"mail", true}, {"mail_address", "me@x.org"}}}, {"hours", {{"enabled", true}, {"start", "08:00"}, {"end", "09:00"}}}});
  EXPECT_EQ(route({}, 600), (DutyRoutingDecision{.action = "escalate", .outcome = "outside_duty_hours"}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(log()[0]["outcome"], "outside_duty_hours");
  EXPECT_EQ(log()[0]["notify"], false);
  bridge_error_ = "Thunderbird disconnected mid-command";
  EXPECT_EQ(route({.subject = ""}, 500).outcome, "escalate_no_candidates");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["params"]["compose"]["subject"], "[Quillmere] Duty escalation \xE2\x80\x94 ");
}

TEST_F(Dispatch, AutoPickOffersTheCandidatesAndEscalateNamesWhetherThereWereAny) {
  sharing_ = {"ann", "bob"};
  duty("ann", DutyLevel::kDraft);
  routing({{"fallback", {{"mode", "auto_pick"}}}});
  const DutyRoutingDecision d = route({});
  EXPECT_EQ(d.action, "auto_pick");
  EXPECT_EQ(d.candidates, (std::vector<DutyCandidate>{{"ann", "draft", std::nullopt}}));
  EXPECT_EQ(log()[0]["kind"], "routed");
  routing(Json::object());
  EXPECT_EQ(route({}).outcome, "escalate");
  // The default routing of a mailbox without an entry: escalate, hours off.
  EXPECT_EQ(route_duty_mail(dir_.located(), handle_, {.account_id = "none", .from = "a@x.org"}, 0, ports_).outcome,
            "escalate_no_candidates");
}

}  // namespace
}  // namespace quillmere::mail_duty

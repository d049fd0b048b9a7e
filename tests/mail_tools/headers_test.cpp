// Header authenticity: only the receiving server's own topmost stamp counts.
#include <gtest/gtest.h>

#include "mail_tools/tools.h"

namespace quillmere::mail_tools {
namespace {

using nlohmann::json;

// The topmost Received line names the receiving server after "by"; mx.home.example is thus the
// name a stamp must carry to count in these tests.
const char* kOurHop = "from relay.sender.example by mx.home.example with ESMTPS id 1";
const char* kFirstHop = "from [10.0.0.5] by relay.sender.example with SMTP";

// Starts from headers that raise no suspicion and lets each case overwrite single fields, so a
// changed verdict comes from the case's own fields.
json base(const json& extra) {
  json h{{"from", "Ann <ann@sender.example>"}, {"message-id", "<1@sender.example>"},
         {"received", json::array({kOurHop, kFirstHop})}};
  for (const auto& [k, v] : extra.items()) h[k] = v;
  return h;
}

TEST(MailHeaders, EmptyHeadersAreNeverStampedAndWarnOfTheMissingId) {
  const json a = analyze_headers(json::object());
  EXPECT_EQ(a["verdict"], "clean");
  EXPECT_EQ(a["authentication"], json({{"dkim", "not_stamped"}, {"dmarc", "not_stamped"}, {"spf", "not_stamped"}}));
  EXPECT_EQ(a["received"], json({{"hops", 0}, {"origin_hint", nullptr}}));
  // The missing Message-ID appears as the last of the four checks, but does not by itself move the
  // verdict away from clean.
  ASSERT_EQ(a["checks"].size(), 4u);
  EXPECT_EQ(a["checks"][3]["check"], "message_id");
}

TEST(MailHeaders, WhoseStampCounts) {
  struct Case {
    const char* what;
    json results;
    const char* spf;
    const char* verdict;
  };
  // The name before the first semicolon decides whether a stamp is considered, and names and
  // results are compared without regard to case. With several stamps from the right server the
  // first in the array wins, so a fail above a pass stays a fail. A stamp from another server is
  // read as not_stamped and also makes the verdict suspicious, whereas the base headers without
  // any stamp are clean.
  const Case cases[] = {
      {"the receiving server's pass", "mx.home.example; spf=pass smtp.mailfrom=x; dkim=pass; dmarc=pass", "pass", "clean"},
      {"upper case and a semicolon after the word", "MX.HOME.EXAMPLE; SPF=PASS;dkim=pass; dmarc=pass", "pass", "clean"},
      // A stamp the sender wrote itself, below the receiving server's hop, names another server.
      {"a sender-written pass", "relay.sender.example; spf=pass; dkim=pass; dmarc=pass", "not_stamped", "suspicious"},
      {"the topmost of the receiving server's stamps",
       json::array({"mx.home.example; spf=fail; dkim=pass; dmarc=pass", "mx.home.example; spf=pass; dkim=pass; dmarc=pass"}),
       "fail", "suspicious"},
      {"a forged pass under the real fail",
       json::array({"mx.home.example; spf=fail; dkim=fail; dmarc=fail", "relay.sender.example; spf=pass"}), "fail",
       "suspicious"},
  };
  for (const auto& c : cases) {
    const json a = analyze_headers(base({{"authentication-results", c.results}}));
    EXPECT_EQ(a["authentication"]["spf"], c.spf) << c.what;
    EXPECT_EQ(a["verdict"], c.verdict) << c.what;
  }
}

TEST(MailHeaders, AnIdTheAddOnReportsIsTrustedToo) {
  const json h{{"from", "a@x.example"}, {"message-id", "<1@x>"}, {"authentication-results", "imap.home.example; spf=pass"}};
  // Without a Received line there is no receiving server to compare with, so the stamp is ignored
  // until its name is passed in as trusted. That name is matched without regard to case.
  EXPECT_EQ(analyze_headers(h)["authentication"]["spf"], "not_stamped");
  EXPECT_EQ(analyze_headers(h, {"IMAP.home.example"})["authentication"]["spf"], "pass");
}

TEST(MailHeaders, IdentityMismatches) {
  const char* fail_stamp = "mx.home.example; spf=fail; dkim=none; dmarc=none";
  struct Case {
    const char* what;
    json extra;
    const char* verdict;
  };
  // One mismatch alone is suspicious; together with a failed SPF stamp it becomes dangerous. A
  // return-path at sender.example agrees with a sender at mail.sender.example, so a parent domain
  // is no mismatch. Without a From there is nothing to compare the reply address with.
  const Case cases[] = {
      {"reply-to elsewhere", {{"reply-to", "pay@other.example"}}, "suspicious"},
      {"same domain in other case", {{"from", "Ann <ann@SENDER.example>"}, {"reply-to", "x@sender.example"}}, "clean"},
      {"return-path at the parent domain", {{"from", "a@mail.sender.example"}, {"return-path", "<b@sender.example>"}}, "clean"},
      {"fail and a reply elsewhere", {{"authentication-results", fail_stamp}, {"reply-to", "pay@other.example"}}, "dangerous"},
      {"no from disables alignment", {{"from", nullptr}, {"reply-to", "pay@other.example"}}, "clean"},
  };
  for (const auto& c : cases) {
    json h = base(c.extra);
    // A null in the case table stands for a header that is absent, so the key is removed before
    // the call.
    if (h["from"].is_null()) h.erase("from");
    EXPECT_EQ(analyze_headers(h)["verdict"], c.verdict) << c.what;
  }
}

TEST(MailHeaders, OriginHintIsTheSendersHopOnOneLineCut) {
  const std::string long_hop = "from a\nby b " + std::string(200, 'x');
  const json a = analyze_headers({{"received", json::array({kOurHop, long_hop})}});
  EXPECT_EQ(a["received"]["hops"], 2);
  const std::string hint = a["received"]["origin_hint"];
  EXPECT_EQ(hint.find('\n'), std::string::npos);
  // The line break becomes a space, which gives 12 characters before the 200 x's. The cut at 160
  // therefore keeps 148 of them and adds the ellipsis.
  EXPECT_EQ(hint, truncate_chars("from a by b " + std::string(200, 'x'), 160));
}

}  // namespace
}  // namespace quillmere::mail_tools

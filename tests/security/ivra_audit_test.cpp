// The identity audit log: appending lines and the filtered, limited listing.
#include <gtest/gtest.h>

#include <fstream>

#include "security/ivra_audit.h"
#include "support/temp_dir.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Appends events to the identity audit log in a temporary data directory and lists them back
// through filters and limits. Each event carries a number n, and ids reduces an answer to those
// numbers, so a test can compare which events came back and in what order. The last test works
// without the fixture because it needs a data directory that does not exist.
class IvraAudit : public ::testing::Test {
 protected:
  nlohmann::json list(OJson req) {
    auto r = list_ivra_audit_events(req);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : nlohmann::json();
  }
  std::vector<int> ids(const nlohmann::json& answer) {
    std::vector<int> out;
    // An object without n becomes -1 and an entry that is no object becomes -2, so odd lines keep
    // their place in the result.
    for (const auto& e : answer["data"]["events"]) out.push_back(e.is_object() ? e.value("n", -1) : -2);
    return out;
  }
  void add(int n, const char* type = "ivra_save_identity_document", const char* kind = "user") {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(append_ivra_audit_event(dir_.located(), OJson{{"event_type", type}, {"n", n}, {"target_kind", kind}}));
  }
  quillmere::testing::TempDataDir dir_;
};

TEST_F(IvraAudit, MissingLogAndFolderCreation) {
  auto a = list(OJson::object());
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["data"]["events"], nlohmann::json::array());
  EXPECT_TRUE(a["data"]["next_cursor"].is_null());
  add(1);
  // The first append creates the log. Each event is one compact line ended by a newline.
  EXPECT_EQ(quillmere::testing::read_file(ivra_audit_log_path(dir_.located())),
            "{\"event_type\":\"ivra_save_identity_document\",\"n\":1,\"target_kind\":\"user\"}\n");
}

TEST_F(IvraAudit, LimitsFiltersAndBadLines) {
  // Odd numbers get the save type and multiples of three the agent kind, so the filters overlap.
  for (int i = 1; i <= 60; ++i) add(i, i % 2 ? "ivra_save_identity_document" : "other", i % 3 ? "user" : "agent");
  // The first two lines are skipped when listing. The 42 is valid JSON and counts as an entry,
  // which makes 61.
  std::ofstream(ivra_audit_log_path(dir_.located()), std::ios::app) << "not json\n   \n42\n";
  auto none = list(OJson::object());
  auto got = ids(none);
  ASSERT_EQ(got.size(), 50u);
  // Without a limit the last 50 entries come back, oldest first: 49 events and the 42.
  EXPECT_EQ(got.front(), 12);  // 12..60 and the bare 42
  EXPECT_EQ(got.back(), -2);
  // A null filter, an empty one and the array form with a null all mean no filter.
  for (const auto& f : {OJson{{"filter", nullptr}}, OJson{{"filter", OJson::object()}}, OJson::array({nullptr})})
    EXPECT_EQ(ids(list(f)), got);
  // Zero is a real limit and does not fall back to the default.
  EXPECT_TRUE(ids(list({{"filter", {{"limit", 0}}}})).empty());
  EXPECT_EQ(ids(list({{"filter", {{"limit", 1000}}}})).size(), 61u);
  // A negative, fractional or text limit is treated as absent, giving 50 instead of an error.
  for (const auto& bad : {OJson(-1), OJson(2.5), OJson("10")}) EXPECT_EQ(ids(list({{"filter", {{"limit", bad}}}})).size(), 50u);
  auto typed = ids(list({{"filter", {{"event_type", "ivra_save_identity_document"}, {"target_kind", "agent"}}}}));
  // Odd multiples of three. The bare 42 has no fields to match and drops out.
  EXPECT_EQ(typed, (std::vector<int>{3, 9, 15, 21, 27, 33, 39, 45, 51, 57}));
  EXPECT_TRUE(ids(list({{"filter", {{"event_type", "IVRA_SAVE_IDENTITY_DOCUMENT"}}}})).empty());
  EXPECT_EQ(ids(list({{"filter", {{"event_type", 3}}}})).size(), 50u);
}

TEST(IvraAuditNoData, InternalError) {
  quillmere::testing::TempDir tmp;
  quillmere::testing::ScopedEnv data("QUILLMERE_DATA_DIR", (tmp.path() / "missing").string());
  // HOME moves too, so nothing in the real home can serve as the data directory.
  quillmere::testing::ScopedEnv home("HOME", tmp.path().string());
  auto r = list_ivra_audit_events(OJson::object());
  // The call itself succeeds; the failure is reported inside the answer.
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["error"]["code"], "INTERNAL");
  EXPECT_EQ((*r)["error"]["message"], "QuillmereData directory not found.");
  EXPECT_EQ((*r)["error"]["details"]["hint"], "Set QUILLMERE_DATA_DIR or create QuillmereData.");
}

}  // namespace
}  // namespace quillmere::security

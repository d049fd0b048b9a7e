/*
 * Pins the JSON envelopes and the approval proof rules. The envelope tests build an answer, turn
 * it into JSON and compare the ordered keys, then hand the meta block to one shared check. The
 * proof tests run tables of inputs through reading and validation and compare exact error texts,
 * so rewording an error breaks them.
 */
#include "utils/api_response.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmere::utils;

namespace {

// The explicit empty test is needed because all_of is true for an empty range, which would let a
// missing number pass.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A failed ASSERT here leaves this helper, not the calling test, which carries on. The subscripts
// read a const value and cannot insert a missing key, so ts and request_id must already be
// present.
void expect_meta(const Json& j) {
  ASSERT_TRUE(j.contains("meta"));
  const Json& meta = j["meta"];
  ASSERT_TRUE(meta["ts"].is_string()) << "ts must be text, never a number";
  EXPECT_TRUE(all_digits(meta["ts"].get<std::string>()));
  const std::string id = meta["request_id"].get<std::string>();
  ASSERT_TRUE(id.starts_with("req-"));
  // Position 4 is the first character after "req-". A bare "req-" fails here, since the empty rest
  // is not all digits.
  EXPECT_TRUE(all_digits(id.substr(4)));
  EXPECT_NE(id[4], '0') << "no leading zero";
}

// Gives the keys in iteration order, so comparing with a list checks the order of the members as
// well as their presence.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(ApiResponse, OkWithNullKeepsTheDataKey) {
  Json j = to_json(api_ok(nullptr));
  EXPECT_EQ(keys(j), (std::vector<std::string>{"ok", "data", "meta"}));
  EXPECT_TRUE(j["ok"].get<bool>());
  EXPECT_TRUE(j["data"].is_null());
  EXPECT_EQ(keys(j["meta"]), (std::vector<std::string>{"request_id", "ts"}));
  expect_meta(j);
}

TEST(ApiResponse, ErrorHasNoDataKeyAndAlwaysWritesDetails) {
  std::string owned = "x";
  Json j = to_json(api_error("INTERNAL", owned, nullptr));
  EXPECT_EQ(keys(j), (std::vector<std::string>{"ok", "error", "meta"}));
  EXPECT_FALSE(j["ok"].get<bool>());
  // Comparing the dumped text pins the member order and shows that null details are written out,
  // not left out.
  EXPECT_EQ(j["error"].dump(), R"({"code":"INTERNAL","message":"x","details":null})");
  expect_meta(j);

  Json d = to_json(api_error("VALIDATION_ERROR", "bad", Json{{"field", "name"}}));
  EXPECT_EQ(d["error"]["details"]["field"], "name");
}

TEST(ApiResponse, TimestampIsNowInSeconds) {
  auto ts = now_unix_timestamp_string();
  ASSERT_TRUE(ts);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // The clock is read again after the stamp was made, so a second may turn over in between; two
  // seconds of slack absorb that.
  EXPECT_LE(std::llabs(std::stoll(*ts) - now), 2);
}

TEST(IdentityMdRead, WritesNullStamps) {
  EXPECT_EQ(to_json(IdentityMdRead{"# Me", std::nullopt, "user"}).dump(),
            R"({"md_text":"# Me","updated_at":null,"updated_by":"user"})");
}

// An object may leave out approval_token, set it to null or carry unknown keys. An array is read
// by position and needs all three elements, so ["user","t"] fails while ["user","t",null] reads.
TEST(ApprovalProof, ReadingFromJson) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads fine
  } cases[] = {
      {R"({"approved_by":"user","approved_at":"2026-01-01"})", nullptr},
      {R"({"approved_by":"user","approved_at":"t","approval_token":null})", nullptr},
      {R"({"approved_by":"user","approved_at":"t","approval_token":"tok","note":"extra"})", nullptr},
      {R"(["user","t",null])", nullptr},
      {R"({"approved_at":"t"})", "missing field `approved_by`"},
      {R"({"approved_by":"u"})", "missing field `approved_at`"},
      {R"({"approved_by":5,"approved_at":"t"})", "invalid type: integer `5`, expected a string"},
      {R"({"approved_by":"u","approved_at":"t","approval_token":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"(["user","t"])", "invalid length 2, expected struct ApprovalProof with 3 elements"},
      {R"("user")", "invalid type: string \"user\", expected struct ApprovalProof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto proof = approval_proof_from_json(nlohmann::json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(proof);
      EXPECT_EQ(proof.error(), c.error);
    } else {
      ASSERT_TRUE(proof) << proof.error();
      EXPECT_TRUE(validate_approval(*proof));
    }
  }
  auto full = approval_proof_from_json(Json::parse(R"(["a","b","c"])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->approval_token, "c");
}

// Goes through text because a parsed JSON object holds one value per key; the repetition can be
// noticed only while the text is being read.
TEST(ApprovalProof, RepeatedKeyInTextIsRejected) {
  auto proof = quillmere::codec::decode_text<ApprovalProof>(
      R"({"approved_by":"user","approved_at":"t","approved_by":"other"})");
  ASSERT_FALSE(proof);
  EXPECT_TRUE(proof.error().starts_with("duplicate field `approved_by`")) << proof.error();
}

TEST(ApiResponse, ConvertsToPlainJsonForCommandAnswers) {
  nlohmann::json j = api_error("FORBIDDEN", "no", nullptr);
  EXPECT_FALSE(j.contains("data"));
  EXPECT_EQ(j["error"]["code"], "FORBIDDEN");
  EXPECT_TRUE(j["meta"]["ts"].is_string());
  nlohmann::json read = IdentityMdRead{"x", "1", std::nullopt};
  EXPECT_TRUE(read["updated_by"].is_null());
}

// The approver is checked before the date: with both blank, as in " \t" and "\n", the approved_by
// error comes out. The date only has to be non-blank, and an empty token is accepted.
TEST(ApprovalProof, ValidationOrder) {
  struct Case {
    std::optional<ApprovalProof> proof;
    const char* error;
  } cases[] = {
      {std::nullopt, "Approval proof is required."},
      {ApprovalProof{"   ", "2026", {}}, "approval.approved_by cannot be empty."},
      {ApprovalProof{" \t", "\n", {}}, "approval.approved_by cannot be empty."},
      {ApprovalProof{"user", " ", {}}, "approval.approved_at cannot be empty."},
      {ApprovalProof{"user", "not a date", {}}, nullptr},
      {ApprovalProof{"user", "t", ""}, nullptr},
  };
  for (const auto& c : cases) {
    auto status = validate_approval(c.proof);
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.error);
    } else {
      EXPECT_TRUE(status);
    }
  }
}

}  // namespace

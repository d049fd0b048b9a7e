/*
 * Checks how the account record is parsed, written and protected on disk. Parsing is strict about
 * the fields it knows and lenient about unknown keys, which a later write then drops. Reading and
 * testing for existence are separate questions: a damaged file yields no record but still counts
 * as an account. The write tests inject faults and unserializable data, then read the file back to
 * see that the earlier record survived. Each test that touches the disk works in its own temporary
 * data directory.
 */
#include "crypto/auth_store.h"

#include <gtest/gtest.h>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// The password hash and salt are valid in every record built from this, so a refusal comes from
// the members a case adds or leaves out.
constexpr const char* kBase = R"("password_hash": "$argon2id$x", "key_salt": "c2FsdA==")";

// Takes the extra members as raw JSON text and not as an object, because cases need duplicate
// keys, fractions and broken UTF-8 that a JSON object could not carry.
std::string record(const std::string& extra) {
  return std::string("{") + kBase + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(AuthStore, ParsesOnlyWellFormedRecords) {
  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  // The version has to be a whole number that fits 32 unsigned bits: 4294967295 is the largest
  // accepted and 4294967296 is refused. The onboarding flag must be present and a real boolean, so
  // 0 does not pass for false.
  const std::vector<Case> cases = {
      {"minimal", record(R"("version": 1, "onboarding_complete": false)"), true},
      {"nulls are absent", record(R"("version": 1, "onboarding_complete": true, "username": null)"), true},
      {"unknown key", record(R"("version": 1, "onboarding_complete": true, "theme": {"a": [1, 2]})"), true},
      {"largest version", record(R"("version": 4294967295, "onboarding_complete": true)"), true},
      {"no version", record(R"("onboarding_complete": false)"), false},
      {"no onboarding flag", record(R"("version": 1)"), false},
      {"negative version", record(R"("version": -1, "onboarding_complete": false)"), false},
      {"fractional version", record(R"("version": 1.5, "onboarding_complete": false)"), false},
      {"string version", record(R"("version": "1", "onboarding_complete": false)"), false},
      {"version beyond 32 bits", record(R"("version": 4294967296, "onboarding_complete": false)"), false},
      {"flag as number", record(R"("version": 1, "onboarding_complete": 0)"), false},
      {"duplicate key", record(R"("version": 1, "version": 1, "onboarding_complete": false)"), false},
      {"username of wrong type", record(R"("version": 1, "onboarding_complete": false, "username": 5)"), false},
      {"array", "[1]", false},
      {"not JSON", "{", false},
      {"invalid UTF-8", record("\"version\": 1, \"onboarding_complete\": false, \"username\": \"\xff\""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth(c.text).has_value(), c.parses) << c.name;

  // A repeated "version" at the top level is refused above, but the repeated "k" sits inside an
  // unknown key's value and does no harm.
  auto nested_dup = parse_auth(record(R"("version": 1, "onboarding_complete": false, "x": {"k": 1, "k": 2})"));
  EXPECT_TRUE(nested_dup.has_value()) << "values of unknown keys are not examined";

  auto minimal = parse_auth(record(R"("version": 7, "onboarding_complete": true)"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->version, 7u);
  EXPECT_FALSE(minimal->username);
  EXPECT_FALSE(minimal->first_name);
  EXPECT_FALSE(minimal->stay_logged_in_device_id);
}

TEST(AuthStore, WritesAllEightKeysInOrderAndDropsUnknownOnes) {
  TempDataDir data;
  // The input has an unknown "theme" and lacks several optional keys. After the rewrite the first
  // is gone and the absent ones are spelled out as null, in a fixed order.
  write_file(auth_path(data.data()), record(R"("version": 1, "onboarding_complete": false, "theme": "dark",
                                                "username": "ana")"));
  auto auth = read_auth(data.data());
  ASSERT_TRUE(auth);
  ASSERT_TRUE(write_auth(data.data(), *auth));
  EXPECT_EQ(read_file(auth_path(data.data())),
            "{\n"
            "  \"version\": 1,\n"
            "  \"password_hash\": \"$argon2id$x\",\n"
            "  \"key_salt\": \"c2FsdA==\",\n"
            "  \"onboarding_complete\": false,\n"
            "  \"stay_logged_in_device_id\": null,\n"
            "  \"onboarding_bridge_device_id\": null,\n"
            "  \"username\": \"ana\",\n"
            "  \"first_name\": null\n"
            "}");
  // The nulls just written read back as absent values, so the record compares equal after the
  // round trip.
  EXPECT_EQ(read_auth(data.data()), auth);
  EXPECT_FALSE(fs::exists(data.data() / "user/settings/auth.jsonqmtmp"));
}

TEST(AuthStore, MissingOrDamagedFileReadsAsNothing) {
  TempDataDir data;
  EXPECT_FALSE(read_auth(data.data()));
  EXPECT_FALSE(account_exists(data.data()));
  write_file(auth_path(data.data()), "{\"version\":");
  EXPECT_FALSE(read_auth(data.data()));
  // Existence does not depend on the content. If it did, a truncated file would look like an
  // instance where no account was ever made.
  EXPECT_TRUE(account_exists(data.data()));
}

TEST(AuthStore, FailedWriteKeepsThePreviousFile) {
  TempDataDir data;
  // The values follow the order of the struct's members, so swapping two members of the same type
  // would still compile and silently shift the values here.
  AuthStore first{1, "$argon2id$first", "c2FsdA==", false, std::nullopt, "device", "ana", "Ana"};
  ASSERT_TRUE(write_auth(data.data(), first));
  AuthStore second = first;
  second.password_hash = "$argon2id$second";
  // The three faults strike at successive stages of replacing the file. The fault is scoped to one
  // pass, so the next starts without it.
  for (auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::ScopedFault fault({point, 0, "auth.json", false});
    EXPECT_FALSE(write_auth(data.data(), second));
    EXPECT_EQ(read_auth(data.data()), first);
  }
  AuthStore bad = first;
  // The byte 0xff never occurs in valid UTF-8, so this write fails while producing the JSON and
  // not in file I/O, and the old record must survive that as well.
  bad.username = std::string("\xff");
  auto st = write_auth(data.data(), bad);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to serialize auth.json: ")) << st.error();
  EXPECT_EQ(read_auth(data.data()), first);
}

}  // namespace
}  // namespace quillmere::crypto

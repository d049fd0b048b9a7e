// The file-operation audit view over a log written by the real persistent sink: plain and sealed
// frames, a locked vault, a torn or damaged frame, the filters and their chain positions, the
// display names, and a chain that does not verify.
#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "binder/audit_view.h"
#include "security/audit_store.h"
#include "support/temp_dir.h"
#include "workspace_v1/fixture.h"

namespace quillmere::binder {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using security::Decision;
using security::DenyReason;
using security::FsAuditRecord;
using security::FsOpKind;

// Adds three things to the workspace instance: a captured log in which the chain warning can be
// looked for, helpers that write records through the real sink, and helpers that list them through
// the view.
class AuditView : public workspace_v1::testing::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    previous_ = spdlog::default_logger();
    // Replaces the process-wide logger, so the warning lands in log_ instead of the console.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)));
  }
  void TearDown() override {
    // The captured logger writes into log_, a member of this fixture, so the old one must be back
    // before the fixture is destroyed.
    spdlog::set_default_logger(previous_);
    Instance::TearDown();
  }

  // Builds a record whose decision follows from the reason: a deny reason makes it Deny, none
  // makes it Allow. The fixed timestamp lets a test compare a whole row.
  static FsAuditRecord rec(std::string session, std::string path, FsOpKind op = FsOpKind::Read,
                           std::optional<DenyReason> denied = std::nullopt, std::string agent = "ada") {
    return FsAuditRecord{1700000000, std::move(agent), std::move(session), security::SnapshotId{}, op,
                         std::move(path), denied ? Decision::Deny : Decision::Allow, denied};
  }
  void append(const std::vector<FsAuditRecord>& records) {
    // Each call opens a new sink on the same log, so a test that appends several times also checks
    // that a new sink carries on the chain already in the file.
    security::PersistentAuditSink sink(data());
    // A failed assertion leaves only this helper; the calling test runs on with the records
    // written so far.
    for (const FsAuditRecord& r : records) ASSERT_TRUE(sink.append_fs(r));
  }
  fs::path file() const { return security::audit_path(located()); }
  // A failed listing is recorded as a test failure and yields a null value, which differs from the
  // empty array of a log without matches.
  nlohmann::json list(std::optional<std::string> session = std::nullopt,
                      std::optional<std::string> agent = std::nullopt) {
    auto rows = list_fs_audit_records(session, agent);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : nlohmann::json();
  }
  static std::vector<std::string> paths(const nlohmann::json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at("path").get<std::string>());
    return out;
  }
  // Searches everything logged since SetUp, so one check at the end of a test covers all its
  // listings.
  bool warned() const { return log_.str().find("FS audit chain verification FAILED") != std::string::npos; }

  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(AuditView, AFreshInstanceListsNothingAndWarnsOfNothing) {
  EXPECT_EQ(list(), nlohmann::json::array());
  EXPECT_FALSE(warned());
}

TEST_F(AuditView, RowsCarryTheDisplayNamesAndTheirPlaceInTheFile) {
  append({rec("s1", "/w/a.txt"), rec("s1", "/w/new", FsOpKind::CreateDir),
          rec("s1", "/elsewhere/x", FsOpKind::Write, DenyReason::KernelLandlock),
          rec("s1", "/w/b", FsOpKind::Write, DenyReason::NoExecutor)});
  const nlohmann::json rows = list();
  ASSERT_EQ(rows.size(), 4u);
  // Compares the complete row, so an added or renamed field fails here. An allowed operation
  // carries deny_reason as null instead of leaving it out.
  EXPECT_EQ(rows[0], (nlohmann::json{{"ts_secs", 1700000000}, {"agent_id", "ada"}, {"session_id", "s1"},
                                     {"op", "Read"}, {"path", "/w/a.txt"}, {"decision", "Allow"},
                                     {"deny_reason", nullptr}, {"chain_index", 0}}));
  EXPECT_EQ(rows[1]["op"], "CreateDir");
  EXPECT_EQ(rows[2]["decision"], "Deny");
  EXPECT_EQ(rows[2]["deny_reason"], "KernelLandlock");
  EXPECT_EQ(rows[3]["deny_reason"], "NoExecutor");
  EXPECT_EQ(rows[3]["chain_index"], 3);
  EXPECT_FALSE(warned());
}

// chain_index is the record's zero-based position in the file, not in the filtered result: session
// s1 gives 0, 2 and 4 here, not 0, 1 and 2.
TEST_F(AuditView, FiltersKeepTheChainIndexOfTheWholeFile) {
  append({rec("s1", "/a"), rec("s2", "/b"), rec("s1", "/c", FsOpKind::List, std::nullopt, "bob"), rec("", "/d"),
          rec("s1", "/e")});
  struct Case {
    const char* what;
    // An absent filter matches every record, while an empty string is a real value to compare
    // with.
    std::optional<std::string> session, agent;
    std::vector<std::string> paths;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {"no filter", std::nullopt, std::nullopt, {"/a", "/b", "/c", "/d", "/e"}, {0, 1, 2, 3, 4}},
      {"by session", "s1", std::nullopt, {"/a", "/c", "/e"}, {0, 2, 4}},
      {"by session and agent", "s1", "ada", {"/a", "/e"}, {0, 4}},
      {"by agent", std::nullopt, "bob", {"/c"}, {2}},
      {"an empty session matches only empty ids", "", std::nullopt, {"/d"}, {3}},
      {"ids compare exactly", "S1", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    const nlohmann::json rows = list(c.session, c.agent);
    EXPECT_EQ(paths(rows), c.paths) << c.what;
    std::vector<int> indexes;
    for (const auto& r : rows) indexes.push_back(r["chain_index"].get<int>());
    EXPECT_EQ(indexes, c.indexes) << c.what;
  }
}

TEST_F(AuditView, SealedFramesListWhileUnlockedAndEndTheListWhileLocked) {
  // The vault's state at the time of writing decides the frame: records appended while locked are
  // plain, those appended while unlocked are sealed.
  lock();
  append({rec("s1", "/plain1"), rec("s1", "/plain2")});
  unlock();
  append({rec("s1", "/sealed3")});
  lock();
  append({rec("s1", "/plain4")});
  // "/plain4" is readable in itself but comes after the sealed frame, and the list stops there
  // instead of skipping it.
  EXPECT_EQ(paths(list()), (std::vector<std::string>{"/plain1", "/plain2"}))
      << "nothing after the frame that cannot be opened";
  unlock();
  EXPECT_EQ(paths(list()), (std::vector<std::string>{"/plain1", "/plain2", "/sealed3", "/plain4"}));
  EXPECT_FALSE(warned());
}

TEST_F(AuditView, ACutOrDamagedFrameEndsTheList) {
  append({rec("s1", "/a"), rec("s1", "/b"), rec("s1", "/c")});
  const std::string whole = read_file(file());
  // A frame is a 5-byte header followed by its body, and the header starts with the low byte of
  // the body's length. With a body of 80 bytes, first is 85. Reading a single byte works only for
  // bodies under 256 bytes, so much longer ids or paths in this test would shift both offsets.
  const std::size_t first = 5 + static_cast<unsigned char>(whole[0]);
  const std::size_t second = first + 5 + static_cast<unsigned char>(whole[first]);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> paths;
  };
  std::string promised = whole.substr(0, second);
  // The header announces 255 bytes, but only the five of "short" follow.
  promised += std::string("\xff\x00\x00\x00\x00", 5) + "short";
  std::string garbled = whole;
  // Claims 127 characters for an id that has three, while the frame's own length stays right.
  garbled[first + 5 + 8] = '\x7f';  // the second record's agent id length
  // Puts a complete frame with a four-byte body between the first and second records, so its
  // length is honest but the body is too small.
  std::string tiny = whole.substr(0, first) + std::string("\x04\x00\x00\x00\x00", 5) + "abcd" + whole.substr(first);
  const Case cases[] = {
      {"a last frame promising more than remains", promised, {"/a", "/b"}},
      {"a last frame cut inside its body", whole.substr(0, whole.size() - 3), {"/a", "/b"}},
      {"a last frame cut inside its length", whole.substr(0, second + 3), {"/a", "/b"}},
      {"a record that does not decode hides the readable ones after it", garbled, {"/a"}},
      {"a body too short for its link hash", tiny, {"/a"}},
  };
  for (const Case& c : cases) {
    write_file(file(), c.bytes);
    EXPECT_EQ(paths(list()), c.paths) << c.what;
  }
}

TEST_F(AuditView, AChainThatDoesNotVerifyIsLoggedAndStillListed) {
  append({rec("s1", "/a"), rec("s1", "/b")});
  std::string bytes = read_file(file());
  // The link hash closes the body, so its last byte is the last of the frame. Flipping one bit
  // there leaves the record itself decodable and breaks only the chain.
  bytes[5 + static_cast<unsigned char>(bytes[0]) - 1] ^= 0x01;  // the first frame's link hash
  write_file(file(), bytes);
  // Damage to the chain is reported in the log and does not shorten the list, unlike a frame that
  // cannot be decoded.
  EXPECT_EQ(paths(list()), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(warned());
}

TEST_F(AuditView, FailuresAreSaidInWords) {
  fs::create_directories(file());  // a folder where the log should be: it cannot be read
  auto rows = list_fs_audit_records(std::nullopt, std::nullopt);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().rfind("audit load failed: ", 0), 0u) << rows.error();
  // Clears the obstacle, so the next failure comes from the missing data directory alone.
  fs::remove_all(data() / "audit");

  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (data() / "missing").string());
  // HOME is redirected as well, so the lookup cannot fall back to a data directory there.
  quillmere::testing::ScopedEnv no_home("HOME", (data() / "missing-home").string());
  rows = list_fs_audit_records(std::nullopt, std::nullopt);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "QuillmereData directory not found.");
}

}  // namespace
}  // namespace quillmere::binder

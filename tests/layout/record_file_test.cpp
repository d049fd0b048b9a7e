// Record files: loading that tells a missing file from an unusable one (under each rule of what
// "missing" means), sealed and plain saves, appends to logs, and updates that never replace an
// unusable file and never lose a concurrent change.
#include "layout/record_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/record.h"
#include "crypto/vault.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::layout {
namespace {
struct Counter {
  std::string name;
  std::uint64_t count = 0;
};
}  // namespace
}  // namespace quillmere::layout

template <>
struct quillmere::codec::RecordTraits<quillmere::layout::Counter> {
  static constexpr std::string_view name = "Counter";
  static constexpr auto fields = std::tuple{
      codec::field("name", &quillmere::layout::Counter::name),
      codec::field("count", &quillmere::layout::Counter::count).defaulted(),
  };
};

namespace quillmere::layout {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;
using Kind = RecordReadError::Kind;

struct RecordFileTest : ::testing::Test {
  TempDataDir dir;
  std::shared_ptr<crypto::MasterKeyVault> vault = crypto::init_global_vault();
  ~RecordFileTest() override { vault->lock(); }
  void unlock() {
    std::array<uint8_t, crypto::kKeySize> bytes{};
    bytes.fill(0x33);
    vault->unlock(crypto::MasterKey(crypto::KeyView(bytes)));
  }
  // Adds one to the count; the refusal names the kind of trouble.
  Result<bool> bump(const RecordFile& file) {
    return update_record(
        file, Counter{"fresh", 0},
        [](Counter& c) -> Result<bool> {
          ++c.count;
          return true;
        },
        [](const RecordReadError& e) { return std::string(e.kind == Kind::kInvalid ? "invalid: " : "unreadable: ") + e.text; });
  }
};

TEST_F(RecordFileTest, MissingInvalidAndStoredRecordsAreToldApart) {
  const RecordFile file{.path = dir.data() / "c.json"};
  auto missing = load_record<Counter>(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(save_record(file, Counter{"a", 2}));
  EXPECT_EQ(read_file(file.path), "{\n  \"name\": \"a\",\n  \"count\": 2\n}");
  EXPECT_EQ(load_record_or(file, Counter{}).count, 2u);
  write_file(file.path, R"({"count":1})");
  auto invalid = load_record<Counter>(file);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, Kind::kInvalid);
  EXPECT_EQ(load_record_or(file, Counter{"fallback"}).name, "fallback");
  const RecordFile compact{.path = dir.data() / "d.json", .pretty = false};
  ASSERT_TRUE(save_record(compact, Counter{"b", 1}));
  EXPECT_EQ(read_file(compact.path), R"({"name":"b","count":1})");
}

// What each rule of "missing" makes of the states a path can be in: none, the text, or the
// reader's error. A store that answers a missing file differently from an unreadable one depends
// on exactly this.
TEST_F(RecordFileTest, EachMissingRuleTellsTheStatesOfAPathApart) {
  const fs::path nothing = dir.data() / "nothing.json";
  const fs::path dangling = dir.data() / "dangling.json";
  fs::create_symlink(dir.data() / "gone.json", dangling);
  const fs::path folder = dir.data() / "folder.json";
  fs::create_directory(folder);
  const fs::path stored = dir.data() / "stored.json";
  write_file(stored, "{}");
  const fs::path linked = dir.data() / "linked.json";
  fs::create_symlink(stored, linked);

  enum Outcome { kNone, kText, kError };
  struct Case {
    fs::path path;
    MissingFile rule;
    Outcome expect;
  };
  const Case cases[] = {
      {nothing, MissingFile::kNothingAtPath, kNone},  {nothing, MissingFile::kNoTarget, kNone},
      {nothing, MissingFile::kReaderError, kError},   {dangling, MissingFile::kNothingAtPath, kError},
      {dangling, MissingFile::kNoTarget, kNone},      {dangling, MissingFile::kReaderError, kError},
      {folder, MissingFile::kNothingAtPath, kError},  {folder, MissingFile::kNoTarget, kError},
      {folder, MissingFile::kReaderError, kError},    {stored, MissingFile::kNothingAtPath, kText},
      {stored, MissingFile::kNoTarget, kText},        {stored, MissingFile::kReaderError, kText},
      {linked, MissingFile::kNoTarget, kText},
  };
  for (const Case& c : cases) {
    auto text = read_record_text({.path = c.path, .missing = c.rule});
    const Outcome got = !text ? kError : (*text ? kText : kNone);
    EXPECT_EQ(got, c.expect) << c.path.filename() << " rule " << static_cast<int>(c.rule);
    if (!text) {
      EXPECT_NE(text.error().find(c.path.filename().string()), std::string::npos) << text.error();
    } else if (*text) {
      EXPECT_EQ(**text, "{}");
    }
  }
  // The same rules hold for a record load: a missing file is none or an unreadable one.
  auto strict = load_record<Counter>({.path = nothing, .missing = MissingFile::kReaderError});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, Kind::kUnreadable);
}

TEST_F(RecordFileTest, AppendsAddToTheEndCutsKeepTheHeadAndAFailedAppendIsReported) {
  const RecordFile log{.path = dir.data() / "events.log", .sealed = true};
  ASSERT_TRUE(append_record_text(log, "one\n"));
  ASSERT_TRUE(append_record_text(log, "two\n"));
  // Appended bytes go in as given: a log seals its own entries.
  EXPECT_EQ(read_file(log.path), "one\ntwo\n");
  {
    fsio::FaultPlan plan;
    plan.point = fsio::FaultPoint::kFsync;
    plan.path_contains = "events.log";
    fsio::ScopedFault fault(plan);
    auto failed = append_record_text(log, "three\n");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("events.log"), std::string::npos) << failed.error();
  }
  // A torn last entry is cut off: the log keeps exactly its first bytes.
  ASSERT_TRUE(append_record_text(log, "thr"));
  ASSERT_TRUE(cut_record_text(log, 8));
  EXPECT_EQ(read_file(log.path), "one\ntwo\n");
}

TEST_F(RecordFileTest, TextThatIsNotUtf8IsRefusedUnlessReadLossily) {
  const fs::path path = dir.data() / "odd.json";
  write_file(path, "{\"name\":\"a\xff\"}");
  EXPECT_FALSE(load_record<Counter>({.path = path}));
  auto lossy = load_record<Counter>({.path = path, .lossy_utf8 = true});
  ASSERT_TRUE(lossy && *lossy);
  EXPECT_EQ((*lossy)->name, "a\xEF\xBF\xBD");
}

TEST_F(RecordFileTest, UpdatesStartFreshAndNeverReplaceAnUnusableFile) {
  const RecordFile plain{.path = dir.data() / "p.json"};
  ASSERT_EQ(bump(plain), Result<bool>(true));
  EXPECT_EQ(load_record_or(plain, Counter{}).name, "fresh");
  write_file(plain.path, "not json");
  auto refused = bump(plain);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid: ")) << refused.error();
  EXPECT_EQ(read_file(plain.path), "not json");

  // A sealed file while the vault is locked cannot be opened: the update is refused, the file kept.
  const RecordFile sealed{.path = dir.data() / "s.json", .sealed = true};
  unlock();
  ASSERT_TRUE(save_record(sealed, Counter{"secret", 5}));
  const std::string stored = read_file(sealed.path);
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  vault->lock();
  auto locked = bump(sealed);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("unreadable: ")) << locked.error();
  EXPECT_EQ(read_file(sealed.path), stored);
  unlock();
  ASSERT_TRUE(bump(sealed));
  EXPECT_EQ(load_record_or(sealed, Counter{}).count, 6u);
}

TEST_F(RecordFileTest, ConcurrentUpdatesLoseNoChange) {
  const RecordFile file{.path = dir.data() / "n.json"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(bump(file));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_record_or(file, Counter{}).count, 200u);
}

}  // namespace
}  // namespace quillmere::layout

// Choosing between the cache and the resource copy, the merge, the torn-cache rebuild, the load
// memo, the sync state and the time stamps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "catalog_fixture.h"
#include "fsio/fault.h"
#include "model_catalog/lookups.h"

namespace quillmere::model_catalog {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

using StoreTest = CatalogFixture;

TEST_F(StoreTest, NeitherFileGivesTheEmptyCatalogueAndWritesNothing) {
  auto c = load_catalog(data(), resources());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->catalog_version, "0.0.0");
  // The stamp is the current time, so only its length is checked: YYYY-MM-DDTHH:MM:SSZ has 20
  // characters.
  EXPECT_EQ(c->updated_at.size(), 20u);
  EXPECT_TRUE(c->providers.empty() && c->categories.empty() && c->models.empty());
  // Not even the cache folder is created when there is nothing to store.
  EXPECT_FALSE(fs::exists(catalog_cache_dir(data())));
}

TEST_F(StoreTest, OnlyTheResourceCopyIsCachedCompactlyThenTheCacheAnswers) {
  write_bundled(catalogue("2025-06-01T00:00:00Z", {row("p", "a")}));
  auto first = load_catalog(data(), resources());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->updated_at, "2025-06-01T00:00:00Z");
  // The first load writes the cache in compact form, whatever layout the resource copy has.
  EXPECT_EQ(read_file(cache_file()), write_catalog_compact(*first));
  const auto before = fs::last_write_time(cache_file());
  auto second = load_catalog(data(), resources());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(write_catalog_compact(*second), write_catalog_compact(*first));
  EXPECT_EQ(fs::last_write_time(cache_file()), before);  // equal stamps: nothing written
}

TEST_F(StoreTest, ANewerResourceCopyIsMergedWithTheCacheOnlyModels) {
  write_bundled(catalogue("2025-06-01T00:00:00Z", {row("p", "a"), row("p", "b")}));
  // Row b is in both catalogues, and c appears twice in the cache alone. The older stamp is what
  // makes the resource copy win.
  ModelCatalog cache = catalogue("2025-05-01T00:00:00Z", {row("p", "b"), row("q", "c"), row("q", "c")});
  cache.models[0].label = "cache's own b";
  cache.providers.clear();
  cache.providers["cache-only"] = {"C", "", "api", "", "c"};
  write_cache(cache);
  auto c = load_catalog(data(), resources());
  ASSERT_TRUE(c.has_value()) << c.error();
  // The resource copy's rows come first, followed by the cache rows whose keys it lacks, in their
  // own order. The two c rows are compared with the resource copy and not with each other, so both
  // stay.
  EXPECT_EQ(keys_of(*c), (std::vector<std::string>{"p:a", "p:b", "q:c", "q:c"}));
  EXPECT_EQ(c->models[1].label, "b");  // the resource copy's row
  EXPECT_TRUE(c->providers.contains("mistral"));
  // Only models are carried over from the cache; the providers are the resource copy's alone.
  EXPECT_FALSE(c->providers.contains("cache-only"));
  // The merged catalogue gets a later stamp than the resource copy, so that copy no longer counts
  // as newer at the next load.
  EXPECT_GT(c->updated_at, "2025-06-01T00:00:00Z");
  EXPECT_EQ(read_file(cache_file()), write_catalog_compact(*c));
}

TEST_F(StoreTest, MergeKeysJoinProviderAndModelWithAColon) {
  write_bundled(catalogue("2025-06-01T00:00:00Z", {row("a:b", "c")}));
  write_cache(catalogue("2025-05-01T00:00:00Z", {row("a", "b:c")}));
  auto c = load_catalog(data(), resources());
  ASSERT_TRUE(c.has_value());
  // Both rows give the key "a:b:c", one from "a:b" and "c", the other from "a" and "b:c". The
  // cache row therefore counts as already present.
  EXPECT_EQ(c->models.size(), 1u);
}

TEST_F(StoreTest, StampsAreComparedAsText) {
  // "2025-6-1" sorts after "2025-10-01..." because '6' > '1'.
  write_bundled(catalogue("2025-6-1", {row("p", "a")}));
  write_cache(catalogue("2025-10-01T00:00:00Z", {row("q", "z")}));
  auto c = load_catalog(data(), resources());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(keys_of(*c), (std::vector<std::string>{"p:a", "q:z"}));
  // An older resource copy leaves the cache as it is.
  write_bundled(catalogue("2000-01-01T00:00:00Z", {row("p", "x")}));
  auto again = load_catalog(data(), resources());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(keys_of(*again), (std::vector<std::string>{"p:a", "q:z"}));
}

TEST_F(StoreTest, ATornCacheIsRebuiltFromTheResourceCopyWithOneWarning) {
  write_bundled(catalogue("2025-06-01T00:00:00Z", {row("p", "a")}));
  const std::string whole = write_catalog_compact(catalogue("2025-07-01T00:00:00Z", {row("q", "b")}));
  // Half of the text is cut away. The lost cache had the later stamp, but a torn cache takes no
  // part in the comparison, so its row b does not come back.
  testing::write_file(cache_file(), whole.substr(0, whole.size() / 2));

  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  auto c = load_catalog(data(), resources());
  // The second load runs while the log is still captured, so a repeated warning would be seen.
  auto second = load_catalog(data(), resources());
  // The old logger goes back before the fatal assertions. One of them could leave the test early,
  // and the default logger would then keep writing to a local stream that no longer exists.
  spdlog::set_default_logger(previous);

  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(keys_of(*c), (std::vector<std::string>{"p:a"}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(read_file(cache_file()), write_catalog_compact(*c));
  const std::string text = log.str();
  EXPECT_NE(text.find("rebuilt from the bundled copy"), std::string::npos) << text;
  // The first and last occurrence are at the same place only when the word appears once.
  EXPECT_EQ(text.find("rebuilt"), text.rfind("rebuilt")) << "one warning only: " << text;
}

TEST_F(StoreTest, LoadErrorsNameTheirFile) {
  // A torn cache with no resource copy to rebuild from still fails, with the reader's text.
  testing::write_file(cache_file(), "{\"catalog_version\":");
  auto c = load_catalog(data(), resources());
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().starts_with("Parse cached catalog: ")) << c.error();
  // Each file is removed before the next fault is set up, so the prefix can only come from the
  // file under test.
  fs::remove(cache_file());
  testing::write_file(bundled_file(), "[]");
  c = load_catalog(data(), resources());
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().starts_with("Parse bundled: ")) << c.error();
  fs::remove(bundled_file());
  fs::create_directories(cache_file());  // a folder where the cache belongs
  c = load_catalog(data(), resources());
  ASSERT_FALSE(c.has_value());
  // The failure comes from reading and not from parsing, and the prefix keeps the two apart. A
  // folder in this place is also not taken for a missing cache.
  EXPECT_TRUE(c.error().starts_with("Read cached catalog: ")) << c.error();
}

TEST_F(StoreTest, ACrashWhileWritingTheCacheLeavesTheOldCacheWhole) {
  const ModelCatalog old = catalogue("2025-05-01T00:00:00Z", {row("p", "old")});
  ASSERT_TRUE(save_catalog_cache(data(), old).has_value());
  {
    // The inner block limits the fault to the second save. The first save must already have
    // succeeded, as its bytes are what has to survive.
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kShortWrite, .path_contains = "model_catalog", .crash = true});
    auto st = save_catalog_cache(data(), catalogue("2025-06-01T00:00:00Z", {row("p", "new")}));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().starts_with("Write catalog: ")) << st.error();
  }
  // Compared byte for byte: the old catalogue is neither shortened nor mixed with the new one.
  EXPECT_EQ(read_file(cache_file()), write_catalog_compact(old));
}

TEST_F(StoreTest, SavesReportAFolderThatCannotBeMade) {
  // A plain file sits where a parent folder is needed, so creating the folder fails. Both savers
  // need that folder and report the same prefix.
  testing::write_file(data() / "system", "a file where the folder belongs");
  auto st = save_catalog_cache(data(), catalogue("t", {}));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().starts_with("Create catalog dir: ")) << st.error();
  auto sync = save_sync_state(data(), {});
  ASSERT_FALSE(sync.has_value());
  EXPECT_TRUE(sync.error().starts_with("Create catalog dir: ")) << sync.error();
}

TEST_F(StoreTest, TheMemoAnswersTheSameAndSeesEveryChange) {
  write_cache(catalogue("2025-05-01T00:00:00Z", {row("p", "a")}));
  auto first = load_catalog_shared(data(), resources());
  auto second = load_catalog_shared(data(), resources());
  ASSERT_TRUE(first && second);
  // Equal addresses mean that both callers share one parsed catalogue.
  EXPECT_EQ(first->get(), second->get()) << "an unchanged file is not parsed again";
  EXPECT_EQ(row_index_of(**first) != nullptr, true);
  EXPECT_EQ(row_index_of(ModelCatalog(**first)), nullptr) << "a copy may be changed: no index";

  // A replaced cache (new inode), a rewrite in place (new time and size) and a new resource
  // copy are each seen at the next call.
  ASSERT_TRUE(save_catalog_cache(data(), catalogue("2025-05-01T00:00:00Z", {row("p", "b")})).has_value());
  auto replaced = load_catalog(data(), resources());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(keys_of(*replaced), std::vector<std::string>{"p:b"});
  // The id is one character longer, so the file size differs even if the clock is too coarse to
  // show a new time.
  write_cache(catalogue("2025-05-01T00:00:00Z", {row("p", "cc")}));
  auto rewritten = load_catalog(data(), resources());
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(keys_of(*rewritten), std::vector<std::string>{"p:cc"});
  write_bundled(catalogue("2025-06-01T00:00:00Z", {row("r", "d")}));
  auto merged = load_catalog(data(), resources());
  ASSERT_TRUE(merged);
  EXPECT_EQ(keys_of(*merged), (std::vector<std::string>{"r:d", "p:cc"}));
}

TEST_F(StoreTest, IndexedLookUpsFindTheFirstRowOfAPair) {
  // The first row of the pair has neither price nor context window and the second has both. An
  // empty answer below proves that the search stops at the first match.
  CatalogModel first = row("openai", "m1"), second = row("openai", "m1");
  second.pricing = CatalogModelPricing{};
  second.context_window = 5;
  write_cache(catalogue("2025-05-01T00:00:00Z", {row("x", "y"), first, second}));
  auto c = load_catalog_shared(data(), resources());
  ASSERT_TRUE(c && row_index_of(**c));
  EXPECT_FALSE(lookup_model_pricing(**c, "openai", "m1").has_value());
  EXPECT_FALSE(lookup_model_context_window(**c, "openai", "m1").has_value());
  // The result points into the catalogue itself, at index 1 because the x row comes before it.
  EXPECT_EQ(find_catalog_row(**c, "openai", "m1"), &(*c)->models[1]);
  EXPECT_EQ(find_catalog_row(**c, "openai", "m2"), nullptr);
  // Joined without a separator, "openaim" and "1" would read the same as "openai" and "m1". The
  // index must keep the two parts apart.
  EXPECT_EQ(find_catalog_row(**c, "openaim", "1"), nullptr);
}

TEST_F(StoreTest, SyncStateRoundTripsAndFallsBackToTheDefault) {
  EXPECT_FALSE(load_sync_state(data()).last_synced_at.has_value());
  SyncState s;
  s.last_synced_at = "2024-03-01T00:00:00Z";
  s.sources["mistral"] = {"2024-03-01T00:00:00Z", 12, "ok"};
  ASSERT_TRUE(save_sync_state(data(), s).has_value());
  EXPECT_EQ(read_file(sync_state_path(data())),
            "{\n  \"last_synced_at\": \"2024-03-01T00:00:00Z\",\n  \"sources\": {\n    \"mistral\": {\n"
            "      \"last_fetched_at\": \"2024-03-01T00:00:00Z\",\n      \"model_count\": 12,\n"
            "      \"status\": \"ok\"\n    }\n  }\n}");
  EXPECT_EQ(load_sync_state(data()).sources.at("mistral").model_count, 12u);
  testing::write_file(sync_state_path(data()), R"({"last_synced_at":"2024-03-01T00:00:00Z"})");
  // Without "sources" the whole state is refused, so even its valid stamp is dropped and the
  // default is returned.
  EXPECT_FALSE(load_sync_state(data()).last_synced_at.has_value());
  testing::write_file(sync_state_path(data()), R"([null,{}])");
  EXPECT_TRUE(load_sync_state(data()).sources.empty());
}

TEST(SyncDue, ComparesTheStampWithNowMinusADayAsText) {
  // The cut-off is one day earlier, 2024-03-01T12:00:00Z.
  const std::uint64_t now = 19784ull * 86400 + 12 * 3600;  // 2024-03-02T12:00:00Z
  struct Case {
    std::optional<std::string> stamp;
    bool due;
  };
  // One second before the cut-off is due, while the exact cut-off is not. The stamp is not parsed:
  // "later" sorts after the cut-off because 'l' comes after '2', so it is not due.
  const Case cases[] = {{std::nullopt, true},          {"2024-03-01T11:59:59Z", true}, {"2024-03-01T12:00:00Z", false},
                        {"", true},                    {"later", false},               {"2024-03-02T00:00:00Z", false}};
  for (const Case& c : cases) {
    SyncState s;
    s.last_synced_at = c.stamp;
    EXPECT_EQ(should_sync_at(s, now), c.due) << c.stamp.value_or("(none)");
  }
  SyncState early;
  early.last_synced_at = "1970-01-01T00:00:00Z";
  // 100 minus 86400 would wrap round in unsigned arithmetic and give a huge cut-off. Held at 0,
  // the cut-off equals the stamp, so no sync is due.
  EXPECT_FALSE(should_sync_at(early, 100));  // the cut-off stays at 0
}

TEST(TimeStamps, CivilDatesAndIsoTexts) {
  struct Case {
    std::uint64_t seconds;
    const char* iso;
  };
  // The cases sit on borders: the last second of a day, the leap day of 2000, and the step from 29
  // February to 1 March 2024 one second apart. The last one has a five-digit year, so its text is
  // 21 characters long.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {11016ull * 86400, "2000-02-29T00:00:00Z"},
      {19783ull * 86400 - 1, "2024-02-29T23:59:59Z"},
      {19783ull * 86400, "2024-03-01T00:00:00Z"},
      {2932897ull * 86400, "10000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso_from_unix_seconds(c.seconds), c.iso);
  // Day 19783 is 1 March 2024, and 31 + 29 = 60 days earlier is 1 January.
  const CivilDate d = unix_days_to_ymd(19723);
  EXPECT_EQ(std::tie(d.year, d.month, d.day), std::make_tuple(2024ull, 1ull, 1ull));
  EXPECT_EQ(now_iso().size(), 20u);
}

}  // namespace
}  // namespace quillmere::model_catalog

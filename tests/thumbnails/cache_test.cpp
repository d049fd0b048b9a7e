// The thumbnail cache: keys, hits and misses, sizes, layouts, failures, the index (its file, its
// damage, its one lock and its debounced write) and least-recently-used eviction, through the
// commands where the page reaches them.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/log_capture.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "thumbnails/cache.h"
#include "thumbnails/commands.h"
#include "thumbnails/fixture.h"

namespace quillmere::thumbnails {
namespace {

using quillmere::testing::LogCapture;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class ThumbnailCache : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    {
      app::ModuleRegistration registration(table_, "thumbnails", {46});
      register_commands(table_);
    }
    pictures_ = env_.root() / "pictures";
    fs::create_directories(pictures_);
  }
  void TearDown() override { flush_pending_index(); }

  fs::path folder() const { return fs::canonical(env_.data()) / ".cache" / "thumbnails"; }
  fs::path picture(const std::string& name, const std::string& args) { return make_picture(pictures_ / name, args); }
  // The index as the cache holds it, written out first.
  ThumbnailIndex index() {
    flush_pending_index();
    return load_index(folder());
  }
  std::string thumb(const fs::path& source, std::optional<std::uint32_t> width = std::nullopt) {
    Json args{{"sourcePath", source.string()}};
    if (width) args["maxWidth"] = *width;
    return ok("get_thumbnail_path", args).get<std::string>();
  }

  TempDataDir env_;
  fs::path pictures_;
};

TEST(ThumbnailKey, HashesCanonicalPathMtimeAndSize) {
  // FNV-1a 64 of the empty input is its offset basis; of "a" the published value.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  quillmere::testing::TempDir dir;
  const fs::path file = dir.path() / "p.png";
  write_file(file, "12345");
  ::utimbuf times{1'700'000'000, 1'700'000'000};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
  std::string input = fs::canonical(file).string();
  for (std::uint64_t v : {std::uint64_t(1'700'000'000), std::uint64_t(5)})
    for (int i = 0; i < 8; ++i) input.push_back(char((v >> (8 * i)) & 0xff));
  auto key = thumbnail_cache_key(file);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, fmt::format("{:016x}.png", fnv1a_64(input)));
  // Reached through a link it is the same file, and the same key.
  fs::create_symlink(file, dir.path() / "link.png");
  EXPECT_EQ(thumbnail_cache_key(dir.path() / "link.png"), key);
  auto missing = thumbnail_cache_key(dir.path() / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Cannot stat " + (dir.path() / "gone.png").string() + ": "));
}

TEST(ThumbnailSize, WidthCappedNeverEnlargedHeightRoundedHalfAway) {
  const struct {
    std::uint32_t w, h, max, tw, th;
  } cases[] = {{300, 50, 400, 300, 50},  {1000, 333, 400, 400, 133}, {800, 333, 400, 400, 167},
               {500, 200, 0, 1, 1},      {4000, 1, 400, 400, 1},     {1, 4000, 400, 1, 4000},
               {4000, 3000, 400, 400, 300}};
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.max), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h << " @" << c.max;
  }
}

// A miss makes the thumbnail once; later requests, whatever their width, hit the same file; the
// index records the canonical source. Reached through a link, the source is the same.
TEST_F(ThumbnailCache, MissMakesOnceHitsReuseWhateverTheWidth) {
  const fs::path src = picture("wide.jpg", "-size 1000x333 gradient:red-blue");
  const std::string first = thumb(src);  // maxWidth absent: 400
  EXPECT_EQ(fs::path(first).parent_path(), folder());
  const PngHeader h = png_header(first);
  EXPECT_EQ(h.width, 400u);
  EXPECT_EQ(h.height, 133u);
  const auto made = fs::last_write_time(first);
  fs::create_symlink(src, pictures_ / "link.jpg");
  EXPECT_EQ(thumb(pictures_ / "link.jpg", 120), first);
  EXPECT_EQ(thumb(src, 1000), first);
  EXPECT_EQ(png_header(first).width, 400u);
  EXPECT_GE(fs::last_write_time(first), made);
  const ThumbnailIndex idx = index();
  ASSERT_EQ(idx.entries.size(), 1u);
  EXPECT_EQ(idx.entries.begin()->first, fs::path(first).filename().string());
  EXPECT_EQ(idx.entries.begin()->second.source_path, fs::canonical(src).string());
  EXPECT_NEAR(double(idx.entries.begin()->second.last_accessed), double(now_unix_secs()), 5.0);
  // The file on disk is what the record says: pretty JSON, two spaces, fields in order.
  const std::string text = read_file(index_path(folder()));
  EXPECT_NE(text.find("{\n  \"entries\": {\n    \""), std::string::npos) << text;
  EXPECT_LT(text.find("source_path"), text.find("last_accessed"));
}

// Thumbnails keep the picture's layout: grey stays grey, 16 bits stay 16 bits, alpha stays.
TEST_F(ThumbnailCache, ThumbnailsKeepTheLayout) {
  const struct {
    const char* name;
    const char* args;
    int depth, color_type;
  } cases[] = {
      {"g16.png", "-size 600x300 gradient: -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16",
       16, 0},
      {"rgba16.png", "-size 600x300 gradient:red-none PNG64:", 16, 6},
      {"grey.jpg", "-size 600x300 gradient: -colorspace Gray -type Grayscale", 8, 0},
      {"ga.png", "-size 600x300 gradient:white-none -colorspace Gray -define png:color-type=4", 8, 4},
      {"rgb.webp", "-size 600x300 gradient:red-blue", 8, 2},
      {"a.gif", "-size 600x300 gradient:red-blue", 8, 6},
  };
  for (const auto& c : cases) {
    const PngHeader h = png_header(thumb(picture(c.name, c.args)));
    EXPECT_EQ(h.width, 400u) << c.name;
    EXPECT_EQ(h.height, 200u) << c.name;
    EXPECT_EQ(h.depth, c.depth) << c.name;
    EXPECT_EQ(h.color_type, c.color_type) << c.name;
  }
}

TEST_F(ThumbnailCache, NarrowSourcesKeepTheirSizeAndZeroWidthGivesOnePixel) {
  EXPECT_EQ(png_header(thumb(picture("narrow.png", "-size 300x120 xc:red"), 400)).width, 300u);
  const PngHeader one = png_header(thumb(picture("any.png", "-size 90x60 xc:blue"), 0));
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
}

// Failures name the path; a failed miss leaves no thumbnail and no entry behind.
TEST_F(ThumbnailCache, FailuresInWordsLeaveNothingBehind) {
  const fs::path text = pictures_ / "x.png";
  write_file(text, "not a picture at all");
  const fs::path huge = pictures_ / "bomb.png";
  write_file(huge, declared_png(16384, 16384));
  const fs::path unknown = pictures_ / "notes.txt";
  write_file(unknown, "plain words");
  fs::create_directories(pictures_ / "folder.png");
  const struct {
    fs::path source;
    std::string starts;
  } cases[] = {
      {text, "Cannot decode " + text.string() + ": "},
      {huge, "Cannot decode " + huge.string() + ": the picture declares 16384 x 16384 pixels"},
      {unknown, "Cannot decode " + unknown.string() + ": "},
      {pictures_ / "folder.png", "Source file not found: " + (pictures_ / "folder.png").string()},
      {pictures_ / "missing.png", "Source file not found: " + (pictures_ / "missing.png").string()},
  };
  for (const auto& c : cases) {
    const std::string e = error("get_thumbnail_path", {{"sourcePath", c.source.string()}});
    EXPECT_TRUE(e.starts_with(c.starts)) << e;
  }
  EXPECT_TRUE(index().entries.empty());
  for (const auto& entry : fs::directory_iterator(folder())) ADD_FAILURE() << "left behind: " << entry.path();
}

// A rewrite that changes the size is a new source identity with its own thumbnail; the old one
// stays until eviction or a purge.
TEST_F(ThumbnailCache, ChangedSourceGetsANewThumbnail) {
  const fs::path src = picture("p.png", "-size 50x50 xc:red");
  const std::string before = thumb(src);
  make_picture(src, "-size 80x50 xc:blue");
  const std::string after = thumb(src);
  EXPECT_NE(after, before);
  EXPECT_TRUE(fs::exists(before));
  EXPECT_EQ(png_header(after).width, 80u);
  EXPECT_EQ(index().entries.size(), 2u);
}

// A damaged index is logged at each load and replaced by the next write, which starts empty.
TEST_F(ThumbnailCache, DamagedIndexIsLoggedAndReplaced) {
  fs::create_directories(folder());
  const struct {
    const char* text;
    const char* why;
  } cases[] = {{"{not json", "parse error"},
               {R"({"entries":{"0000000000000001.png":{"source_path":"/a"}}})", "missing field `last_accessed`"},
               {R"({"entries":{"k":{"source_path":"/a","last_accessed":-3}}})", "non-negative"},
               {R"([1,2])", "not a JSON object"}};
  for (const auto& c : cases) {
    write_file(index_path(folder()), c.text);
    LogCapture logs;
    EXPECT_TRUE(load_index(folder()).entries.empty()) << c.text;
    ASSERT_EQ(logs.records().size(), 1u) << c.text;
    const std::string line = logs.texts()[0];
    EXPECT_TRUE(line.starts_with("Thumbnail index corrupted at " + index_path(folder()).string() + ": ")) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(": rebuilding from scratch")) << line;
    EXPECT_EQ(logs.records()[0].target, "quillmere_engine::thumbnails");
  }
  // Unknown fields are ignored.
  write_file(index_path(folder()), R"({"entries":{"k.png":{"source_path":"/a","last_accessed":7,"x":1}},"v":2})");
  EXPECT_EQ(load_index(folder()).entries.at("k.png"), (ThumbnailIndexEntry{"/a", 7}));
  write_file(index_path(folder()), "{not json");
  thumb(picture("p.png", "-size 20x20 xc:red"));
  EXPECT_EQ(index().entries.size(), 1u);
}

// Requests from many threads at once keep every entry: the index's read-modify-write cycles are
// serialised, so none overwrites another's entry with an older copy.
TEST_F(ThumbnailCache, ConcurrentRequestsKeepEachOthersEntries) {
  std::vector<fs::path> sources;
  for (int i = 0; i < 12; ++i) sources.push_back(picture(fmt::format("p{}.png", i), fmt::format("-size {}x20 xc:red", 20 + i)));
  std::vector<std::thread> threads;
  std::vector<std::string> errors(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto r = get_or_create_thumbnail(sources[i], 400);
        if (!r) errors[i] = r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(index().entries.size(), sources.size());
}

// A burst of snapshots waits for one debounced write, which writes the last of them; a flush
// writes the waiting one at once.
TEST_F(ThumbnailCache, BurstOfSnapshotsWritesTheLastOne) {
  fs::create_directories(folder());
  ThumbnailIndex last;
  for (int i = 0; i < 10; ++i) {
    last.entries[fmt::format("{:016x}.png", i)] = {"/src/" + std::to_string(i), std::uint64_t(i)};
    schedule_index_persist(folder(), last);
  }
  // The writer gets to it on its own (no flush): wait for it without a deadline of our own.
  for (int i = 0; i < 2000 && load_index(folder()) != last; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(load_index(folder()), last);

  last.entries["ffffffffffffffff.png"] = {"/src/x", 1};
  schedule_index_persist(folder(), last);
  flush_pending_index();
  EXPECT_EQ(load_index(folder()), last);
}

// Ghost entries go on the next miss; past 500 entries the least recently used goes with its file.
TEST_F(ThumbnailCache, EvictionKeepsFiveHundredAndSweepsGhosts) {
  fs::create_directories(folder());
  auto seed = [&](std::size_t n) {
    for (const auto& e : fs::directory_iterator(folder())) fs::remove(e.path());
    ThumbnailIndex idx;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = fmt::format("{:016x}.png", i + 1);
      write_file(folder() / key, "png");
      idx.entries[key] = {"/old/" + std::to_string(i), 1000 + i};
    }
    ASSERT_TRUE(save_index(folder(), idx));
  };
  const fs::path src = picture("new.png", "-size 10x10 xc:red");
  {
    seed(500);
    LogCapture logs;
    thumb(src);
    EXPECT_TRUE(logs.contains("Thumbnail cache: evicted 1 LRU entries (now 500 total)"));
    const ThumbnailIndex idx = index();
    EXPECT_EQ(idx.entries.size(), 500u);
    EXPECT_FALSE(idx.entries.contains("0000000000000001.png"));
    EXPECT_FALSE(fs::exists(folder() / "0000000000000001.png"));
  }
  {
    seed(499);
    LogCapture logs;
    thumb(src);
    EXPECT_FALSE(logs.contains_prefix("Thumbnail cache: evicted"));
    EXPECT_EQ(index().entries.size(), 500u);
  }
  {
    seed(3);
    fs::remove(folder() / "0000000000000002.png");
    LogCapture logs;
    thumb(picture("other.png", "-size 12x10 xc:red"));
    EXPECT_TRUE(logs.contains("Thumbnail cache: removed 1 ghost entries"));
    EXPECT_FALSE(index().entries.contains("0000000000000002.png"));
  }
}

// A key that is no plain file name never reaches a file outside the cache folder.
TEST_F(ThumbnailCache, KeysThatAreNotPlainNamesAreGhosts) {
  fs::create_directories(folder());
  const fs::path outside = env_.root() / "precious.png";
  write_file(outside, "keep");
  ThumbnailIndex idx;
  for (const char* key : {"../../../precious.png", "..", ".", ""}) idx.entries[key] = {"/x", 0};
  for (int i = 0; i < 501; ++i) {
    const std::string key = fmt::format("{:016x}.png", i + 1);
    write_file(folder() / key, "png");
    idx.entries[key] = {"/y", 10};
  }
  maybe_evict_lru(folder(), idx);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(idx.entries.size(), 500u);
  EXPECT_FALSE(idx.entries.contains(".."));
}

TEST_F(ThumbnailCache, NoDataDirectoryIsAnError) {
  quillmere::testing::ScopedEnv none("QUILLMERE_DATA_DIR", (env_.root() / "nowhere").string());
  quillmere::testing::ScopedEnv home("HOME", (env_.root() / "nowhere").string());
  const fs::path src = picture("p.png", "-size 10x10 xc:red");
  EXPECT_EQ(error("get_thumbnail_path", {{"sourcePath", src.string()}}), "QuillmereData directory not found");
}

}  // namespace
}  // namespace quillmere::thumbnails

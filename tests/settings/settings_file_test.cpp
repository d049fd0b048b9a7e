// Settings files: defaults for a missing file, merges of partial updates (nested objects, null
// back to the default, wrong types refused), the change event, unusable files kept, and merges
// from many threads that all take effect.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/headless_app_handle.h"
#include "codec/record.h"
#include "codec/text_reader.h"
#include "support/temp_dir.h"

namespace quillmere::settings {
namespace {
// Runs a SettingsFile over a small record with a nested object, so that defaults, merging and
// refusal can be seen at both levels. The record types come first, then the codec traits that name
// their fields, and only then the fixture that instantiates SettingsFile with them. A test usually
// writes the stored text, merges a parsed patch and compares both the returned settings and what a
// fresh load gives. Passing events_ to merge makes the change events visible; without it a merge
// is checked by its result alone.
struct Font {
  std::string family = "Mono";
  std::uint32_t size = 12;
};
// The initialisers are the defaults, used for a missing file, a missing key and a key patched with
// null. theme has none, so it goes back to empty and is written as null.
struct EditorSettings {
  std::uint32_t tab_width = 4;
  bool word_wrap = true;
  std::optional<std::string> theme;
  Font font;
};
}  // namespace
}  // namespace quillmere::settings

// A specialisation has to stand in a namespace enclosing the template, so the settings namespace
// is closed for it and opened again afterwards.
template <>
struct quillmere::codec::RecordTraits<quillmere::settings::Font> {
  static constexpr std::string_view name = "Font";
  static constexpr auto fields = std::tuple{
      codec::field("family", &quillmere::settings::Font::family).defaulted(),
      codec::field("size", &quillmere::settings::Font::size).defaulted(),
  };
};
template <>
struct quillmere::codec::RecordTraits<quillmere::settings::EditorSettings> {
  using S = quillmere::settings::EditorSettings;
  static constexpr std::string_view name = "EditorSettings";
  // The order here is also the order of the keys in the written text, which the merge cases
  // compare literally.
  static constexpr auto fields = std::tuple{
      codec::field("tab_width", &S::tab_width).defaulted(),
      codec::field("word_wrap", &S::word_wrap).defaulted(),
      codec::field("theme", &S::theme).optional(),
      codec::field("font", &S::font).defaulted(),
  };
};

namespace quillmere::settings {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// The parse result is dereferenced unchecked, so pass only well-formed JSON; broken text goes
// straight into the file through write_file.
codec::Value value_of(std::string_view text) { return *codec::parse(text); }

class SettingsFileTest : public ::testing::Test {
 protected:
  quillmere::testing::TempDir dir_;
  // Members are initialised in the order they are declared, so dir_ must stay above path_, and
  // path_ above file_.
  fs::path path_ = dir_.path() / "config" / "editor.json";
  SettingsFile<EditorSettings> file_{"editor", layout::RecordFile{.path = path_}};
  std::shared_ptr<app::HeadlessAppHandle> events_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(SettingsFileTest, MissingFileReadsAsTheDefaultsAndIsNotCreated) {
  auto loaded = file_.load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->tab_width, 4u);
  EXPECT_TRUE(loaded->word_wrap);
  EXPECT_EQ(loaded->font.family, "Mono");
  EXPECT_FALSE(fs::exists(path_));
}

// Each case merges into the same stored file: {"tab_width": 2, "theme": "light", "font": {"family": "Serif", "size": 14}}.
TEST_F(SettingsFileTest, PartialUpdatesMergeIntoTheStoredSettings) {
  struct Case {
    std::string name;
    std::string patch;
    std::string stored;  // the file's whole text afterwards, compact
  };
  // The stored text has no word_wrap, so its default true appears in each result that does not
  // patch it. Null works inside a nested object too: the family returns to Mono while the size
  // stays 14.
  const std::vector<Case> cases = {
      {"one key", R"({"word_wrap": false})",
       R"({"tab_width":2,"word_wrap":false,"theme":"light","font":{"family":"Serif","size":14}})"},
      {"a nested object merges key by key", R"({"font": {"size": 16}})",
       R"({"tab_width":2,"word_wrap":true,"theme":"light","font":{"family":"Serif","size":16}})"},
      {"null puts a key back to its default", R"({"tab_width": null, "theme": null, "font": {"family": null}})",
       R"({"tab_width":4,"word_wrap":true,"theme":null,"font":{"family":"Mono","size":14}})"},
      {"an unknown key is dropped", R"({"ruler": 80})",
       R"({"tab_width":2,"word_wrap":true,"theme":"light","font":{"family":"Serif","size":14}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that no patch builds on the one before.
    write_file(path_, R"({"tab_width": 2, "theme": "light", "font": {"family": "Serif", "size": 14}})");
    auto merged = file_.merge(value_of(c.patch));
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(codec::write_compact(*merged), c.stored);
    // Compared after a fresh load, which shows that the merge reached the disk and not just the
    // returned value.
    EXPECT_EQ(codec::write_compact(*file_.load()), c.stored);
  }
}

TEST_F(SettingsFileTest, ChangeEventCarriesTheWholeSettingsAndOnlyForAChange) {
  ASSERT_TRUE(file_.merge(value_of(R"({"tab_width": 8})"), events_));
  ASSERT_TRUE(file_.merge(value_of(R"({"tab_width": 8})"), events_));  // nothing changes: no write, no event
  const auto records = events_->records();
  // Two merges, one event: the first moves tab_width from its default 4 to 8, the second finds 8
  // already stored.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "settings-changed");
  EXPECT_TRUE(app::payload_fits_catalog(records[0].event, records[0].payload));
  EXPECT_EQ(records[0].payload["name"], "editor");
  EXPECT_EQ(records[0].payload["settings"]["tab_width"], 8);
  // The patch never named font, so its presence shows that the event carries the full settings and
  // not just the patch.
  EXPECT_EQ(records[0].payload["settings"]["font"]["family"], "Mono");
}

// A refused update writes nothing and sends nothing; an unusable file is never replaced.
TEST_F(SettingsFileTest, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string name;
    std::string stored;
    std::string patch;
    std::string error_start;
  };
  // The start of the error tells which side was at fault, the update or the stored file. In the
  // last two cases the patch is valid on its own, so only the stored text can cause the refusal. A
  // size of -1 is a number but does not fit an unsigned field, hence "invalid value" and not
  // "invalid type".
  const std::vector<Case> cases = {
      {"wrong type", R"({"tab_width": 2})", R"({"tab_width": "wide"})", "Invalid settings update: invalid type"},
      {"wrong nested type", R"({"tab_width": 2})", R"({"font": {"size": -1}})", "Invalid settings update: invalid value"},
      {"not an object", R"({"tab_width": 2})", R"([1, 2])", "Invalid settings update: expected an object"},
      {"stored file is not JSON", R"({"tab_width": 2)", R"({"word_wrap": false})", "Settings file "},
      {"stored file has a wrong type", R"({"word_wrap": "yes"})", R"({"tab_width": 3})", "Settings file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path_, c.stored);
    auto merged = file_.merge(value_of(c.patch), events_);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().starts_with(c.error_start)) << merged.error();
    // Compares the raw text, so even a rewrite with the same meaning but other spacing would fail.
    EXPECT_EQ(read_file(path_), c.stored);
  }
  write_file(path_, "{oops");
  EXPECT_TRUE(file_.load().error().starts_with("Settings file " + path_.string() + " is unusable: "));
  // All the cases share one events_, so this single check at the end covers each refusal above.
  EXPECT_TRUE(events_->records().empty());
}

TEST_F(SettingsFileTest, ConcurrentMergesOfDifferentKeysAllTakeEffect) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      // Even threads set tab_width to 100, 102, 104 or 106, odd ones set font.size to 101, 103,
      // 105 or 107. Doubled braces are fmt's escape for a literal brace.
      const std::string patch = i % 2 == 0 ? fmt::format(R"({{"tab_width": {}}})", 100 + i)
                                           : fmt::format(R"({{"font": {{"size": {}}}}})", 100 + i);
      for (int n = 0; n < 20; ++n) ASSERT_TRUE(file_.merge(value_of(patch)));
    });
  }
  // Merged once, while the other threads may still be writing. If one of them wrote back settings
  // it had read earlier, theme would be lost and nothing would set it again.
  ASSERT_TRUE(file_.merge(value_of(R"({"theme": "solar"})")));
  for (auto& t : threads) t.join();
  auto loaded = file_.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->theme, "solar");
  // Which thread writes last is not fixed, so only the lowest possible value is checked; the
  // defaults 4 and 12 would fail.
  EXPECT_GE(loaded->tab_width, 100u);
  EXPECT_GE(loaded->font.size, 101u);
  EXPECT_EQ(loaded->font.family, "Mono");
}

}  // namespace
}  // namespace quillmere::settings

/*
 * Exercises the settings file from both sides: the page's read and write commands, and the direct
 * readers used by the back end. Both work on one editor_settings.json in a temporary data folder,
 * which the tests also fill by hand with odd or broken content. A write merges the patch into the
 * stored top-level keys and rewrites the file pretty-printed and sorted. Content that can't be
 * parsed reads as null or as the default, while a missing data folder makes the commands fail.
 */
#include "editor_settings/editor_settings.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "editor_settings/commands.h"
#include "fsio/fault.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::editor_settings {
namespace {

using Json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// GoogleTest builds a new fixture for each test, so each one starts with its own data folder and
// no settings file. The env_ member is set up before the constructor's body registers the
// commands.
class EditorSettingsTest : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  EditorSettingsTest() {
    app::ModuleRegistration registration(table_, "editor_settings", {20});
    register_commands(table_);
  }
  std::string file() { return read_file(env_.data() / "editor_settings.json"); }
  void store(const std::string& text) { write_file(env_.data() / "editor_settings.json", text); }
  // A successful write answers null, so each patch made through this helper checks that too.
  void patch(const Json& p) { EXPECT_TRUE(ok("write_editor_settings", {{"patch", p}}).is_null()); }
  quillmere::testing::TempDataDir env_;
};

// With no file yet, the command answers null and the direct reader gives no value. The written
// text is sorted at each level, not just the top one, is indented by two spaces and has no newline
// at the end.
TEST_F(EditorSettingsTest, FirstWriteCreatesThePrettySortedFile) {
  EXPECT_TRUE(ok("read_editor_settings").is_null());
  EXPECT_FALSE(read_editor_settings_sync().has_value());
  patch({{"fontSize", 14}, {"a", {{"z", 1}, {"b", 2}}}});
  EXPECT_EQ(file(), "{\n  \"a\": {\n    \"b\": 2,\n    \"z\": 1\n  },\n  \"fontSize\": 14\n}");
  EXPECT_EQ(ok("read_editor_settings"), (Json{{"fontSize", 14}, {"a", {{"z", 1}, {"b", 2}}}}));
}

// The merge is one level deep: patching x with {"b":2} drops the old x.a but keeps y. A patch that
// is not an object adds no keys, yet the file is still rewritten in the pretty form. A stored
// array is kept over the patch, whereas content that can't be parsed gives way to it.
TEST_F(EditorSettingsTest, PatchesReplaceTopLevelKeysWhole) {
  struct Case {
    const char* name;
    std::string stored;
    Json patch;
    std::string written;
  };
  const Case cases[] = {
      {"nested objects are replaced, not merged", R"({"x":{"a":1},"y":3})", Json{{"x", {{"b", 2}}}},
       "{\n  \"x\": {\n    \"b\": 2\n  },\n  \"y\": 3\n}"},
      {"null is stored, not removed", R"({"y":3})", Json{{"y", nullptr}}, "{\n  \"y\": null\n}"},
      {"an array patch rewrites the stored object sorted", R"({"b":1,"a":2})", Json::array({1}),
       "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {"a string patch changes nothing", R"({"a":2})", Json("x"), "{\n  \"a\": 2\n}"},
      {"a stored array stays whatever the patch", "[1,2]", Json{{"a", 1}}, "[\n  1,\n  2\n]"},
      {"malformed content is replaced by the patch", "{not json", Json{{"a", 1}}, "{\n  \"a\": 1\n}"},
      {"non-UTF-8 content counts as absent", "\xff\xfe", Json{{"a", 1}}, "{\n  \"a\": 1\n}"},
  };
  for (const Case& c : cases) {
    store(c.stored);
    patch(c.patch);
    EXPECT_EQ(file(), c.written) << c.name;
  }
}

TEST_F(EditorSettingsTest, UnreadableValuesReadAsNull) {
  for (const char* stored : {"{not json", "\xff"}) {
    store(stored);
    EXPECT_TRUE(ok("read_editor_settings").is_null()) << stored;
    EXPECT_FALSE(read_editor_settings_sync().has_value()) << stored;
  }
  // The stored value need not be an object: a bare string is valid JSON and is returned as it is.
  store("\"google_apis\"");
  EXPECT_EQ(ok("read_editor_settings"), "google_apis");
}

// An unset theme is reported as no value, but an unset flavour as "default", and so is any flavour
// here other than the exact "google_apis". The malformed case lacks only its closing brace, and
// still nothing is salvaged from it.
TEST_F(EditorSettingsTest, BackEndReadersTakeSingleTextKeys) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> theme;
    std::string flavor;
  };
  const Case cases[] = {
      {"both keys set", R"({"activeTheme":"saffron","devicePreviewFlavor":"google_apis"})", "saffron", "google_apis"},
      {"the flavour is compared exactly", R"({"devicePreviewFlavor":"GOOGLE_APIS"})", std::nullopt, "default"},
      {"values that are not text count as unset", R"({"activeTheme":3,"devicePreviewFlavor":["google_apis"]})",
       std::nullopt, "default"},
      {"a stored value that is not an object", R"("google_apis")", std::nullopt, "default"},
      {"malformed content", R"({"activeTheme":"saffron")", std::nullopt, "default"},
      {"content that is not UTF-8", "{\"activeTheme\":\"\xff\"}", std::nullopt, "default"},
  };
  EXPECT_EQ(active_theme(), std::nullopt) << "no file";
  EXPECT_EQ(device_preview_flavor(), "default") << "no file";
  for (const Case& c : cases) {
    store(c.stored);
    EXPECT_EQ(active_theme(), c.theme) << c.name;
    EXPECT_EQ(device_preview_flavor(), c.flavor) << c.name;
  }
  // What the page writes is what the back end reads.
  patch({{"activeTheme", "saffron-night"}});
  EXPECT_EQ(read_text_setting("activeTheme"), "saffron-night");
}

// Both variables lead to folders that were not created, so no data folder can be found. The
// commands report this as an error, while the back-end readers treat it like an unset key.
TEST_F(EditorSettingsTest, WithoutADataDirectoryBothCommandsFail) {
  quillmere::testing::ScopedEnv none("QUILLMERE_DATA_DIR", (env_.root() / "missing").string());
  quillmere::testing::ScopedEnv home("HOME", (env_.root() / "nohome").string());
  EXPECT_EQ(error("read_editor_settings"), "QuillmereData directory not found");
  EXPECT_EQ(error("write_editor_settings", {{"patch", {{"a", 1}}}}), "QuillmereData directory not found");
  EXPECT_FALSE(read_editor_settings_sync().has_value());
  EXPECT_EQ(active_theme(), std::nullopt);
  EXPECT_EQ(device_preview_flavor(), "default");
}

// A short write, a failed fsync and a stop just before the rename must all leave the old file in
// place. The stored text is compact, so even a rewrite with the same values would show up as a
// changed layout.
TEST_F(EditorSettingsTest, AFailedWriteKeepsTheStoredFile) {
  store(R"({"a":1})");
  for (fsio::FaultPoint point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::FaultPlan plan;
    plan.point = point;
    plan.path_contains = "editor_settings";
    // The fault lasts for one round of the loop and is limited to paths containing
    // "editor_settings"; the plan is moved in, so it must be complete by this point.
    fsio::ScopedFault fault(std::move(plan));
    EXPECT_TRUE(error("write_editor_settings", {{"patch", {{"a", 2}}}}).starts_with("Failed to write editor settings: "));
    EXPECT_EQ(file(), R"({"a":1})");
  }
}

}  // namespace
}  // namespace quillmere::editor_settings

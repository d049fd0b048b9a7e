// Internet settings and search keys through the settings screen's commands: defaults, the stored
// file written whole, an unusable file reported (never read as defaults), the provider choice
// resolved from the keys present, and the keys stored sealed and shown masked.
#include <gtest/gtest.h>

#include <filesystem>

#include "fsio/fault.h"
#include "internet_api/settings.h"
#include "internet_fixture.h"

namespace quillmere::internet_api {
namespace {

using testing::InternetTest;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using Json = nlohmann::json;

TEST_F(InternetTest, DefaultsWithoutAFileAndTheSavedRecord) {
  // Masked keys are present as null when no key is stored, so the settings screen can rely on the
  // fields being there. With neither key, the automatic choice ends at DuckDuckGo.
  EXPECT_EQ(ok("internet_get_settings"), (Json{{"search_provider", "auto"}, {"max_results", 5}, {"has_brave_key", false},
                                               {"has_serper_key", false}, {"active_provider", "duckduckgo"},
                                               {"brave_key_masked", nullptr}, {"serper_key_masked", nullptr}}));
  // Reading the settings must not create the file; it appears with the first save.
  EXPECT_FALSE(std::filesystem::exists(data_.data() / "internet_settings.json"));

  struct Case {
    Json input;
    std::string stored_provider;
    int stored_count;
  };
  // The count is clamped to 1 through 20, so 0 is stored as 1 and 50 as 20. Provider names are
  // matched with their case, so "Brave" is unknown and is stored as "auto", as is an empty name.
  for (const Case& c : std::vector<Case>{{{{"search_provider", "none"}, {"max_results", 0}}, "none", 1},
                                         {{{"search_provider", "Brave"}, {"max_results", 50}}, "auto", 20},
                                         {{{"search_provider", "serper"}, {"max_results", 7}}, "serper", 7},
                                         {{{"search_provider", ""}, {"max_results", 3}}, "auto", 3}}) {
    auto saved = ok("internet_save_settings", {{"input", c.input}});
    EXPECT_EQ(saved["search_provider"], c.stored_provider) << c.input;
    EXPECT_EQ(saved["max_results"], c.stored_count);
    // The stored text is compared byte for byte: two blanks of indent, the provider before the
    // count, and no line break at the end. A change in the writer's format shows up here.
    EXPECT_EQ(read_file(data_.data() / "internet_settings.json"),
              "{\n  \"search_provider\": \"" + c.stored_provider + "\",\n  \"max_results\": " +
                  std::to_string(c.stored_count) + "\n}");
    EXPECT_EQ(ok("internet_get_settings")["search_provider"], c.stored_provider);
  }
  // A save needs both fields. This is stricter than reading the file, where a missing field takes
  // its default.
  EXPECT_NE(error("internet_save_settings", {{"input", {{"search_provider", "auto"}}}}).find("max_results"),
            std::string::npos);
}

TEST_F(InternetTest, AStoredFileIsReadAsItIsAndAnUnusableOneIsReported) {
  const auto path = data_.data() / "internet_settings.json";
  // A missing provider becomes "auto", and a key that the settings do not know is ignored without
  // an error.
  write_file(path, R"({"max_results": 8, "other": true})");
  EXPECT_EQ(*load_internet_settings(), (InternetSettings{"auto", 8}));
  write_file(path, R"({"search_provider": "Brave"})");
  EXPECT_EQ(load_internet_settings()->search_provider, "Brave");  // kept as read, resolved like "auto"
  EXPECT_EQ(ok("internet_get_settings")["active_provider"], "duckduckgo");

  // A torn file or a field of the wrong kind is not the defaults for a search (a user's "none"
  // would become one), but the settings page is shown it: every key that reads keeps its value,
  // the rest their defaults, with a warning that names them; the file stays until a save.
  struct Case {
    std::string stored;
    std::string provider;
    int count;
    std::vector<std::string> named;
  };
  // The first three rows are valid JSON objects, so each field is judged alone: a bad count still
  // leaves "none" in place, and a bad provider still leaves 9. The last three do not parse, so
  // both values are defaults. The warning's wording also follows the number of bad fields, "its
  // default is" for one and "their defaults are" for two.
  const Case cases[] = {
      {R"({"search_provider": "none", "max_results": "8"})", "none", 5,
       {"\"max_results\" cannot be used (invalid type: string \"8\", expected u32)", "its default is shown"}},
      {R"({"search_provider": 3, "max_results": 9})", "auto", 9, {"\"search_provider\" cannot be used"}},
      {R"({"search_provider": [], "max_results": -1})", "auto", 5,
       {"\"search_provider\" cannot be used", "\"max_results\" cannot be used", "their defaults are shown"}},
      {R"({"search_provider": "no)", "auto", 5, {"is unusable", "the defaults are shown"}},
      {"[1,", "auto", 5, {"is unusable", "the defaults are shown"}},
      {"\xff\xfe", "auto", 5, {"is unusable", "the defaults are shown"}},
  };
  for (const Case& c : cases) {
    write_file(path, c.stored);
    // The loader that searches rely on refuses the file even when one field of the two is good,
    // while the command below shows what could be read.
    EXPECT_FALSE(load_internet_settings()) << c.stored;
    const Json shown = ok("internet_get_settings");
    EXPECT_EQ(shown["search_provider"], c.provider) << c.stored;
    EXPECT_EQ(shown["max_results"], c.count) << c.stored;
    // A missing warning becomes an empty string here, so the searches below fail with a clear
    // message instead of an exception from the JSON library.
    const std::string warning = shown.value("warning", "");
    EXPECT_NE(warning.find(path.string()), std::string::npos) << warning;
    for (const std::string& words : c.named) EXPECT_NE(warning.find(words), std::string::npos) << warning;
    // Showing the settings must not repair the file, or the user's damaged text would be lost
    // before a save.
    EXPECT_EQ(read_file(path), c.stored);
  }
  // A file that cannot be read at all is still an error.
  std::filesystem::remove(path);
  // A folder under the file's name exists but has no content to read, so there is no field to show
  // and the command returns an error, not a warning.
  std::filesystem::create_directory(path);
  const std::string why = error("internet_get_settings");
  EXPECT_TRUE(why.starts_with("Settings file ")) << why;
  EXPECT_NE(why.find("is unusable"), std::string::npos) << why;
  // The folder has to go before the next write, which needs a plain file at the same path.
  std::filesystem::remove(path);
  // Saving a whole record replaces it, and the warning is gone.
  write_file(path, R"({"search_provider": "none", "max_results": "8"})");
  ok("internet_save_settings", {{"input", {{"search_provider", "none"}, {"max_results", 4}}}});
  const Json saved = ok("internet_get_settings");
  EXPECT_EQ(saved["search_provider"], "none");
  EXPECT_EQ(saved["max_results"], 4);
  EXPECT_FALSE(saved.contains("warning")) << saved;
}

// Saves known settings, then makes a later save fail at three stages of the write and checks that
// the old file survives each one.
TEST_F(InternetTest, AFailedWriteKeepsTheStoredSettings) {
  ok("internet_save_settings", {{"input", {{"search_provider", "none"}, {"max_results", 4}}}});
  const std::string before = read_file(data_.data() / "internet_settings.json");
  for (auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    // The fault lasts for one round of the loop, so the next one starts clean and the reads after
    // the loop meet no fault. The path filter limits it to paths that contain the settings file's
    // name.
    fsio::ScopedFault fault(fsio::FaultPlan{.point = point, .path_contains = "internet_settings"});
    const std::string why = error("internet_save_settings", {{"input", {{"search_provider", "brave"}, {"max_results", 9}}}});
    EXPECT_TRUE(why.starts_with("Failed to write settings: ")) << why;
  }
  // One comparison after the loop is enough, because damage done in any round would still be
  // there.
  EXPECT_EQ(read_file(data_.data() / "internet_settings.json"), before);
  EXPECT_EQ(ok("internet_get_settings")["search_provider"], "none");
}

TEST_F(InternetTest, TheActiveProviderFollowsTheChoiceAndTheKeys) {
  struct Case {
    const char* stored;
    bool brave, serper;
    const char* active;
  };
  // A named provider without its key falls back to DuckDuckGo, not to the other provider whose key
  // is present. "auto" prefers Brave when both keys exist and takes Serper when its key is the
  // only one. "none" and "duckduckgo" ignore the keys.
  for (const Case& c : std::vector<Case>{{"brave", true, false, "brave"},
                                         {"brave", false, true, "duckduckgo"},
                                         {"serper", true, true, "serper"},
                                         {"serper", true, false, "duckduckgo"},
                                         {"duckduckgo", true, true, "duckduckgo"},
                                         {"none", true, true, "none"},
                                         {"auto", true, true, "brave"},
                                         {"auto", false, true, "serper"},
                                         {"Brave", false, false, "duckduckgo"}})
    EXPECT_EQ(resolve_provider(c.stored, c.brave, c.serper), c.active) << c.stored << c.brave << c.serper;

  // The blanks around the key are there to be trimmed before it is stored; the mask and the stored
  // value below both depend on that.
  ok("internet_set_api_key", {{"input", {{"provider", "serper"}, {"api_key", "  serper-key-12345  "}}}});
  auto settings = ok("internet_get_settings");
  EXPECT_EQ(settings["active_provider"], "serper");
  EXPECT_EQ(settings["has_serper_key"], true);
  // The mask keeps the first three and last three characters around four dots: serper-key-12345
  // becomes ser, the dots, then 345.
  EXPECT_EQ(settings["serper_key_masked"], "ser••••345");
  EXPECT_EQ(*get_api_key("serper"), "serper-key-12345");  // trimmed
  // Sealed: the key text is in no file of the data directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.data()))
    if (entry.is_regular_file())
      EXPECT_EQ(read_file(entry.path()).find("serper-key-12345"), std::string::npos) << entry.path();

  // While logged out, no key counts and "auto" is DuckDuckGo.
  vault_.lock();
  // The key was not removed, yet with the vault locked it cannot be read, so it is reported as
  // absent and the provider choice changes with it.
  settings = ok("internet_get_settings");
  EXPECT_EQ(settings["has_serper_key"], false);
  EXPECT_EQ(settings["active_provider"], "duckduckgo");
  // Storing a key needs the open vault too, so this is an error and not a silent loss of the key.
  EXPECT_FALSE(error("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "k"}}}}).empty());
}

TEST_F(InternetTest, KeysAreSetRemovedAndRefusedForOtherProviders) {
  EXPECT_EQ(error("internet_set_api_key", {{"input", {{"provider", "duckduckgo"}, {"api_key", "k"}}}}),
            "Unknown provider. Use 'brave' or 'serper'.");
  // Provider names for keys are matched with their case, so "Brave" is refused here, although as a
  // search setting it is accepted and treated as "auto".
  EXPECT_EQ(error("internet_remove_api_key", {{"provider", "Brave"}}), "Unknown provider. Use 'brave' or 'serper'.");
  // A blank key removes the stored one, and says so when there is none.
  EXPECT_EQ(error("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "   "}}}}),
            "No API key to delete for websearch provider: brave");
  ok("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "b-key"}}}});
  EXPECT_TRUE(has_api_key("brave"));
  // This key has five characters, so showing three from each end would reveal all of it; the mask
  // is the four dots alone.
  EXPECT_EQ(ok("internet_get_settings")["brave_key_masked"], "••••");
  ok("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", " "}}}});
  EXPECT_FALSE(has_api_key("brave"));
  // Reading a missing key and deleting one give different messages, so a caller can tell which
  // step failed.
  EXPECT_EQ(get_api_key("brave").error(), "No API key stored for websearch provider: brave");
  EXPECT_EQ(error("internet_remove_api_key", {{"provider", "serper"}}),
            "No API key to delete for websearch provider: serper");
  ok("internet_set_api_key", {{"input", {{"provider", "serper"}, {"api_key", "s"}}}});
  // Removal takes the provider at the top level of its arguments, while setting a key wraps its
  // fields in "input".
  ok("internet_remove_api_key", {{"provider", "serper"}});
  EXPECT_FALSE(has_api_key("serper"));
}

}  // namespace
}  // namespace quillmere::internet_api

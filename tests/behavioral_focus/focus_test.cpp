/*
 * Drives the app focus commands through the command table and checks that what they store is what
 * the prompt's focus section then shows. The fixture gives its tests a temporary data directory
 * and wires effective_focus into the prompt contributors, so a saved text goes into a markdown
 * file and comes back both from app_focus_load and from the section. Load answers with the user's
 * own text alone, while the section falls back to the built-in default. The last test does without
 * the fixture because it needs a data directory that does not exist.
 */
#include "behavioral_focus/focus.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "behavioral_focus/commands.h"
#include "prompt_contributors/contributors.h"
#include "prompt_contributors/outside_sources.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::behavioral_focus {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class FocusTest : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    app::ModuleRegistration registration(table_, "behavioral_focus", {46});
    register_commands(table_);
    // The program's wiring: the prompt's focus section comes from the effective focus.
    auto sources = prompt_contributors::later_sources();
    // Only this source is replaced; the others go back as they were read.
    sources.behavioral_focus = &effective_focus;
    prompt_contributors::set_later_sources(std::move(sources));
  }
  // Puts an empty set of sources back, so effective_focus does not stay wired in for tests that
  // run later in the same process.
  void TearDown() override { prompt_contributors::set_later_sources({}); }

  // Runs the contributor directly for one agent. A nullopt result means no section, which the
  // tests keep apart from a section with empty text.
  std::optional<std::string> prompt_section(std::optional<std::string> app) {
    prompt_contributors::PromptContext ctx{.data_dir = env_.located()};
    ctx.agent_id = "ava";
    ctx.focused_app = std::move(app);
    return prompt_contributors::app_behavioral_focus_contributor(ctx);
  }

  quillmere::testing::TempDataDir env_;
};

TEST_F(FocusTest, TheEditorHasItsDefaultAndNoOtherModeHasOne) {
  const Json text = ok("app_focus_default", {{"appMode", "thimraeditor"}});
  ASSERT_TRUE(text.is_string());
  const std::string s = text.get<std::string>();
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 32);
  EXPECT_TRUE(s.starts_with("\n## Behavioral Focus: Code Editor (ThimraEditor)\n\nYou are operating"));
  EXPECT_TRUE(s.ends_with("2. Address the root cause instead of the symptoms.\n"));
  EXPECT_THAT(s, HasSubstr("verbose\n  explanations.\n"));
  // Modes are matched exactly: "ThimraEditor" finds no default although "thimraeditor" does.
  for (const char* other : {"ThimraEditor", "", "desktop"}) {
    EXPECT_TRUE(ok("app_focus_default", {{"appMode", other}}).is_null()) << other;
  }
  // Load does not pass the default off as a saved text: it stays null while the section below
  // already shows the default.
  EXPECT_TRUE(ok("app_focus_load", {{"appMode", "thimraeditor"}}).is_null());
  EXPECT_EQ(prompt_section("thimraeditor"), s);
  EXPECT_EQ(prompt_section(std::nullopt), std::nullopt);
  EXPECT_EQ(prompt_section("desktop"), std::nullopt);
}

TEST_F(FocusTest, ACustomTextReplacesTheDefaultUntilReset) {
  const std::string mine = "## My rules\nShort answers.\n";
  EXPECT_TRUE(ok("app_focus_save", {{"appMode", "thimraeditor"}, {"content", mine}}).is_null());
  EXPECT_TRUE(fs::is_regular_file(env_.data() / "config" / "app_focus" / "thimraeditor.md"));
  EXPECT_EQ(ok("app_focus_load", {{"appMode", "thimraeditor"}}), mine);
  EXPECT_EQ(prompt_section("thimraeditor"), mine);

  // An empty text is a choice: the section is empty, not the default.
  ok("app_focus_save", {{"appMode", "thimraeditor"}, {"content", ""}});
  EXPECT_EQ(prompt_section("thimraeditor"), "");

  // A mode without a default gets the user's text too.
  ok("app_focus_save", {{"appMode", "desktop"}, {"content", "calm"}});
  EXPECT_EQ(prompt_section("desktop"), "calm");

  EXPECT_TRUE(ok("app_focus_reset", {{"appMode", "thimraeditor"}}).is_null());
  EXPECT_TRUE(ok("app_focus_load", {{"appMode", "thimraeditor"}}).is_null());
  EXPECT_EQ(prompt_section("thimraeditor"), default_app_focus("thimraeditor"));
  // Resetting a mode that has no file succeeds, so callers need not check first.
  EXPECT_TRUE(ok("app_focus_reset", {{"appMode", "never-saved"}}).is_null());
}

TEST_F(FocusTest, AFileThatIsNotTextFallsBackToTheDefault) {
  const fs::path file = focus_file_path(env_.data(), "thimraeditor");
  fs::create_directories(file.parent_path());
  // The explicit length of 11 is the two bytes 0xFF 0xFE plus the nine characters after them.
  // Those two bytes cannot occur in UTF-8, so the file exists but holds no valid text.
  quillmere::testing::write_file(file, std::string("\xFF\xFE not text", 11));
  EXPECT_TRUE(ok("app_focus_load", {{"appMode", "thimraeditor"}}).is_null());
  EXPECT_EQ(prompt_section("thimraeditor"), default_app_focus("thimraeditor"));
}

// An app mode names one file inside the focus folder, never a path out of it.
TEST_F(FocusTest, AnAppModeNeverLeavesTheFocusFolder) {
  // Sits exactly where "../victim" would lead from the focus folder once ".md" is added, so an
  // escaping save or reset would change or delete it.
  quillmere::testing::write_file(env_.data() / "config" / "victim.md", "keep");
  // The last entry needs its length of 3; built from the bare literal, the string would end at the
  // NUL and become the valid mode "a".
  for (const std::string& bad : std::vector<std::string>{"../victim", "..", ".", "", "a/b", "a\\b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(error("app_focus_save", {{"appMode", bad}, {"content", "x"}}), HasSubstr("Invalid app mode"));
    EXPECT_THAT(error("app_focus_reset", {{"appMode", bad}}), HasSubstr("Invalid app mode"));
    // Reading treats a bad mode as one without a text, whereas save and reset above report an
    // error.
    EXPECT_TRUE(ok("app_focus_load", {{"appMode", bad}}).is_null());
    EXPECT_EQ(prompt_section(bad), std::nullopt);
  }
  EXPECT_EQ(quillmere::testing::read_file(env_.data() / "config" / "victim.md"), "keep");
  // A save that took "a/b" as a path would have had to create this folder.
  EXPECT_FALSE(fs::exists(env_.data() / "config" / "app_focus" / "a"));
}

TEST(FocusWithoutData, CommandsSayTheDataDirectoryIsMissing) {
  quillmere::testing::TempDir tmp;
  // Both variables are redirected, so a data directory in the real home of whoever runs the test
  // cannot be found instead.
  quillmere::testing::ScopedEnv data("QUILLMERE_DATA_DIR", (tmp.path() / "absent").string());
  quillmere::testing::ScopedEnv home("HOME", tmp.path().string());
  // A plain TEST has no fixture to inherit the driver from, so this local one registers the
  // commands itself; the using declarations make ok and error callable from the test body.
  struct Driver : quillmere::testing::CommandDriver {
    Driver() {
      app::ModuleRegistration registration(table_, "behavioral_focus", {46});
      register_commands(table_);
    }
    using CommandDriver::error;
    using CommandDriver::ok;
  } d;
  EXPECT_EQ(d.error("app_focus_load", {{"appMode", "thimraeditor"}}), "QuillmereData directory not found.");
  EXPECT_EQ(d.error("app_focus_save", {{"appMode", "thimraeditor"}, {"content", "x"}}),
            "QuillmereData directory not found.");
  // The default is built in, so this command works without a data directory.
  EXPECT_FALSE(d.ok("app_focus_default", {{"appMode", "thimraeditor"}}).is_null());
}

}  // namespace
}  // namespace quillmere::behavioral_focus

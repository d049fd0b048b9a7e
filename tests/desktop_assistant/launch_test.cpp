// Application search and launch against real desktop entries in a test folder: the program's own
// windows ahead of installed applications, the launch of an entry's Exec line (without
// gtk-launch) and through a gtk-launch stand-in on PATH, and the launch of an internal surface,
// which the dispatcher turns into the window event and never into a process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/headless_app_handle.h"
#include "child_process/spawn.h"
#include "codec/nlohmann_bridge.h"
#include "desktop_assistant/detached.h"
#include "desktop_assistant/launch.h"
#include "desktop_assistant/plugin.h"
#include "plugins/dispatcher.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// Fixture with a private data folder, a bin folder and an argument file under one temp directory.
// SetUp writes a small program and three desktop entries; a test then calls search_apps,
// resolve_launch or launch_app, and wait_argv reads back what the started program was given.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = dir_.root() / "share";
    bin_ = dir_.root() / "bin";
    out_ = dir_.root() / "argv.txt";
    fs::create_directories(share_ / "applications");
    fs::create_directories(bin_);
    // The test application writes its arguments, one a line, to $QM_TEST_OUT.
    script(dir_.root() / "tool", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$QM_TEST_OUT.part\"; "
                                 "/bin/mv \"$QM_TEST_OUT.part\" \"$QM_TEST_OUT\"");
    // The %f field code is where the chosen file goes, so a launch with a file must give the tool
    // "--open" and then the path.
    entry("org.test.Tool", fmt::format("Name=Test Tool\nExec=\"{}\" --open %f\nComment=A tool\n",
                                       (dir_.root() / "tool").string()));
    entry("org.test.Term", "Name=Term Thing\nExec=top\nTerminal=true\n");
    // Shares the word "calendar" with one of the program's own windows, so that a single search
    // returns both kinds of row.
    entry("org.test.Calendar", "Name=Calendar Tool\nExec=cal\n");
  }
  void script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(path, fs::perms::owner_all);
  }
  void entry(const std::string& id, const std::string& body) {
    write_file(share_ / "applications" / (id + ".desktop"), "[Desktop Entry]\n" + body);
  }
  // The lines the test application (or the gtk-launch stand-in) wrote, waiting for them.
  std::vector<std::string> wait_argv() {
    // Waits at most 400 times 25 ms, ten seconds. Existence is enough of a signal because the
    // scripts write a .part file and rename it, so the file is complete as soon as it appears.
    for (int i = 0; i < 400 && !fs::exists(out_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<std::string> lines;
    std::string text = fs::exists(out_) ? read_file(out_) : "";
    // Every argument ends in a newline, so "--open\n/x\n" gives two lines and the loop ends with
    // start at the text's size, adding no empty last line.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Must stay the first member: the ScopedEnv initialisers below call dir_.root(), and members are
  // built in declaration order.
  quillmere::testing::TempDataDir dir_;
  fs::path share_, bin_, out_;
  // This folder is never created, so no entry from the real user's data folder can join the three
  // in share.
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.root() / "nothing").string()};
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_.root() / "share").string()};
  // PATH holds the test's bin folder alone, so gtk-launch exists only in a test that writes it
  // there. It is also why the scripts call mv by its full path.
  ScopedEnv path_{"PATH", (dir_.root() / "bin").string()};
  ScopedEnv out_env_{"QM_TEST_OUT", (dir_.root() / "argv.txt").string()};
};

TEST_F(Launch, SearchPutsTheProgramsOwnWindowsFirst) {
  auto found = search_apps({{"query", " calendar "}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["query"], "calendar");
  // One internal surface and org.test.Calendar; Test Tool and Term Thing do not match.
  EXPECT_EQ((*found)["count"], 2);
  EXPECT_EQ((*found)["apps"][0], (json{{"app_id", "qm-internal:thimracalendar"}, {"name", "ThimraCalendar"},
                                       {"comment", surface_comment(InternalSurface::Calendar)}, {"terminal", false},
                                       {"internal", true}}));
  // An installed application has no "internal" key at all, and an entry without a Comment line
  // gives null.
  EXPECT_EQ((*found)["apps"][1], (json{{"app_id", "org.test.Calendar"}, {"name", "Calendar Tool"},
                                       {"comment", nullptr}, {"terminal", false}}));
  // Two characters after removing blanks match no surface, but the catalogue is still ranked.
  auto short_query = search_apps({{"query", "t t"}});
  for (const auto& row : (*short_query)["apps"]) EXPECT_FALSE(row.contains("internal"));
  EXPECT_EQ(search_apps({{"query", "  "}}).error(), "Missing required parameter: query");
  // The surface name may stand inside a longer sentence; the other words neither block the match
  // nor add a surface.
  EXPECT_EQ(match_query("open my settings please"), std::vector<InternalSurface>{InternalSurface::Settings});
}

TEST_F(Launch, SurfaceAliases) {
  // Case, blanks and hyphens do not matter in the full names, but the bare words "editor" and
  // "hub" are no aliases. An id with nullopt is left to the installed applications, which is why
  // Refusals expects "Unknown app: editor".
  const std::pair<const char*, std::optional<InternalSurface>> cases[] = {
      {"qm-internal:settings", InternalSurface::Settings}, {"Settings", InternalSurface::Settings},
      {"Thimra Editor", InternalSurface::Editor},          {"thimra-calendar", InternalSurface::Calendar},
      {"local.quillmere.app", InternalSurface::Hub},       {"editor", std::nullopt},
      {"hub", std::nullopt},                               {"org.test.Tool", std::nullopt},
  };
  for (const auto& [id, surface] : cases) EXPECT_EQ(resolve_launch({{"app_id", id}}), surface) << id;
}

TEST_F(Launch, TheExecLineRunsWithTheFileAsOneArgument) {
  write_file(dir_.home() / "my notes; rm -rf ~.txt", "x");
  // The blanks around the value are trimmed and the leading "~/" becomes the home folder, while
  // the "~" later in the name stays. A shell would split this name at its blanks and end the
  // command at the semicolon.
  auto launched = launch_app({{"app_id", "org.test.Tool"}, {"file", " ~/my notes; rm -rf ~.txt "}});
  ASSERT_TRUE(launched) << launched.error();
  const std::string file = (dir_.home() / "my notes; rm -rf ~.txt").string();
  EXPECT_EQ(*launched, (json{{"launched", true}, {"app_id", "org.test.Tool"}, {"name", "Test Tool"}, {"file", file}}));
  EXPECT_EQ(wait_argv(), (std::vector<std::string>{"--open", file}));
}

TEST_F(Launch, GtkLaunchGetsTheIdAndTheFile) {
  // Once this script is on PATH, launch_app uses it in place of the Exec line. It records its own
  // arguments, the id first.
  script(bin_ / "gtk-launch", "printf '%s\\n' \"$@\" > \"$QM_TEST_OUT.part\"; /bin/mv \"$QM_TEST_OUT.part\" \"$QM_TEST_OUT\"");
  write_file(dir_.home() / "a.txt", "x");
  // gtk-launch starts terminal applications itself, so they are not refused on this road.
  ASSERT_TRUE(launch_app({{"app_id", "org.test.Term"}, {"file", "~/a.txt"}}));
  // The file arrives as a plain absolute path here, whereas desktop_open_with hands gtk-launch a
  // file URI.
  EXPECT_EQ(wait_argv(), (std::vector<std::string>{"org.test.Term", (dir_.home() / "a.txt").string()}));
}

TEST_F(Launch, Refusals) {
  // The key file really exists, so its case below fails for the location and not as a missing
  // file.
  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {{{"app_id", "org.test.tool"}},
       "Unknown app: org.test.tool (use search_apps to list the installed apps)"},  // ids are case-sensitive
      {{{"app_id", "editor"}}, "Unknown app: editor (use search_apps to list the installed apps)"},
      {{{"app_id", "org.test.Tool"}, {"file", "~/.ssh/id_rsa"}},
       fmt::format("Path '{}' is a protected location: it is never routed.", (dir_.home() / ".ssh/id_rsa").string())},
      {{{"app_id", "org.test.Tool"}, {"file", "~/nope.txt"}},
       fmt::format("No such file: {}", (dir_.home() / "nope.txt").string())},
      {{{"app_id", "org.test.Term"}},
       "App org.test.Term requires a terminal and gtk-launch is unavailable — it cannot be launched headlessly."},
      {json::object(), "Missing required parameter: app_id"},
  };
  for (const Case& c : cases) EXPECT_EQ(launch_app(c.params).error(), c.error) << c.params.dump();
  EXPECT_FALSE(fs::exists(out_));
}

// Adds the dispatcher to the Launch fixture: the plugins are registered, the intercept is
// installed, and call() sends a launch_app call through dispatch_tool_call with a handle that
// records the emitted events.
class InternalLaunch : public Launch {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so without this call there would be no folders, tool
    // or entries.
    Launch::SetUp();
    desktop_assistant::register_plugins(plugins::plugin_registry());
    plugins::set_tool_intercept(&intercept);
  }
  // The intercept is set outside the fixture object, so it is cleared here to keep it from later
  // tests in the same process.
  void TearDown() override { plugins::set_tool_intercept({}); }
  plugins::ToolResult call(json params) {
    plugins::ToolCall c{.id = "c1", .plugin_id = "desktop-assistant", .tool_name = "launch_app",
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = "s1"};
    return plugins::dispatch_tool_call(&app_, c);
  }
  app::HeadlessAppHandle app_;
};

// A program the user starts from here saves its files with the user's usual modes, not with the
// program's private mask.
TEST(DetachedStart, TheProgramGetsTheUsersFileModeMask) {
  quillmere::testing::TempDir dir;
  // The two masks differ on purpose: 022 is recorded as the user's and 077 is the one in force at
  // the start, so a child that merely inherited its mask would write 0077.
  child_process::record_user_file_mode_mask(022);
  const mode_t before = ::umask(077);
  auto started = start_detached("/bin/sh", {"-c", "umask > mask.part && mv mask.part mask.txt"}, dir.path());
  ::umask(before);
  // The old mask is put back before this check, because a failing ASSERT leaves the test at once
  // and would leave 077 in force for the tests after it.
  ASSERT_TRUE(started) << started.error();
  const auto file = dir.path() / "mask.txt";
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(file), "0022\n");
}

TEST_F(InternalLaunch, ASurfaceOpensThroughTheWindowEventOnly) {
  write_file(dir_.home() / "doc.md", "# x");
  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  auto settings = call({{"app_id", "Settings"}});
  ASSERT_TRUE(settings.success) << settings.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(settings.result), tool_result(InternalSurface::Settings));
  EXPECT_EQ(settings.category, plugins::ToolCategory::Execute);
  auto editor = call({{"app_id", "thimraeditor"}, {"file", "~/doc.md"}});
  ASSERT_TRUE(editor.success) << editor.error.value_or("");
  const auto records = app_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, "qm-internal-window-open");
  // The payload carries the surface without the "qm-internal:" prefix, and a null file when none
  // was given.
  EXPECT_EQ(records[0].payload, (json{{"surface", "settings"}, {"file", nullptr}}));
  EXPECT_EQ(records[1].payload, (json{{"surface", "thimraeditor"}, {"file", (dir_.home() / "doc.md").string()}}));

  EXPECT_EQ(call({{"app_id", "qm-internal:settings"}, {"file", "~/doc.md"}}).error,
            "Settings cannot open files — use open_file to route a document.");
  EXPECT_EQ(call({{"app_id", "thimraeditor"}, {"file", "~/.ssh/id_rsa"}}).error,
            fmt::format("Path '{}' is a protected location — it is never routed.", (dir_.home() / ".ssh/id_rsa").string()));
  // Still the two events from the successful calls: a refused call emits none.
  EXPECT_EQ(app_.records().size(), 2u);
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
}  // namespace quillmere::desktop_assistant

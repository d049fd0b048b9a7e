// The shell's plugin commands as a page calls them: capability first, then the command, answered
// exactly once; with a headless app handle, fake windows and scripted dialogs.
#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "desktop_shell/app_paths.h"
#include "desktop_shell/shell_plugins.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_shell {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;

// Drives ShellPlugins through the same handle call a page's request takes, with recording fakes
// behind it, and checks both the answer and what reached the fakes. Broadcast events end up in the
// app handle's records, while window commands, new windows and events for one window go to
// FakeWindows, and file and message dialogs to the scripted dialogs. A refused call must fail and
// also leave those records unchanged, which is why many tests end by counting them again. The
// WindowConfig tests need no fixture and check the window settings, page addresses and labels
// directly.
class FakeWindows final : public WindowControl {
 public:
  // The call is recorded before the label is checked, so a command for a window that does not
  // exist still shows up in calls. Only "main" exists here.
  Result<json> window_command(std::string_view label, std::string_view command, const json& args) override {
    calls.push_back(std::string(label) + " " + std::string(command));
    if (label != "main") return fail("window not found: " + std::string(label));
    return json("done");
  }
  // Only accepted windows are recorded, so the size of created counts successes. "main" is refused
  // as a duplicate label.
  Status create_window(const WindowConfig& config) override {
    if (config.label == "main") return fail("a window labelled main already exists");
    created.push_back(config);
    return {};
  }
  void emit_to(std::string_view label, std::string_view event, const json& payload) override {
    calls.push_back("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> calls;
  std::vector<WindowConfig> created;
};

// The fakes are declared before plugins because plugins is built from their addresses; members are
// destroyed in reverse order, so it also goes before they do. dir comes first because autostart
// takes its path from it.
class PluginsTest : public ::testing::Test {
 protected:
  // The single answer of one call; fails the test when there is none or more than one.
  app::CommandAnswer call(std::string_view name, const json& args, std::string_view window = "main") {
    int answers = 0;
    app::CommandAnswer last;
    // The callback writes to this function's locals, so the answer has to arrive before handle
    // returns; nothing here waits for a later one.
    plugins.handle(name, args, window, [&](app::CommandAnswer a) {
      ++answers;
      last = std::move(a);
    });
    EXPECT_EQ(answers, 1) << name;
    return last;
  }

  TempDir dir;
  app::HeadlessAppHandle handle;
  FakeWindows windows;
  ScriptedFileDialogs dialogs;
  // The entry lies in the temporary folder, so switching autostart in a test leaves the real
  // session alone.
  Autostart autostart{dir.path() / "autostart" / "Quillmere.desktop", "/opt/quillmere/quillmere-engine"};
  ShellPlugins plugins{ShellPluginDeps{&handle, &windows, &dialogs, &autostart}};
};

TEST_F(PluginsTest, RefusedCallsRunNothing) {
  // The command itself is granted, but not to this window; the two calls after it come from main
  // and fail because their commands are not granted.
  auto a = call("plugin:event|emit", {{"event", "x"}}, "binding-overlay");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("binding-overlay"), std::string::npos);
  a = call("plugin:window|set_fullscreen", {{"fullscreen", true}});
  EXPECT_FALSE(a.ok);
  a = call("plugin:dialog|confirm", {{"message", "sure?"}});
  EXPECT_FALSE(a.ok);
  // All three recorders have to be empty: an error answer alone would not show that the check came
  // before the command ran.
  EXPECT_TRUE(handle.records().empty());
  EXPECT_TRUE(windows.calls.empty());
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(PluginsTest, AppInformation) {
  EXPECT_EQ(call("plugin:app|version", json::object()).value, "0.1.0");
  EXPECT_EQ(call("plugin:app|name", json::object()).value, "Quillmere");
  auto id = call("plugin:app|identifier", json::object()).value.get<std::string>();
  EXPECT_EQ(id.size(), 19u);
}

TEST_F(PluginsTest, EventsGoToEveryPageOrToOneWindow) {
  auto a = call("plugin:event|emit", {{"event", "chat-updated"}, {"payload", {{"id", 3}}}});
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(handle.records().size(), 1u);
  EXPECT_EQ(handle.records()[0].event, "chat-updated");
  EXPECT_EQ(handle.records()[0].payload, json({{"id", 3}}));
  // An event for one window goes through the window control and not the app handle, so
  // handle.records() does not grow here.
  ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "settings-window"}, {"event", "e"}, {"payload", 1}}).ok);
  EXPECT_EQ(windows.calls.back(), "emit_to settings-window e 1");
  // An event name that is missing, not a string or empty is refused before anything is sent, so
  // the record count below is still the one from the first emit.
  EXPECT_FALSE(call("plugin:event|emit", {{"payload", 1}}).ok);
  EXPECT_FALSE(call("plugin:event|emit", {{"event", 5}}).ok);
  EXPECT_FALSE(call("plugin:event|emit", {{"event", ""}}).ok);
  EXPECT_EQ(handle.records().size(), 1u);
}

TEST_F(PluginsTest, WindowCommandsTargetTheCallerUnlessALabelIsGiven) {
  EXPECT_TRUE(call("plugin:window|show", json::object()).ok);
  EXPECT_FALSE(call("plugin:window|hide", {{"label", "settings-window"}}).ok);  // no such window here
  EXPECT_FALSE(call("plugin:window|hide", {{"label", 7}}).ok);
  // The call with label 7 left no entry: a label of the wrong type is an error and does not fall
  // back to the calling window. The hide for settings-window was passed on and refused by the
  // window control, so it is listed.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"main show", "settings-window hide"}));
}

TEST_F(PluginsTest, OpenDialogAnswersPathOrListOrNull) {
  // Scripted answers are used up in order, one per dialog. The third open below finds none left
  // and behaves like a dialog the user cancelled.
  dialogs.script_open(std::vector<std::string>{"/home/u/a.txt"});
  dialogs.script_open(std::vector<std::string>{"/a", "/b"});
  // json::array keeps the single filter inside a list; the braces within it, holding only name and
  // value pairs, become an object.
  json filters = json::array({{{"name", "Text"}, {"extensions", {"txt", "md"}}}});
  auto single = call("plugin:dialog|open", {{"options", {{"title", "Pick"}, {"filters", filters}}}});
  EXPECT_EQ(single.value, "/home/u/a.txt");
  auto many = call("plugin:dialog|open", {{"options", {{"multiple", true}, {"directory", true}}}});
  EXPECT_EQ(many.value, json({"/a", "/b"}));
  auto cancelled = call("plugin:dialog|open", json::object());
  // Cancelling is a successful call with a null value, which lets a page tell it from an error.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  auto seen = dialogs.opened();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].title, "Pick");
  ASSERT_EQ(seen[0].filters.size(), 1u);
  EXPECT_EQ(seen[0].filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_TRUE(seen[1].multiple && seen[1].directory);
  // Options of the wrong type are refused before a dialog opens, so the count of opened dialogs
  // stays at three.
  EXPECT_FALSE(call("plugin:dialog|open", {{"options", {{"filters", "txt"}}}}).ok);
  EXPECT_FALSE(call("plugin:dialog|open", {{"options", {{"multiple", "yes"}, {"title", 3}}}}).ok);
  EXPECT_EQ(dialogs.opened().size(), 3u);
}

TEST_F(PluginsTest, SaveAndMessageDialogs) {
  dialogs.script_save(std::string("/tmp/out.pdf"));
  // The save options sit under "options", while the message call below passes its fields at the
  // top level.
  auto saved = call("plugin:dialog|save", {{"options", {{"defaultPath", "/tmp/report.pdf"}}}});
  EXPECT_EQ(saved.value, "/tmp/out.pdf");
  EXPECT_EQ(dialogs.saved().at(0).default_path, "/tmp/report.pdf");
  dialogs.script_message(true);
  auto yes = call("plugin:dialog|message", {{"message", "Delete?"}, {"kind", "warning"}, {"buttons", "YesNo"}});
  EXPECT_EQ(yes.value, true);
  EXPECT_EQ(dialogs.messages().at(0).kind, MessageKind::Warning);
  EXPECT_EQ(dialogs.messages().at(0).buttons, MessageButtons::YesNo);
  // An unknown kind is an error and is not replaced by a default, and a message without text is
  // refused too. Neither opens a dialog, so one message remains recorded.
  EXPECT_FALSE(call("plugin:dialog|message", {{"message", "x"}, {"kind", "loud"}}).ok);
  EXPECT_FALSE(call("plugin:dialog|message", json::object()).ok);
  EXPECT_EQ(dialogs.messages().size(), 1u);
}

TEST_F(PluginsTest, AutostartSwitchesTheEntry) {
  // No step of this test creates the autostart folder, so both the query and enable have to cope
  // without one prepared for them.
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value, false);
  EXPECT_TRUE(call("plugin:autostart|enable", json::object()).ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value, true);
  EXPECT_TRUE(call("plugin:autostart|disable", json::object()).ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value, false);
}

// The autostart folder belongs to the user's session, where other programs write too: a link
// left at the entry's old temporary name must not receive the entry.
TEST_F(PluginsTest, AutostartEntryIsNeverWrittenThroughALink) {
  namespace fs = std::filesystem;
  const fs::path victim = dir.path() / "victim.txt";
  quillmere::testing::write_file(victim, "precious");
  fs::create_directories(dir.path() / "autostart");
  // If the entry were written to this name by simply opening it, the text would land in
  // victim.txt.
  fs::create_symlink(victim, dir.path() / "autostart" / "Quillmere.desktop.tmp");
  EXPECT_TRUE(call("plugin:autostart|enable", json::object()).ok);
  EXPECT_EQ(quillmere::testing::read_file(victim), "precious");
  // Renaming the link itself into place would leave victim.txt intact but make the entry a link,
  // so the final name is checked as well.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "autostart" / "Quillmere.desktop"));
  EXPECT_TRUE(quillmere::testing::read_file(dir.path() / "autostart" / "Quillmere.desktop").starts_with("[Desktop Entry]"));
}

TEST_F(PluginsTest, WindowsOpenOnApplicationPagesOnly) {
  auto a = call("plugin:webview|create_webview_window",
                {{"options", {{"label", "settings-window"}, {"url", "index.html#/settings"}, {"width", 900},
                              {"height", 700}, {"minWidth", 600}, {"decorations", false}}}});
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(windows.created.size(), 1u);
  const WindowConfig& c = windows.created[0];
  EXPECT_EQ(c.label, "settings-window");
  // The relative address is completed to the application's own origin, and the fragment is kept
  // because it selects the page's route.
  EXPECT_EQ(c.url, "qm://localhost/index.html#/settings");
  EXPECT_EQ(c.width, 900);
  EXPECT_EQ(c.height, 700);
  EXPECT_EQ(c.min_width, 600);
  // Options that were left out take their defaults: no minimum height, and a window that is
  // visible, resizable, maximizable and not transparent.
  EXPECT_FALSE(c.min_height);
  EXPECT_FALSE(c.decorations);
  EXPECT_TRUE(c.maximizable && c.resizable && c.visible && !c.transparent);

  EXPECT_FALSE(call("plugin:webview|create_webview_window", {{"label", "main"}}).ok);  // label taken
  for (const char* url : {"https://evil.example/", "//evil.example/x", "javascript:alert(1)", "file:///etc/passwd",
                          "qm://localhostevil/x", "asset://localhost/%2Fetc%2Fpasswd"}) {
    EXPECT_FALSE(call("plugin:webview|create_webview_window", {{"label", "w"}, {"url", url}}).ok) << url;
  }
  // In turn: an empty label, one with a space, one that is not a string, none at all, a width of
  // zero, and a flag that is not a boolean.
  for (const json& bad : {json{{"label", ""}}, json{{"label", "a b"}}, json{{"label", 3}}, json::object(),
                          json{{"label", "w"}, {"width", 0}}, json{{"label", "w"}, {"center", "yes"}}}) {
    EXPECT_FALSE(call("plugin:webview|create_webview_window", bad).ok) << bad;
  }
  // Still only settings-window: the refused calls created nothing.
  EXPECT_EQ(windows.created.size(), 1u);
}

TEST(WindowConfig, TheMainWindowIsAsConfigured) {
  WindowConfig c = main_window_config();
  EXPECT_EQ(c.label, "main");
  EXPECT_EQ(c.url, "qm://localhost/index.html");
  EXPECT_EQ(c.title, "Quillmere");
  EXPECT_EQ(c.width, 560);
  EXPECT_EQ(c.height, 1080);
  EXPECT_EQ(c.min_width, 480);
  EXPECT_EQ(c.min_height, 400);
  EXPECT_TRUE(c.center && c.resizable && c.transparent && c.visible && c.focus);
  // Maximizing is off here and transparency on, the opposite of what a window opened by a page
  // gets when it leaves those options out.
  EXPECT_FALSE(c.maximizable || c.decorations);
}

TEST(WindowConfig, PageAddressesAndLabels) {
  // A relative address gives the same form with or without a leading slash, and one already on the
  // application's origin comes back unchanged, so completing an address twice does no harm. Other
  // schemes give no address.
  EXPECT_EQ(app_page_url("binding-overlay.html"), "qm://localhost/binding-overlay.html");
  EXPECT_EQ(app_page_url("/a/b.html?x=1"), "qm://localhost/a/b.html?x=1");
  EXPECT_EQ(app_page_url("qm://localhost/index.html"), "qm://localhost/index.html");
  EXPECT_FALSE(app_page_url("http://localhost:5173/"));
  EXPECT_FALSE(app_page_url("data:text/html,x"));
  // Colons, slashes, hyphens and underscores may appear in a label; a dot may not, and neither may
  // the label be empty.
  EXPECT_TRUE(valid_window_label("thimraeditor-window:notes/a_b"));
  EXPECT_FALSE(valid_window_label("a.b"));
  EXPECT_FALSE(valid_window_label(""));
}

TEST_F(PluginsTest, PathArithmetic) {
  struct Case {
    const char* command;
    json args;
    json expected;  // null: an error
  };
  // Joining resolves as it goes: "/a", "b/", "../c", "d.txt" reads as /a/b/../c/d.txt and gives
  // /a/c/d.txt. An absolute part discards what came before it, so "a", "/abs", "x" gives /abs/x,
  // and an empty list gives ".". The extension is what follows the last dot, "gz" for c.tar.gz,
  // while basename removes just the ext it is given. A part that does not exist, such as the
  // folder of a bare "c.txt", is an error and not an empty string.
  const Case cases[] = {
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/abs", "x"}}}, "/abs/x"},
      {"join", {{"paths", json::array()}}, "."},
      {"join", {{"paths", {"a", 3}}}, nullptr},
      {"normalize", {{"path", "/a/./b//c/../"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "c.txt"}}, nullptr},
      {"basename", {{"path", "/a/b/c.tar.gz"}}, "c.tar.gz"},
      {"basename", {{"path", "/a/b/c.tar.gz"}, {"ext", ".gz"}}, "c.tar"},
      {"basename", {{"path", "/"}}, nullptr},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/b/README"}}, nullptr},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"is_absolute", json::object(), nullptr},
      {"resolve_directory", {{"directory", "appData"}, {"path", "QuillmereData/x.png"}},
       (app_data_dir() / "QuillmereData/x.png").string()},
      {"resolve_directory", {{"directory", "appLog"}}, app_log_dir().string()},
      {"resolve_directory", {{"directory", "nowhere"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto a = call(std::string("plugin:path|") + c.command, c.args);
    // Null can mark an expected error because none of these commands is expected to answer null on
    // success.
    if (c.expected.is_null()) {
      EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    } else {
      EXPECT_TRUE(a.ok) << c.command << " " << c.args << ": " << a.value;
      EXPECT_EQ(a.value, c.expected) << c.command << " " << c.args;
    }
  }
}

TEST_F(PluginsTest, AllowedButUnservedCommandsSaySo) {
  // This command passes the capability check but has nothing behind it, and gets its own message.
  // "plugin:nothing" has no "|" and so is no plugin command at all, which is answered as not
  // found.
  auto a = call("plugin:tray|new", json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Command plugin:tray|new is not available in this build");
  EXPECT_EQ(call("plugin:nothing", json::object()).value, "Command plugin:nothing not found");
}

}  // namespace
}  // namespace quillmere::desktop_shell

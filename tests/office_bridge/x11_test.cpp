// Activation of office windows on a real X server: Xvfb with the openbox window manager, windows
// made by the test with the editors' WM_CLASS, and `xdotool getactivewindow` as the witness.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "office_bridge/activate.h"
#include "office_bridge/commands.h"
#include "office_bridge/session.h"
#include "office_bridge/x11_windows.h"
#include "support/temp_dir.h"

namespace quillmere::office_bridge {
namespace {

using namespace std::chrono_literals;

// Forks and runs argv[0], looked up on PATH. Returns the child's pid, or -1 when fork fails; the
// caller must stop and reap the child. A program that cannot be run shows up only as exit status
// 127, and _exit keeps the child from running the test process's exit handlers.
pid_t start(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // execvp finds the end of the argument list by this null entry.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Collects the command's standard output and trims newlines and spaces from its end, so the text
// can be compared directly. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// One X server and one window manager serve the whole suite, while each test opens its own
// connection and installs the real X11 window source. Windows stay mapped only as long as the
// connection that made them, so closing it in TearDown clears the screen for the next test.
class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves xvfb_ at -1, which SetUp turns into a skip for each test.
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/openbox", X_OK) != 0) return;
    // Xvfb picks a free display itself and writes its number to the descriptor given with
    // -displayfd. The pipe's descriptors survive the exec, so the child can use the same number.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    char buf[32] = {};
    // Blocks until the server has reported its display. The parent's copy of the write end must be
    // closed by now: if Xvfb dies, the read then returns 0 instead of waiting forever.
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    // Drops the line end: the three bytes "99\n" give ":99".
    display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n' ? 1 : 0)));
    ::setenv("DISPLAY", display_.c_str(), 1);
    // openbox finds the server through the inherited DISPLAY, so the variable has to be set before
    // this start.
    openbox_ = start({"openbox"});
    // The window manager is up once it names itself on the root window.
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto check = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
    // Polls for about 20 seconds at most. Running out of tries is not a failure here; the tests
    // would then fail on their own checks.
    for (int i = 0; i < 2000; ++i) {
      auto r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      // The property holds one 32-bit window id, so 4 bytes mean it is set; an absent property has
      // length 0.
      const bool up = r && xcb_get_property_value_length(r) == 4;
      std::free(r);
      if (up) break;
      std::this_thread::sleep_for(10ms);
    }
    std::free(check);
    xcb_disconnect(c);
  }
  static void TearDownTestSuite() {
    // The window manager goes first, while its server still runs. The check on p matters because
    // kill with -1 would signal every process the user may signal.
    for (pid_t p : {openbox_, xvfb_}) {
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
    ::unsetenv("DISPLAY");
  }
  void SetUp() override {
    if (xvfb_ <= 0) GTEST_SKIP() << "Xvfb and openbox are needed (scripts/install-deps.sh installs them)";
    conn_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns a non-null connection even on failure, so the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(conn_));
    set_window_source(&x11_visible_windows);
  }
  void TearDown() override {
    set_window_source(nullptr);
    // TearDown also runs after a skipped SetUp, when no connection was made.
    if (conn_) xcb_disconnect(conn_);
  }

  // A mapped top-level window with this class instance and title.
  xcb_window_t make_window(const std::string& instance, const std::string& title) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // WM_CLASS is two strings, instance and class, each ended by a null byte. Appending the nulls
    // as characters makes cls.size() count them: "xterm" gives 12 bytes.
    const std::string cls = instance + '\0' + instance + '\0';
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, cls.size(), cls.data());
    auto utf8 = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 11, "UTF8_STRING"), nullptr);
    auto name = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 12, "_NET_WM_NAME"), nullptr);
    // The title is stored as UTF8_STRING because it may hold the long dash, which Latin-1 STRING
    // cannot express. With format 8, the length is in bytes.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, name->atom, utf8->atom, 8, title.size(), title.data());
    std::free(utf8);
    std::free(name);
    xcb_map_window(conn_, w);
    // xcb buffers requests, so without the flush the map request could sit in the client while the
    // loop below waits for the window.
    xcb_flush(conn_);
    // Waits until the code under test can list the window, so a caller does not start activating
    // before the window manager has taken it over.
    for (int i = 0; i < 2000; ++i) {
      auto listed = x11_visible_windows();
      if (listed && std::any_of(listed->begin(), listed->end(), [&](const VisibleWindow& v) { return v.id == w; })) break;
      std::this_thread::sleep_for(10ms);
    }
    return w;
  }
  static std::string active() { return run("xdotool getactivewindow 2>/dev/null"); }
  // Activation is a request the window manager carries out later, so the active window is polled
  // instead of read once. xdotool prints the id in decimal, which is what to_string gives.
  bool becomes_active(xcb_window_t w) {
    for (int i = 0; i < 2000; ++i) {
      if (active() == std::to_string(w)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Static because the suite's setup and teardown share them with the tests; -1 means the process
  // was never started.
  static inline pid_t xvfb_ = -1, openbox_ = -1;
  static inline std::string display_;
  xcb_connection_t* conn_ = nullptr;
};

TEST_F(X11Test, DocumentWindowsAreFoundAndBroughtForward) {
  const std::string s = " \u2014 ONLYOFFICE";
  const auto other = make_window("xterm", "a terminal");
  const auto a = make_window("desktopeditors", "Alpha.docx" + s);
  // Differs from the name asked for below in letter case and has a space after the suffix; both
  // must still match.
  const auto b = make_window("desktopeditors", "Budget.XLSX" + s + " ");
  (void)other;
  auto windows = oo_windows();
  ASSERT_EQ(windows.size(), 2u);  // only the editors' windows
  ASSERT_TRUE(activate_doc_window("budget.xlsx"));
  EXPECT_TRUE(becomes_active(b)) << active();
  EXPECT_TRUE(oo_windows()[0].is_focused || oo_windows()[1].is_focused);
  ASSERT_TRUE(activate_doc_window("Alpha.docx"));
  EXPECT_TRUE(becomes_active(a)) << active();
  // A title that matches no window still brings an office window forward.
  ASSERT_TRUE(activate_doc_window("Unknown.pptx"));
  // The expected id comes from the listing taken before any activation, so the fallback target
  // must not shift as focus moves between the windows.
  EXPECT_TRUE(becomes_active(windows.front().id));
  // Focusing without a document, or an unknown one, activates the first office window.
  ASSERT_TRUE(activate_window_id(b));
  ASSERT_TRUE(becomes_active(b));
  ASSERT_TRUE(focus_doc_blocking("nobody-knows-this"));
  EXPECT_TRUE(becomes_active(windows.front().id));
}

TEST_F(X11Test, TitlesMatchUpToAsciiCaseAndTheSuffix) {
  const std::string s = " \u2014 ONLYOFFICE";
  // Each row is window title, document name and expected result. An empty name matches nothing,
  // "Notes" fails because the whole file name must agree, and the accented row fails because only
  // ASCII letters are folded: R equals r, but é does not equal É.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"Budget.XLSX" + s + " ", "budget.xlsx", true}, {"Notes.docx", "notes.DOCX", true}, {"Notes.docx" + s, "", false},
      {"", "x", false},  {"Résumé.docx" + s, "rÉsumÉ.docx", false}, {"Notes.docx" + s, "Notes", false}};
  for (const auto& [w, d, want] : cases) EXPECT_EQ(title_matches(w, d), want) << w << " / " << d;
}

TEST(Activation, NoOfficeWindowIsAnErrorWithoutTouchingX) {
  set_window_source([]() -> Result<std::vector<VisibleWindow>> { return std::vector<VisibleWindow>{}; });
  // No server is expected at this display, so reaching for X would give a connection error instead
  // of the "no window" text checked below.
  quillmere::testing::ScopedEnv no_display("DISPLAY", ":999");
  EXPECT_EQ(activate_most_recent().error().text, "no OnlyOffice window to focus");
  EXPECT_EQ(activate_doc_window("x").error().text, "no OnlyOffice window to focus");
  EXPECT_EQ(focus_doc_blocking(std::nullopt).error().text, "no OnlyOffice window to focus");
  EXPECT_EQ(focus_doc_blocking(std::nullopt).error().kind, FocusFailure::NoWindow);
  set_window_source(nullptr);
  // With an id in hand the call goes as far as the connection, which is what fails here.
  EXPECT_TRUE(activate_window_id(1).error().text.find("connect failed") != std::string::npos);
  EXPECT_EQ(activate_window_id(1).error().kind, FocusFailure::NoDisplay);
}

// The page's focus command answers a failure with the kind it words and the text beside it.
TEST(Activation, TheFocusCommandAnswersTheKindOfItsFailure) {
  app::CommandTable table;
  {
    app::ModuleRegistration as_office(table, "office", {40});
    register_commands(table);
  }
  auto focus = [&](const nlohmann::json& args) {
    // Starts out as a success, so a command that never answers fails the caller's check for a
    // failure.
    app::CommandAnswer out{true, nullptr};
    app::CommandCall c;
    c.name = "onlyoffice_focus_doc";
    c.payload = args.dump();
    // Writes to a local by reference, so the answer has to arrive before dispatch returns.
    c.respond = [&](app::CommandAnswer a) { out = std::move(a); };
    EXPECT_TRUE(table.dispatch(std::move(c), app::CommandContext{std::make_shared<app::HeadlessAppHandle>(), nullptr, nullptr}));
    return out;
  };
  struct Case {
    std::vector<VisibleWindow> windows;
    const char* code;
    const char* text_part;
  };
  const std::vector<Case> cases = {
      {{}, "no_window", "no OnlyOffice window to focus"},
      {{{7, "desktopeditors", "Plan.docx \u2014 ONLYOFFICE", false, std::nullopt}}, "no_display", "connect failed"},
  };
  quillmere::testing::ScopedEnv no_display("DISPLAY", ":999");
  for (const Case& c : cases) {
    set_window_source([&]() -> Result<std::vector<VisibleWindow>> { return c.windows; });
    // No document and an unknown one must both end in the same failure.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"docId", "unknown"}}}) {
      const app::CommandAnswer a = focus(args);
      ASSERT_FALSE(a.ok) << c.code;
      EXPECT_EQ(a.value["code"], c.code) << a.value.dump();
      EXPECT_NE(a.value["message"].get<std::string>().find(c.text_part), std::string::npos) << a.value.dump();
    }
  }
  // The installed source refers to the locals of this test, so it must be removed before they go
  // away.
  set_window_source(nullptr);
}

}  // namespace
}  // namespace quillmere::office_bridge

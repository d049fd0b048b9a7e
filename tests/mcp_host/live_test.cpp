// The live bridge, against stand-ins: a control port of the test's own (an app that holds the
// key, listeners that do not), a window program that opens its port, ignores the quit or never
// opens it, and the stand-in MCP server as the app's command-line program in connect mode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/headless_app_handle.h"
#include "control_stand_in.h"
#include "mcp_host/control_port.h"
#include "mcp_host/live.h"
#include "mcp_host/live_link.h"
#include "stand_in.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_host::live {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using mcp_host::testing::ControlMode;
using mcp_host::testing::ControlStandIn;

// Runs attach, call, status and detach of the live bridge end to end, with shell scripts on a
// private PATH in place of the installed programs. A test installs the scripts, writes the port
// setting and, for WordTessel, the key, and then attaches; the script's recorded arguments show
// whether and how the bridge program was started. Attachments and events belong to the whole
// process and not to one test, so SetUp notes how many events exist and TearDown empties the
// attachments. Windows come in two kinds: a ControlStandIn that is already listening is joined and
// left open, while a program launched by the attach is asked to quit on detach.
std::uint16_t free_port() {
  ControlStandIn s(ControlMode::CloseAtOnce);
  const auto port = s.port();
  s.close_now();
  return port;
}

// One recorder serves the whole process. The static initializer runs once, on the first call, and
// registers the handle so that the bridge's events reach it.
const std::shared_ptr<app::HeadlessAppHandle>& events() {
  static const auto handle = [] {
    auto h = std::make_shared<app::HeadlessAppHandle>();
    note_app_handle(h);
    return h;
  }();
  return handle;
}

// The start index counts all records, not just the live ones, so pass an earlier records().size().
std::vector<json> live_events(std::size_t from) {
  std::vector<json> out;
  const auto all = events()->records();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].event == "tessel-live-changed") out.push_back(all[i].payload);
  return out;
}

// Members are initialized from top to bottom and each of the later paths is built from data, so
// the order matters.
class LiveBridge : public ::testing::Test {
 protected:
  TempDataDir data;
  fs::path bin = data.root() / "bin";
  // The test's directory comes first so that its scripts win; the system directories stay because
  // the scripts need dirname and python3.
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (data.root() / "config").string()};
  std::size_t events_before = 0;

  void SetUp() override {
    fs::create_directories(bin);
    // The first call also registers the recorder, so this has to come before any attach.
    events_before = events()->records().size();
  }
  // Runs before the members are destroyed, so the bridge programs are ended while their directory
  // and PATH still exist.
  void TearDown() override { teardown_bridges(); }

  // The stream is a temporary that closes at the end of its statement, so the script is complete
  // before it is made executable.
  void write_script(const std::string& name, const std::string& body) {
    const fs::path p = bin / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  // The app's command-line program: records its arguments, then serves MCP.
  void install_cli(const std::string& app_id) {
    // A --version call exits before the arguments are recorded and so leaves no trace. exec
    // replaces the shell, so the id of the started process is that of the server itself, which
    // matters to the test that kills it.
    write_script(app_id + "-cli", fmt::format("case \"$1\" in --version) echo 1.0; exit 0;; esac\n"
                                              "echo \"$@\" > \"$(dirname \"$0\")/args-{}\"\n"
                                              "exec python3 {}",
                                              app_id, QM_STAND_IN_SERVER));
  }
  void install_window(const std::string& app_id) {
    // exec keeps the process id, so signals and process checks reach the window program and not a
    // shell around it.
    write_script(app_id, fmt::format("exec python3 {} \"$@\"", QM_WINDOW_STAND_IN));
  }
  // Gives an empty string when the program never got as far as recording its arguments, since
  // reading from a file that did not open leaves the line empty.
  std::string cli_args(const std::string& app_id) {
    std::ifstream in(bin / ("args-" + app_id));
    std::string line;
    std::getline(in, line);
    return line;
  }
  // Replaces the whole file, so only the last app set has a port. The wide type lets a test write
  // values that are not ports.
  void set_port(const std::string& app_id, std::int64_t port) {
    fs::create_directories(data.data() / "system" / "companions");
    std::ofstream(data.data() / "system" / "companions" / "live-ports.json") << json{{app_id, port}}.dump();
  }
  // Ends the key with a newline, which the reader has to trim. Call it after the listener exists,
  // since the port is part of the file name.
  void write_key(std::uint16_t port, const std::string& key) {
    const fs::path p = key_file_path(*profile_by_app_id("wordtessel"), port);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << key << "\n";
  }
};

TEST_F(LiveBridge, RefusalsLeaveNothingAttached) {
  // Only GridTessel gets a program, which is why the WordTessel case fails as not installed.
  install_cli("gridtessel");
  struct Case {
    std::string app_id;
    std::string message;
  } const cases[] = {
      {"nope", "MCP server failed to start: unknown app 'nope'"},
      {"pdftessel", "PdfTessel ships a headless-only MCP server \u2014 there is no live mode"},
      {"wordtessel", "MCP server failed to start: WordTessel is not installed on this machine"},
  };
  for (const Case& c : cases) {
    auto attached = attach_for(c.app_id);
    ASSERT_FALSE(attached) << c.app_id;
    EXPECT_EQ(attached.error().message(), c.message);
    EXPECT_FALSE(is_attached(c.app_id));
  }
  // GridTessel is installed, so this attempt gets as far as the port check; 0 lies just below the
  // allowed range.
  set_port("gridtessel", 0);
  auto bad_port = attach_for("gridtessel");
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().message(), "the control port setting of GridTessel is 0, not a port (1-65535)");
  EXPECT_TRUE(live_events(events_before).empty());
  // Nothing recorded means that the port was refused before the bridge program started.
  EXPECT_EQ(cli_args("gridtessel"), "");
}

TEST_F(LiveBridge, ARunningWindowIsJoinedCalledAndLeftOpenOnDetach) {
  install_cli("wordtessel");
  ControlStandIn window(ControlMode::App, "k-123");
  // The system chooses the port, so the window has to exist before the setting and the key can be
  // written.
  set_port("wordtessel", window.port());
  write_key(window.port(), "k-123");

  auto attached = attach_for("wordtessel");
  ASSERT_TRUE(attached) << attached.error().message();
  EXPECT_EQ(*attached, (json{{"attached", true}, {"live", true}, {"window_attached", true}}));
  EXPECT_EQ(cli_args("wordtessel"), fmt::format("mcp --connect 127.0.0.1:{}", window.port()));
  EXPECT_TRUE(is_attached("wordtessel"));
  // Attaching again succeeds but reports no newly attached window, and it sends no event: the list
  // at the end holds a single true entry.
  EXPECT_EQ(*attach_for("wordtessel"), (json{{"attached", true}, {"live", true}}));

  auto called = call_live("wordtessel", "echo", {{"text", "hi"}});
  ASSERT_TRUE(called) << called.error().message();
  EXPECT_EQ((*called)["window_attached"], true);
  EXPECT_EQ((*called)["content"][0]["text"], "hi");
  EXPECT_EQ(live_status("wordtessel"),
            (json{{"app_id", "wordtessel"}, {"attached", true}, {"window_alive", true}, {"window_running", true}}));

  EXPECT_EQ(*detach_for("wordtessel"), (json{{"detached", true}}));
  EXPECT_FALSE(is_attached("wordtessel"));
  EXPECT_TRUE(port_open_probe(window.port()));  // the user's window stays open
  EXPECT_EQ(window.received().find("app.quit"), std::string::npos);
  EXPECT_EQ(*detach_for("wordtessel"), (json{{"detached", false}, {"was_attached", false}}));
  // Three events for one attach and two detaches: a detach that finds nothing attached still
  // announces the state.
  EXPECT_EQ(live_events(events_before),
            (std::vector<json>{{{"app_id", "wordtessel"}, {"attached", true}},
                               {{"app_id", "wordtessel"}, {"attached", false}},
                               {{"app_id", "wordtessel"}, {"attached", false}}}));
}

// Whatever listens on the port must prove the key before the bridge program is pointed at it.
TEST_F(LiveBridge, AListenerThatIsNotTheAppIsNeverJoined) {
  // Installed so that a refusal can only come from the listener and not from a missing program.
  install_cli("wordtessel");
  for (ControlMode mode : {ControlMode::WrongKey, ControlMode::Silent, ControlMode::Garbage}) {
    ControlStandIn impostor(mode, "k-123");
    set_port("wordtessel", impostor.port());
    write_key(impostor.port(), "k-123");
    auto attached = attach_for("wordtessel");
    ASSERT_FALSE(attached);
    EXPECT_NE(attached.error().text.find("did not prove it holds the app's control key"), std::string::npos)
        << attached.error().text;
    EXPECT_FALSE(is_attached("wordtessel"));
    EXPECT_EQ(cli_args("wordtessel"), "");  // the bridge program never started
    // Ends the listener's thread first, so the record searched for the key is complete.
    impostor.close_now();
    EXPECT_EQ(impostor.received().find("k-123"), std::string::npos);
  }
  EXPECT_TRUE(live_events(events_before).empty());
}

TEST_F(LiveBridge, AClosedWindowOrADeadBridgeEndsTheAttachment) {
  install_cli("gridtessel");
  EXPECT_EQ(call_live("gridtessel", "echo", json::object()).error().text,
            "[MCP host] no live session for 'gridtessel' \u2014 call gridtessel_open first");

  // Held by pointer so that the test can close the window and later open another on the same port.
  auto window = std::make_unique<ControlStandIn>(ControlMode::Silent);
  const auto port = window->port();
  set_port("gridtessel", port);
  ASSERT_TRUE(attach_for("gridtessel"));
  // GridTessel's program takes the bare port, where WordTessel's takes host and port.
  EXPECT_EQ(cli_args("gridtessel"), fmt::format("mcp --connect {}", port));  // no key file needed

  window.reset();  // the user closes the window
  // Asking for the status is what notices the closed port and drops the entry, so it has to come
  // before the is_attached check.
  EXPECT_EQ(live_status("gridtessel"),
            (json{{"app_id", "gridtessel"}, {"attached", false}, {"window_alive", false}, {"window_running", false}}));
  EXPECT_FALSE(is_attached("gridtessel"));

  window = std::make_unique<ControlStandIn>(ControlMode::Silent, "", port);
  ASSERT_TRUE(attach_for("gridtessel"));
  window.reset();
  // No status is asked in between, so the call itself must find that the window has gone.
  auto ghost = call_live("gridtessel", "echo", json::object());
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().text, ghost_window_error("gridtessel").text);
  EXPECT_NE(ghost.error().text.find("call gridtessel_open to relaunch it"), std::string::npos);

  // The window is open again, so the failure that follows comes from the bridge program ending.
  window = std::make_unique<ControlStandIn>(ControlMode::Silent, "", port);
  ASSERT_TRUE(attach_for("gridtessel"));
  auto died = call_live("gridtessel", "die", json::object());
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().message(),
            "MCP protocol error: the gridtessel live session died \u2014 call gridtessel_open again to relaunch and "
            "reattach");
  EXPECT_FALSE(is_attached("gridtessel"));
  const auto changes = live_events(events_before);
  ASSERT_EQ(changes.size(), 6u);
  // Three attaches, each followed by one loss: entries 0, 2 and 4 are true and 1, 3 and 5 false,
  // so each loss was announced exactly once.
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i]["attached"], i % 2 == 0);
}

// The page tells a window that runs from one that is attached, and sees a bridge that has ended
// without any call having noticed it: the entry goes, the change is sent, the window stays.
TEST_F(LiveBridge, TheStatusTellsRunningFromAttachedAndSeesADeadBridge) {
  install_cli("gridtessel");
  const std::uint16_t port = free_port();
  set_port("gridtessel", port);
  auto status = [] { return live_status("gridtessel"); };
  // window_alive follows the attachment, while window_running follows the port alone; (false,
  // true) is a window that is open but not joined.
  auto expected = [](bool attached, bool running) {
    return json{{"app_id", "gridtessel"}, {"attached", attached}, {"window_alive", attached}, {"window_running", running}};
  };
  EXPECT_EQ(status(), expected(false, false));
  // An app with no live mode gets an all-false status, not an error.
  EXPECT_EQ(live_status("pdftessel"),
            (json{{"app_id", "pdftessel"}, {"attached", false}, {"window_alive", false}, {"window_running", false}}));

  ControlStandIn window(ControlMode::Silent, "", port);
  EXPECT_EQ(status(), expected(false, true));
  EXPECT_TRUE(window.received().empty());  // the probe sends nothing
  ASSERT_TRUE(attach_for("gridtessel"));
  EXPECT_EQ(status(), expected(true, true));

  pid_t bridge = 0;
  {
    // The block drops the lock at once, so it is not held during the kill and the status calls
    // below.
    auto map = live_lock();
    bridge = map.entries.at("gridtessel").session.pid();
  }
  ASSERT_GT(bridge, 0);
  ::kill(bridge, SIGKILL);
  // The kill returns before the process has ended, so its end is polled for. The lock is taken
  // afresh on each turn and released before the sleep.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    {
      auto map = live_lock();
      // at() would throw if the entry had gone; checking alive() leaves it in the map, so the
      // status call below is the one that removes it.
      ended = !map.entries.at("gridtessel").session.alive();
    }
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended);
  // Counted just before the status call, so the one additional event can be pinned on it.
  const auto before = live_events(events_before).size();
  EXPECT_EQ(status(), expected(false, true));
  EXPECT_FALSE(is_attached("gridtessel"));
  const auto changes = live_events(events_before);
  ASSERT_EQ(changes.size(), before + 1);
  EXPECT_EQ(changes.back(), (json{{"app_id", "gridtessel"}, {"attached", false}}));
  EXPECT_TRUE(port_open_probe(port));
}

TEST_F(LiveBridge, TeardownEmptiesTheMapQuietlyAndLeavesWindowsOpen) {
  install_cli("gridtessel");
  install_cli("wordtessel");
  ControlStandIn grid(ControlMode::Silent);
  ControlStandIn word(ControlMode::App, "k");
  fs::create_directories(data.data() / "system" / "companions");
  // Written by hand because set_port replaces the file and would leave only one of the two ports.
  std::ofstream(data.data() / "system" / "companions" / "live-ports.json")
      << json{{"gridtessel", grid.port()}, {"wordtessel", word.port()}}.dump();
  write_key(word.port(), "k");
  ASSERT_TRUE(attach_for("gridtessel"));
  ASSERT_TRUE(attach_for("wordtessel"));
  // Counts records of every kind, so an event of any name sent during teardown would show.
  const auto before = events()->records().size();
  teardown_bridges();
  EXPECT_FALSE(is_attached("gridtessel"));
  EXPECT_FALSE(is_attached("wordtessel"));
  EXPECT_EQ(events()->records().size(), before);
  EXPECT_TRUE(port_open_probe(grid.port()));
  EXPECT_TRUE(port_open_probe(word.port()));
  // Both windows were joined, not launched, so ending the bridges must not ask them to quit.
  EXPECT_EQ(word.quits(), 0);
}

// Adds the command table to the fixture, so the same bridge is reached by command name and JSON
// arguments, as the page does.
class LiveCommands : public LiveBridge, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    // Overriding hides the base SetUp, which creates the script directory and takes the event
    // count, so it is called first.
    LiveBridge::SetUp();
    app::ModuleRegistration scope(table_, "mcp_live", std::vector<std::uint8_t>{},
                                  {"tessel_live_attach", "tessel_live_detach", "tessel_live_status"});
    register_commands(table_);
  }
};

TEST_F(LiveCommands, ThePageAttachesDetachesAndAsksTheStatus) {
  // The commands return the bare text, without the "MCP server failed to start" prefix that
  // message() gives for the same app id.
  for (const char* name : {"tessel_live_attach", "tessel_live_detach", "tessel_live_status"})
    EXPECT_EQ(error(name, {{"appId", "nope"}}), "unknown app 'nope'") << name;
  EXPECT_EQ(error("tessel_live_attach", {{"appId", "pdftessel"}}),
            "PdfTessel ships a headless-only MCP server — there is no live mode");
  install_cli("gridtessel");
  ControlStandIn window(ControlMode::Silent);
  set_port("gridtessel", window.port());
  // The window is listening but not yet joined, so it is running without being alive to the
  // bridge.
  EXPECT_EQ(ok("tessel_live_status", {{"appId", "gridtessel"}}),
            (Json{{"app_id", "gridtessel"}, {"attached", false}, {"window_alive", false}, {"window_running", true}}));
  EXPECT_EQ(ok("tessel_live_attach", {{"appId", "gridtessel"}}),
            (Json{{"attached", true}, {"live", true}, {"window_attached", true}}));
  EXPECT_EQ(ok("tessel_live_status", {{"appId", "gridtessel"}}),
            (Json{{"app_id", "gridtessel"}, {"attached", true}, {"window_alive", true}, {"window_running", true}}));
  EXPECT_EQ(ok("tessel_live_detach", {{"appId", "gridtessel"}}), (Json{{"detached", true}}));
}

// The host's call routing reaches this bridge once the link is installed.
TEST_F(LiveBridge, TheHostsRoutingGoesThroughTheInstalledLink) {
  // Has to come before the host's calls below, which reach the bridge through the link.
  install_live_link();
  install_cli("gridtessel");
  ControlStandIn window(ControlMode::Silent);
  set_port("gridtessel", window.port());
  // The mcp_host:: qualifier matters: without it the name would find the bridge's own function of
  // that name in this namespace and bypass the link.
  EXPECT_FALSE(mcp_host::is_attached(std::string_view("gridtessel")));
  auto attached = mcp_host::attach_for(std::string("gridtessel"));
  ASSERT_TRUE(attached) << attached.error().message();
  EXPECT_TRUE(mcp_host::is_attached(std::string_view("gridtessel")));
  auto called = mcp_host::call_live(std::string("gridtessel"), std::string("echo"), json{{"text", "via link"}});
  ASSERT_TRUE(called) << called.error().message();
  EXPECT_EQ((*called)["content"][0]["text"], "via link");
}

// Nothing listens on the port at first, so an attach has to launch the window program. The base
// class is built first, so the configuration directory is already redirected when the key file's
// path is worked out here.
class StartedWindow : public LiveBridge {
 protected:
  std::uint16_t port = free_port();
  fs::path pid_file = data.root() / "window.pid";
  // These variables are how the window program gets its key, the key file's path and the place for
  // its process id; the test itself writes no key file.
  ScopedEnv key{"QM_WINDOW_KEY", "started-key"};
  ScopedEnv key_file{"QM_WINDOW_KEY_FILE",
                     key_file_path(*profile_by_app_id("wordtessel"), port).string()};
  ScopedEnv pid{"QM_WINDOW_PID_FILE", pid_file.string()};

  void SetUp() override {
    LiveBridge::SetUp();
    install_cli("wordtessel");
    install_window("wordtessel");
    set_port("wordtessel", port);
  }
};

TEST_F(StartedWindow, IsLaunchedAndAskedToQuitOnDetach) {
  auto attached = attach_for("wordtessel");
  ASSERT_TRUE(attached) << attached.error().message();
  // A window the attach started is reported as "launched", where a joined one is reported as
  // "attached".
  EXPECT_EQ(*attached, (json{{"launched", true}, {"live", true}, {"window_attached", true}}));
  // Read while the window still runs, so the check after the detach is about the right process.
  const pid_t window = mcp_host::testing::read_pid(pid_file);
  EXPECT_EQ(*detach_for("wordtessel"), (json{{"detached", true}}));
  // Checked with no delay, so the detach must not return before the port has closed.
  EXPECT_FALSE(port_open_probe(port));
  EXPECT_TRUE(mcp_host::testing::process_gone(window));  // it quit and was collected
}

TEST_F(StartedWindow, ThatIgnoresTheQuitIsLeftRunningAndTheDetachSaysSo) {
  // Set before the attach, because the program gets its environment when it is launched.
  ScopedEnv ignore("QM_WINDOW_IGNORE_QUIT", "1");
  ASSERT_TRUE(attach_for("wordtessel"));
  const auto start = std::chrono::steady_clock::now();
  auto detached = detach_for("wordtessel");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(),
            fmt::format("MCP protocol error: the app did not close its control port 127.0.0.1:{} within 5s after "
                        "app.quit",
                        port));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  // The detach fails, yet the attachment is gone: only the window outlives it.
  EXPECT_FALSE(is_attached("wordtessel"));
  const pid_t window = mcp_host::testing::read_pid(pid_file);
  // Signal 0 only asks whether the process exists. The test then kills the window itself, as
  // nothing else will.
  EXPECT_EQ(::kill(window, 0), 0);  // not signalled
  ::kill(window, SIGKILL);
}

TEST_F(StartedWindow, ThatNeverOpensItsPortIsStoppedAfterTenSeconds) {
  ScopedEnv no_port("QM_WINDOW_NO_PORT", "1");
  auto attached = attach_for("wordtessel");
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().message(),
            fmt::format("MCP server failed to start: the app never opened its control port 127.0.0.1:{} within 10s",
                        port));
  EXPECT_FALSE(is_attached("wordtessel"));
  // The program wrote its id although it never opened the port, so this shows that the failed
  // attach ended the process it had started.
  EXPECT_TRUE(mcp_host::testing::process_gone(mcp_host::testing::read_pid(pid_file)));
  // The wait for the port comes before the bridge program, so a window that never opens leaves
  // that program unstarted.
  EXPECT_EQ(cli_args("wordtessel"), "");
}

}  // namespace
}  // namespace quillmere::mcp_host::live

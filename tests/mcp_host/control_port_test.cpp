// The control port of a companion window: the probe and the waits, the key file's place, the
// quit exchange with listeners that hold the key, hold another one, never answer or answer
// garbage, and signals to one process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "control_stand_in.h"
#include "mcp_host/control_port.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using testing::ControlMode;
using testing::ControlStandIn;

// Drives the control-port functions against real loopback sockets, temporary files and a forked
// child. A socket test starts a ControlStandIn in the mode it needs, passes that listener's port
// to the function under test, then judges the result, the elapsed time and the bytes the listener
// recorded. The quit tests share a fixture that points XDG_CONFIG_HOME at a temporary directory,
// so a key file has to be written for the listener's port before the call that reads it. word() is
// the app whose quit must carry a key, grid() the one whose quit goes without.
const TesselProfile& word() { return *profile_by_app_id("wordtessel"); }
const TesselProfile& grid() { return *profile_by_app_id("gridtessel"); }

// A port nothing listens on: one the system handed out and that was closed again.
std::uint16_t closed_port() {
  // The constructor has bound the socket when it returns, so the port is already known; the mode
  // plays no part because close_now() runs before any client connects.
  ControlStandIn s(ControlMode::CloseAtOnce);
  const auto port = s.port();
  s.close_now();
  return port;
}

// Uses the steady clock, so a change of the system time cannot upset the time bounds in these
// tests.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(KeyFilePath, FollowsTheConfigurationBase) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  // An empty XDG_CONFIG_HOME gives the same path as an unset one, and with neither variable the
  // base is an empty home, hence "/.config".
  const Case cases[] = {
      {"/tmp/cfg", "/home/u", "/tmp/cfg/wordtessel/control-key.local-7981"},
      {std::nullopt, "/home/u", "/home/u/.config/wordtessel/control-key.local-7981"},
      {"", "/home/u", "/home/u/.config/wordtessel/control-key.local-7981"},
      {std::nullopt, std::nullopt, "/.config/wordtessel/control-key.local-7981"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(key_file_path(word(), 7981).string(), c.expected);
  }
}

TEST(QuitFrame, ExactLinesWithAndWithoutAKey) {
  // The argument is a ready-made JSON fragment with its own trailing comma, spliced in after the
  // id, so an empty one still leaves a valid object.
  EXPECT_EQ(quit_frame_line(""), "{\"id\":1,\"method\":\"app.quit\"}\n");
  EXPECT_EQ(quit_frame_line("\"key\":\"k1\","), "{\"id\":1,\"key\":\"k1\",\"method\":\"app.quit\"}\n");
}

TEST(Probe, AnswersForAListenerSendingNothingAndNotForAClosedPort) {
  ControlStandIn app(ControlMode::Silent);
  EXPECT_TRUE(port_open_probe(app.port()));
  EXPECT_TRUE(window_alive(app.port()));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.received(), "");
  EXPECT_FALSE(port_open_probe(closed_port()));
}

TEST(WaitForPort, SucceedsOnceTheListenerOpensAndFailsAfterOneProbeWithoutTime) {
  const auto port = closed_port();
  const auto start = std::chrono::steady_clock::now();
  // A limit of zero still allows one probe, and the limit itself appears in the message as "0s".
  auto failed = wait_for_port(port, 0ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, McpError::Kind::Spawn);
  EXPECT_EQ(failed.error().text, fmt::format("the app never opened its control port 127.0.0.1:{} within 0s", port));
  EXPECT_LT(seconds_since(start), 0.09);  // no sleep: one probe only

  // A listener that opens 250 ms later is found by the first probe after that.
  std::optional<ControlStandIn> late;
  // Declared after the optional it fills, so the thread is joined before the optional is
  // destroyed, even when an assertion returns early.
  std::jthread opener([&] {
    std::this_thread::sleep_for(250ms);
    late.emplace(ControlMode::Silent, "", port);
  });
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_port(port, 10s));
  // Slightly under 250 ms, because the opener's sleep may begin before the clock is read.
  EXPECT_GT(seconds_since(waited), 0.24);
  EXPECT_LT(seconds_since(waited), 2.0);
  // The port accepts connections while the constructor is still running, so the wait can succeed
  // before emplace has finished; only the join makes reading the optional sound.
  opener.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->port(), port);
}

TEST(WaitForKeyFile, WaitsForTheFileAndNamesItOnTimeOut) {
  TempDir dir;
  const fs::path key = dir.path() / "control-key.local-1";
  auto missing = wait_for_key_file(key, 0ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, fmt::format("the app never wrote its control key to {} within 0s", key.string()));
  std::jthread writer([&] {
    std::this_thread::sleep_for(150ms);
    std::ofstream(key) << "";
  });
  EXPECT_TRUE(wait_for_key_file(key, 5s));  // existence only: the file is still empty
}

// Keeps key files in a directory of the test's own, away from the user's configuration.
class QuitExchange : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir, whose path it is built from.
  ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};

  // The port is part of the file name, so a key belongs to one listener only. The directory comes
  // first because opening a stream does not create it.
  void write_key(std::uint16_t port, const std::string& text) {
    fs::create_directories(dir.path() / "wordtessel");
    std::ofstream(key_file_path(word(), port)) << text;
  }
};

TEST_F(QuitExchange, TheAppProvesTheKeyThenGetsTheTrimmedKeyInTheFrame) {
  ControlStandIn app(ControlMode::App, "s3cret");
  write_key(app.port(), "  s3cret\n");
  ASSERT_TRUE(verify_control_listener(word(), app.port()));
  ASSERT_TRUE(graceful_quit(word(), app.port()));
  EXPECT_EQ(app.quits(), 1);
  const std::string got = app.received();
  EXPECT_NE(got.find("{\"id\":1,\"key\":\"s3cret\",\"method\":\"app.quit\"}\n"), std::string::npos) << got;
  EXPECT_LT(got.find("app.challenge"), got.find("app.quit"));
}

// A listener that is not the app must never see the key.
TEST_F(QuitExchange, AListenerThatCannotProveTheKeyGetsNothingButTheChallenge) {
  const ControlMode modes[] = {ControlMode::WrongKey, ControlMode::Silent, ControlMode::Garbage, ControlMode::CloseAtOnce};
  for (ControlMode mode : modes) {
    ControlStandIn impostor(mode, "s3cret");
    // The key on disk is the listener's own, so a refusal can come only from the missing or wrong
    // proof.
    write_key(impostor.port(), "s3cret");
    const auto start = std::chrono::steady_clock::now();
    auto quit = graceful_quit(word(), impostor.port());
    ASSERT_FALSE(quit) << static_cast<int>(mode);
    EXPECT_EQ(quit.error().kind, McpError::Kind::Protocol);
    EXPECT_NE(quit.error().text.find("did not prove it holds the app's control key"), std::string::npos)
        << quit.error().text;
    EXPECT_LT(seconds_since(start), 3.0);  // bounded by the reply time-out
    EXPECT_FALSE(verify_control_listener(word(), impostor.port()));
    // Joins the serving thread, so the recorded bytes are final when they are searched.
    impostor.close_now();
    const std::string got = impostor.received();
    EXPECT_EQ(got.find("s3cret"), std::string::npos) << got;
    EXPECT_EQ(got.find("app.quit"), std::string::npos) << got;
    EXPECT_EQ(impostor.quits(), 0);
  }
}

TEST_F(QuitExchange, AMissingOrEmptyKeyFailsWithoutTouchingThePort) {
  ControlStandIn app(ControlMode::App, "s3cret");
  auto missing = graceful_quit(word(), app.port());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("control key unreadable: ")) << missing.error().text;
  // Trims to nothing, and must fail with the same text as a missing file.
  write_key(app.port(), " \n");
  auto empty = graceful_quit(word(), app.port());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text.starts_with("control key unreadable: ")) << empty.error().text;
  EXPECT_FALSE(verify_control_listener(word(), app.port()));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.received(), "");
}

TEST_F(QuitExchange, WithoutAKeyTheFrameIsSentAsIsAndNoKeyFileIsRead) {
  ControlStandIn app(ControlMode::Silent);
  fs::create_directories(dir.path() / "gridtessel");
  std::ofstream(key_file_path(grid(), app.port())) << "never-sent";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(graceful_quit(grid(), app.port()));
  const double took = seconds_since(start);
  EXPECT_GT(took, 1.8);  // a listener that never answers: the reply is awaited 2 s
  EXPECT_LT(took, 3.0);
  EXPECT_TRUE(verify_control_listener(grid(), app.port()));
  app.close_now();
  // Compares the whole record, so it also shows that verify_control_listener sent no challenge to
  // an app without a key.
  EXPECT_EQ(app.received(), "{\"id\":1,\"method\":\"app.quit\"}\n");

  ControlStandIn closer(ControlMode::CloseAtOnce);
  const auto quick = std::chrono::steady_clock::now();
  // A connection closed without a reply counts as success and cuts the 2 s wait short.
  EXPECT_TRUE(graceful_quit(grid(), closer.port()));
  EXPECT_LT(seconds_since(quick), 1.0);
}

TEST_F(QuitExchange, NothingListeningFailsToConnect) {
  const auto port = closed_port();
  // An app without a key is used so that the call gets as far as connecting, with no key file to
  // fail on first.
  auto quit = graceful_quit(grid(), port);
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error().kind, McpError::Kind::Protocol);
  EXPECT_TRUE(quit.error().text.starts_with("control port connect failed: ") ||
              quit.error().text == "control port connect timed out")
      << quit.error().text;
}

TEST(NixKill, SignalsOneProcessAndRefusesUnknownOrGroupIds) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(nix_kill(child, SIGTERM));
  int status = 0;
  // Reaping matters here: until then the dead child keeps its id and a further signal would still
  // succeed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The reaped id names no process now.
  auto gone = nix_kill(child, 15);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), fmt::format("kill({}, 15) failed", child));
  // 0 and -1 would signal a whole group or every process.
  EXPECT_EQ(nix_kill(0, 0).error(), "kill(0, 0) failed");
  // Signal 0 only checks for existence, so nothing would be delivered even if the id were passed
  // on.
  EXPECT_EQ(nix_kill(-1, 0).error(), "kill(-1, 0) failed");
}

}  // namespace
}  // namespace quillmere::mcp_host

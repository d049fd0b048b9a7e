// take_screenshot against a stand-in portal on a private session bus (dbus-daemon with a config
// in the test's folder): the approval each capture needs, the handle token and request path of
// the portal dialogue, the answer codes in the agent's words, and the picture's size.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "desktop_assistant/screenshot.h"
#include "support/picture_bytes.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::read_pipe_line;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

utils::ApprovalProof approved() { return {.approved_by = "user", .approved_at = "2026-12-31T23:59:00Z"}; }

// A PNG header of the given size (the IHDR fields are all the tool reads).
std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  return b + std::string(5, '\0');
}

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.emplace(dir_.root());
    address_ = bus_->address();
    ASSERT_FALSE(address_.empty());
  }
  void TearDown() override {
    if (portal_pid_ > 0) child_process::stop_group(portal_pid_, std::chrono::milliseconds(500));
    bus_.reset();
  }
  void start_portal(const std::string& answer) {
    child_process::SpawnSpec plan{.program = QM_PORTAL_STANDIN};
    plan.extra_environment = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QM_PORTAL_ANSWER=" + answer,
                              "QM_PORTAL_LOG=" + (dir_.root() / "tokens.txt").string()};
    plan.in = plan.err = child_process::Stdio::Null;
    auto portal = child_process::spawn(plan);
    ASSERT_TRUE(portal) << portal.error();
    portal_pid_ = portal->pid;
    ASSERT_EQ(read_pipe_line(portal->out.get()), "ready");
  }
  std::string tokens() { return fs::exists(dir_.root() / "tokens.txt") ? read_file(dir_.root() / "tokens.txt") : ""; }

  quillmere::testing::TempDataDir dir_;
  std::optional<quillmere::testing::PrivateSessionBus> bus_;
  std::string address_;
  pid_t portal_pid_ = -1;
};

TEST_F(Portal, AGrantedCaptureGivesItsPathAndSize) {
  const fs::path shot = dir_.home() / "Pictures/Screenshot from 2024.png";
  write_file(shot, png_of(1920, 1080));
  start_portal("grant file://" + (dir_.home() / "Pictures").string() + "/Screenshot%20from%202024.png");
  auto out = capture(parse_request({{"target", " Window "}}), approved());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (json{{"height", 1080},
                        {"note", "The screenshot is visible to the user in the chat (the tool card thumbnail)."},
                        {"path", shot.string()},
                        {"width", 1920}}));
  const std::string token = tokens();
  EXPECT_TRUE(token.starts_with("qm")) << token;
}

TEST_F(Portal, EveryCaptureNeedsTheUsersApproval) {
  start_portal("grant file:///tmp/x.png");
  auto refused = capture({}, std::nullopt);
  EXPECT_EQ(refused.error(),
            "Refused: a screenshot is sent to the model, so every capture needs the user's approval on its card "
            "(Approval proof is required.). Ask the user to approve it.");
  EXPECT_TRUE(capture({}, utils::ApprovalProof{.approved_by = " ", .approved_at = "now"}).error().starts_with("Refused:"));
  EXPECT_EQ(tokens(), "");  // the portal was never asked
}

TEST_F(Portal, AnswerCodesAndTimeOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"cancel", "The screenshot was cancelled by the user."},
      {"end", "The screenshot request was ended (the dialog closed or the permission was denied)."},
      {"code 7", "Unexpected portal response code: 7"},
      {"grant ", "The portal granted the capture but returned no URI."},
      {"grant https://example.org/a.png", "The portal returned a non-file URI: https://example.org/a.png"},
  };
  for (const auto& [answer, error] : cases) {
    start_portal(answer);
    EXPECT_EQ(capture({}, approved()).error(), error) << answer;
    child_process::stop_group(portal_pid_, std::chrono::milliseconds(500));
    portal_pid_ = -1;
  }
  start_portal("silent");
  EXPECT_EQ(capture({}, approved(), {}, std::chrono::milliseconds(300)).error(),
            "The screenshot portal request failed: The portal request timed out after 0s (no permission dialog "
            "answered).");
}

TEST(ScreenshotPieces, PngSizeAndUris) {
  quillmere::testing::TempDir dir;
  write_file(dir.path() / "a.png", png_of(3, 2));
  write_file(dir.path() / "short.png", png_of(3, 2).substr(0, 23));
  write_file(dir.path() / "a.jpg", std::string("\xff\xd8\xff\xe0") + std::string(40, 'x'));
  EXPECT_EQ(png_dimensions((dir.path() / "a.png").string()), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  EXPECT_EQ(png_dimensions((dir.path() / "short.png").string()), std::nullopt);
  EXPECT_EQ(png_dimensions((dir.path() / "a.jpg").string()), std::nullopt);
  EXPECT_EQ(screenshot_uri_to_path("file:///home/ann/Pictures/Screenshot%20from%202024.png").value(),
            "/home/ann/Pictures/Screenshot from 2024.png");
  EXPECT_EQ(screenshot_uri_to_path("file:///a%zz%4").value(), "/a%zz%4");
  EXPECT_EQ(parse_request({{"target", " SCREEN "}}).target, "screen");
}

TEST(ScreenshotPieces, NoSessionBus) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-bus");
  EXPECT_TRUE(capture({}, approved()).error().starts_with("The screenshot portal request failed: cannot reach the session bus"));
}

}  // namespace
}  // namespace quillmere::desktop_assistant

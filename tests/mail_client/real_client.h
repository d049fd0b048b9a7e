// The real mail client run headless on a fresh profile in a temporary home, with the bridge
// started on a free port and the install's token: what the tests of the real client share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mail_bridge/bridge.h"
#include "mail_bridge/token.h"
#include "mail_client/provision.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client::testing {

inline constexpr const char* kClient = "/usr/bin/thunderbird";

// The profile settings every test profile needs: the copied add-on enabled and its background
// started without a window, no first-run dialogs; then the test's own account settings.
inline void prepare_profile(const std::filesystem::path& home, const std::filesystem::path& profile,
                            const std::string& account_prefs) {
  quillmere::testing::write_file(home / ".thunderbird" / "profiles.ini",
                                 "[Profile0]\nName=test\nIsRelative=1\nPath=test.default\nDefault=1\n");
  quillmere::testing::write_file(profile / "user.js",
                                 "user_pref(\"extensions.autoDisableScopes\", 0);\n"
                                 "user_pref(\"extensions.webextensions.background-delayed-startup\", false);\n"
                                 "user_pref(\"mail.shell.checkDefaultClient\", false);\n"
                                 "user_pref(\"mail.provider.suppress_dialog_on_startup\", true);\n"
                                 "user_pref(\"mailnews.start_page.enabled\", false);\n"
                                 "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n" +
                                     account_prefs);
}

class RealClient : public ::testing::Test {
 protected:
  // Skips unless the client is installed; otherwise the bridge is up and the profile's folder named.
  void SetUp() override {
    using namespace std::chrono_literals;
    if (!std::filesystem::exists(kClient)) GTEST_SKIP() << "the mail client is not installed (scripts/install-deps.sh installs it)";
    // One real client at a time on the machine: with two running at once (tests in parallel) a
    // draft or a send was now and then never answered.
    lock_ = ::open((std::filesystem::temp_directory_path() / "quillmere-real-mail-client.lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    profile_ = dir_.home() / ".thunderbird" / "test.default";
    token_ = mail_bridge::load_or_create_token(dir_.located());
    ASSERT_TRUE(token_);
    mail_bridge::start(nullptr, mail_bridge::BridgeOptions{.port = 0,
                                                           .token = [t = *token_] { return std::optional(t); },
                                                           .dead_peer_after = dead_peer_after_});
    ASSERT_NE(mail_bridge::port(), 0);
    set_bundled_dir(QM_ADDON_DIR);
  }
  // The link is closed while the client still answers, so it ends cleanly rather than by the
  // silence of a killed peer.
  void TearDown() override {
    mail_bridge::stop();
    if (child_ > 0) {
      ::kill(-child_, SIGKILL);
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (lock_ >= 0) ::close(lock_);
  }
  void launch() {
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setpgid(0, 0);
      if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      const std::string p = profile_.string();
      // Without --no-remote a client started beside another one (a test running in parallel)
      // may hand its work to that one instead of running on its own profile.
      ::execl(kClient, kClient, "--headless", "--no-remote", "--profile", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child_, child_);
  }
  bool linked_within(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (mail_bridge::is_connected()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The agent `agent` granted `account` at `tier` in the mail plugin's binding.
  void grant(const std::string& agent, const std::string& account, const std::string& tier) {
    quillmere::testing::write_file(
        dir_.data() / "agents" / agent / "plugin_bindings.json",
        nlohmann::json{{"bindings", nlohmann::json::array({{{"plugin_id", "thunderbird"}, {"enabled", true},
                                                            {"config", {{"accounts", {{account, tier}}}}}}})}}
            .dump());
  }

  // A killed client's connection is noticed by the silence: a short one keeps a test of linking
  // short. A test whose commands make the client work (a draft, a send) keeps the bridge's own,
  // as a command on a loaded machine may take longer than a short silence.
  std::chrono::milliseconds dead_peer_after_{std::chrono::seconds(3)};
  quillmere::testing::TempDataDir dir_;
  std::filesystem::path profile_;
  std::optional<std::string> token_;
  pid_t child_ = -1;
  int lock_ = -1;
};

}  // namespace quillmere::mail_client::testing

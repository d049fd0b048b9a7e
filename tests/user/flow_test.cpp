// Whole flows through the headless command runner, as the window runs them: one process per
// program start, keyed arguments in, one JSON answer per call out, events on standard error.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::user {
namespace {

using Json = nlohmann::json;
using quillmere::testing::call;
namespace fs = std::filesystem;

struct Outcome {
  std::vector<Json> answers;  // one per call
  std::vector<std::string> events;
  bool killed = false;
};

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!registered()) FAIL() << "the runner's command table lacks the account commands";
  }

  static bool registered() {
    static const bool yes = quillmere::testing::qm_invoke_lists({"complete_onboarding"});
    return yes;
  }

  // Runs one program start over the calls; with `kill_after` the process is killed that long
  // after it started (as a crash or a power cut would end it).
  Outcome start(const std::vector<Json>& calls, std::optional<std::chrono::milliseconds> kill_after = std::nullopt) {
    const fs::path in = data_.root() / "in.jsonl", out = data_.root() / "out.jsonl", err = data_.root() / "err.jsonl";
    quillmere::testing::write_calls(in, calls);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fi = ::open(in.c_str(), O_RDONLY), fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fi, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      ::execl(QM_INVOKE_PATH, QM_INVOKE_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Outcome run;
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      run.killed = ::kill(pid, SIGKILL) == 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!kill_after) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    run.answers = quillmere::testing::json_lines(out);
    for (const Json& j : quillmere::testing::json_lines(err))
      if (j.is_object() && j.contains("event")) run.events.push_back(j["event"]);
    if (!kill_after) EXPECT_EQ(run.answers.size(), calls.size());
    return run;
  }

  static Json ok(Json v) { return {{"ok", std::move(v)}}; }
  static Json err(Json v) { return {{"error", std::move(v)}}; }

  static Json onboarding(const std::string& password) {
    return call("complete_onboarding", {{"input",
                                         {{"username", "ada"},
                                          {"display_name", "Ada Lovelace"},
                                          {"password", password},
                                          {"home_add_system_agent", "ivra"}}}});
  }

  testing::TempDataDir data_;
};

TEST_F(FlowTest, AccountLifeCycleAcrossProgramStarts) {
  Outcome first = start({call("initialize_instance"), call("is_account_created"), onboarding("pw-1"),
                     call("update_onboarding_quick_settings", {{"input", {{"timezone", "Europe/Rome"}}}}),
                     call("finish_onboarding"), call("save_user_profile_md", {{"input", {{"md_text", "About Ada"}}}}),
                     call("logout"), call("is_session_unlocked")});
  ASSERT_EQ(first.answers.size(), 8u);
  EXPECT_EQ(first.answers[1], ok(false));
  EXPECT_EQ(first.answers[2]["ok"]["config"]["username"], "ada");
  EXPECT_TRUE(first.answers[2]["ok"]["config"]["password_hash"].is_null());
  EXPECT_EQ(first.answers[3]["ok"]["config"]["timezone"], "Europe/Rome");
  EXPECT_EQ(first.answers[4], ok(nullptr));
  EXPECT_EQ(first.answers[6], ok(Json{{"saved_password", nullptr}, {"username", "ada"}}));
  EXPECT_EQ(first.answers[7], ok(false));

  // A new start begins locked: the wrong password changes nothing, the locked instance can be
  // neither read nor onboarded again, the right one unlocks and announces the catalogue.
  Outcome second = start({call("is_session_unlocked"), call("login", {{"password", "wrong"}}), call("get_user_profile"),
                      onboarding("evil"), call("set_auth_preferences", {{"prefs",
                                                                        {{"show_logout_guard", false},
                                                                         {"show_shutdown_guard", false},
                                                                         {"enable_screen_sounds", false},
                                                                         {"show_opening_screen", false},
                                                                         {"show_closing_screen", false},
                                                                         {"enable_login_logout_sounds", false}}}}),
                      call("login", {{"password", "pw-1"}}), call("get_user_profile"), call("get_login_info")});
  EXPECT_EQ(second.answers[0], ok(false));
  EXPECT_EQ(second.answers[1], ok(false));
  EXPECT_TRUE(second.answers[2]["error"].get<std::string>().starts_with("File is encrypted but the vault is locked: "));
  EXPECT_EQ(second.answers[3], err("Username already set. Cannot change after onboarding."));
  EXPECT_EQ(second.answers[4], err("Instance is locked — master key not available."));
  EXPECT_EQ(second.answers[5], ok(true));
  EXPECT_EQ(second.answers[6]["ok"]["profile_md"], "About Ada");
  EXPECT_EQ(second.answers[6]["ok"]["config"]["show_logout_guard"], true);
  EXPECT_EQ(second.answers[7], ok(Json{{"first_name", ""}, {"username", "ada"}}));
  EXPECT_EQ(second.events, std::vector<std::string>{"catalog://updated"});

  Outcome third = start({call("login", {{"password", "pw-1"}}),
                     call("change_password", {{"oldPassword", "bad"}, {"newPassword", "pw-2"}}),
                     call("change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}}),
                     call("set_stay_logged_in", {{"enabled", true}}), call("logout")});
  EXPECT_EQ(third.answers[1], err("Current password is incorrect."));
  EXPECT_EQ(third.answers[2], ok(nullptr));
  // The saved password follows the change: the old one is never handed back once replaced.
  EXPECT_EQ(third.answers[4]["ok"]["saved_password"], "pw-2");
  EXPECT_EQ(third.events, (std::vector<std::string>{"catalog://updated", "catalog://updated"}));

  Outcome fourth = start({call("login", {{"password", "pw-1"}}), call("login", {{"password", "pw-2"}}),
                      call("get_user_profile"), call("wipe_instance"), call("is_account_created"),
                      call("login", {{"password", "pw-2"}})});
  EXPECT_EQ(fourth.answers[0], ok(false));
  EXPECT_EQ(fourth.answers[1], ok(true));
  EXPECT_EQ(fourth.answers[2]["ok"]["profile_md"], "About Ada");
  EXPECT_EQ(fourth.answers[3], ok(nullptr));
  EXPECT_EQ(fourth.answers[4], ok(false));
  EXPECT_EQ(fourth.answers[5], err("auth.json not found — onboarding not complete."));
}

// The program killed at any moment of a password change leaves an instance that the next start
// opens, whole, with one of the two passwords.
TEST_F(FlowTest, PasswordChangeKilledMidwayOpensWithOneOfTheTwoPasswords) {
  const auto fresh_instance = [&] {
    for (const auto& entry : fs::directory_iterator(data_.data())) fs::remove_all(entry.path());
    Outcome setup = start({onboarding("pw-1"), call("finish_onboarding"),
                           call("save_user_profile_md", {{"input", {{"md_text", "About Ada"}}}})});
    ASSERT_EQ(setup.answers.size(), 3u);
  };
  const Json change = call("change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}});

  // How long a whole change takes here (most of it is key derivation; the writes come last).
  fresh_instance();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start({change}).answers.at(0), ok(nullptr));
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);

  int old_opens = 0, new_opens = 0;
  // The early kills land in the key derivation on any machine, however loaded: at least one
  // start must find the old password still in force.
  for (double fraction : {0.1, 0.25, 0.5, 0.8, 0.9, 0.95, 0.98, 1.0, 1.05}) {
    SCOPED_TRACE(fraction);
    fresh_instance();
    start({change}, std::chrono::milliseconds(static_cast<long>(whole.count() * fraction)));
    Outcome after = start({call("login", {{"password", "pw-1"}}), call("login", {{"password", "pw-2"}}),
                           call("get_user_profile")});
    const bool by_old = after.answers[0] == ok(true);
    const bool by_new = after.answers[1] == ok(true);
    EXPECT_NE(by_old, by_new);
    old_opens += by_old;
    new_opens += by_new;
    EXPECT_EQ(after.answers[2]["ok"]["profile_md"], "About Ada");
  }
  EXPECT_GT(old_opens, 0);
}

// Stay logged in across real program starts needs a keyring that outlives the process: a Secret
// Service on a private session bus, as on a desktop.
TEST_F(FlowTest, StayLoggedInUnlocksLaterStartsFromTheSystemKeyring) {
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "no session bus or Secret Service here";
  const std::vector<std::vector<Json>> starts = {
      {onboarding("pw-1"), call("finish_onboarding"), call("save_user_profile_md", {{"input", {{"md_text", "About Ada"}}}}),
       call("set_stay_logged_in", {{"enabled", true}}), call("logout")},
      {call("is_session_unlocked"), call("try_stay_logged_in_unlock"), call("get_user_profile"),
       call("change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}})},
      {call("try_stay_logged_in_unlock"), call("get_user_profile"), call("wipe_instance")},
      {call("try_stay_logged_in_unlock")},
  };
  std::string script = "echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1;";
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const fs::path in = data_.root() / ("in" + std::to_string(i));
    quillmere::testing::write_calls(in, starts[i]);
    script += " " + std::string(QM_INVOKE_PATH) + " --system-keyring < " + in.string() + " > " +
              (data_.root() / ("out" + std::to_string(i))).string() + " 2>/dev/null;";
  }
  const fs::path script_file = data_.root() / "session.sh";
  std::ofstream(script_file) << script;
  ASSERT_EQ(std::system(("dbus-run-session -- sh " + script_file.string() + " >/dev/null 2>&1").c_str()), 0);
  std::vector<std::vector<Json>> answers;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    answers.push_back(quillmere::testing::json_lines(data_.root() / ("out" + std::to_string(i))));
    ASSERT_EQ(answers.back().size(), starts[i].size()) << "start " << i;
  }
  if (answers[0][3] != ok(nullptr)) GTEST_SKIP() << "the Secret Service refused the entry: " << answers[0][3].dump();
  EXPECT_EQ(answers[0][4]["ok"]["saved_password"], "pw-1");
  EXPECT_EQ(answers[1][0], ok(false));  // every start begins locked
  EXPECT_EQ(answers[1][1], ok(true));
  EXPECT_EQ(answers[1][2]["ok"]["profile_md"], "About Ada");
  EXPECT_EQ(answers[1][3], ok(nullptr));
  EXPECT_EQ(answers[2][0], ok(true));  // the entry now holds the new key
  EXPECT_EQ(answers[2][1]["ok"]["profile_md"], "About Ada");
  EXPECT_EQ(answers[2][2], ok(nullptr));
  EXPECT_EQ(answers[3][0], ok(false));  // the wipe removed the entry with the account
}

// A session bus whose Secret Service has no unlocked default collection (it starts on demand, but
// nobody has made or unlocked a keyring) would show a prompt on the screen and wait for an answer.
// The account is still made at once, the onboarding bridge is left out, and switching "stay logged
// in" on fails with a clear message and leaves it off.
TEST_F(FlowTest, WithoutAnUnlockedKeyringTheAccountIsMadeAndStayLoggedInSaysWhy) {
  if (std::system("command -v dbus-run-session >/dev/null") != 0) GTEST_SKIP() << "no session bus here";
  // With a display the keyring's prompt has a screen to wait on, as on a desktop.
  const std::string display = std::system("command -v xvfb-run >/dev/null") == 0 ? "xvfb-run -a " : "";
  const std::vector<Json> calls = {onboarding("pw-1"), call("set_stay_logged_in", {{"enabled", true}}),
                                   call("is_stay_logged_in_enabled"), call("logout"),
                                   call("login", {{"password", "pw-1"}})};
  const fs::path in = data_.root() / "in.jsonl", out = data_.root() / "out.jsonl";
  quillmere::testing::write_calls(in, calls);
  // The keyring daemon the bus starts writes to the output it inherits: only the runner's goes to `out`.
  const fs::path script_file = data_.root() / "session.sh";
  std::ofstream(script_file) << "timeout 60 " << QM_INVOKE_PATH << " --system-keyring < " << in.string() << " > "
                             << out.string() << " 2>/dev/null";
  const auto started = std::chrono::steady_clock::now();
  const int status = std::system((display + "dbus-run-session -- sh " + script_file.string() + " >/dev/null 2>&1").c_str());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the runner did not finish (status " << status << ")";
  EXPECT_LT(took, std::chrono::seconds(30));
  const std::vector<Json> answers = quillmere::testing::json_lines(out);
  ASSERT_EQ(answers.size(), calls.size());
  EXPECT_EQ(answers[0]["ok"]["config"]["username"], "ada") << answers[0].dump();
  ASSERT_TRUE(answers[1].contains("error")) << answers[1].dump();
  const std::string refused = answers[1]["error"];
  EXPECT_TRUE(refused.starts_with("Failed to cache master key: the desktop keyring has no unlocked default collection"))
      << refused;
  EXPECT_EQ(answers[2], ok(false));
  EXPECT_EQ(answers[4], ok(true));
  std::ifstream auth(data_.data() / "user/settings/auth.json");
  const Json record = Json::parse(auth, nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_TRUE(record["onboarding_bridge_device_id"].is_null());
  EXPECT_TRUE(record["stay_logged_in_device_id"].is_null());
}

}  // namespace
}  // namespace quillmere::user

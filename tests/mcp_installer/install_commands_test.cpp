// The install commands end to end: a loopback forge with a signed release, the test's own
// package runner in place of the elevation program (it "installs" the app's program on a PATH of
// the test's own), progress events on a headless handle, cancel and the one-at-a-time lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <tuple>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "mcp_installer/forge_standin.h"
#include "mcp_installer/install_commands.h"
#include "mcp_installer/install_flow.h"
#include "mcp_installer/installer_settings.h"
#include "mcp_installer/launcher.h"
#include "mcp_installer/package_install.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_installer {
namespace {

namespace fs = std::filesystem;
using forge_fixture::ForgeStandIn;
using forge_fixture::ReleaseKey;
using forge_fixture::write_script;
using nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::TempDir;

// Stands in for the elevated package manager: records the call and puts the app's program in
// place, as installing its package would.
class InstallingRunner final : public PrivilegedRunner {
 public:
  // Answers success on every call and records only `args`, so a test can check the package
  // manager's arguments here but not the program used to elevate.
  Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    {
      // The lock covers only the recording and is dropped before the wait below, so `count()` does
      // not block while a run is held.
      std::lock_guard lock(mutex);
      calls.push_back(args);
    }
    // Serves one run per runner: `held` is never cleared, and a second `set_value` on the same
    // promise would throw.
    if (held) {
      entered.set_value();
      held->wait();
    }
    // Overwrites whatever script had that name, which is how an older version gets replaced. The
    // text sits in single quotes in the shell line, so `prints_` must not hold one itself.
    if (!program_.empty()) write_script(bin_ / program_, "echo '" + prints_ + "'");
    return RunOutput{true, "", ""};
  }
  // Makes the next run wait until `release` is set, telling `entered` when it starts.
  void hold(std::shared_future<void> release) { held = std::move(release); }
  // Takes no lock, so it has to be called before the command whose run will read these fields.
  void installs(fs::path bin, std::string program, std::string prints) {
    bin_ = std::move(bin);
    program_ = std::move(program);
    prints_ = std::move(prints);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  // Guards `calls` alone. Tests index `calls` without it, but only after the command has answered.
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  std::optional<std::shared_future<void>> held;
  std::promise<void> entered;

 private:
  fs::path bin_;
  std::string program_, prints_;
};

// The ended children of this process that nobody has reaped yet.
std::size_t zombie_children() {
  std::size_t n = 0;
  // Entries that are not processes have no readable `stat` and are skipped. `/proc/self` does
  // open, but it names this running process, so its state is not `Z`.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last `)`. For "812 (my (x) app) Z 800 ...", skipping two
    // characters leaves "Z 800 ...", the state and then the parent's id.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == ::getpid()) ++n;
  }
  return n;
}

// Gives each test its own forge, key, data folder, program folder and command table. The runner,
// the os-release path and the release cache are set through free functions outside the fixture, so
// `SetUp` and `TearDown` must both deal with them.
class InstallCommands : public ::testing::Test {
 protected:
  // Leaves a Debian system with nothing installed, a signed 1.4.0 release on the forge and its key
  // in the settings. Tests change single parts of this before they call a command.
  void SetUp() override {
    {
      // The inner block ends the registration scope before any command is started.
      app::ModuleRegistration scope(table_, "mcp_installer", std::vector<std::uint8_t>{},
                                    {"tessel_install_status", "tessel_install_app", "tessel_install_launcher",
                                     "tessel_cancel_install", "tessel_open_app"});
      register_commands(table_);
    }
    // The test's folder comes first on the PATH, so this script hides a real flatpak of the
    // machine. Its exit status 1 says that the app asked about is not installed.
    write_script(bin_.path() / "flatpak", "exit 1");
    set_os_release("ID=debian\n");
    configure(forge_.origin(), key_.public_pem());
    // The "(installed)" tells the text printed by the installed program apart from the release's
    // own "1.4.0" in the reported steps.
    runner_->installs(bin_.path(), "wordtessel-cli", "WordTessel 1.4.0 (installed)");
    set_privileged_runner(runner_);
    clear_release_cache_for_tests();
  }
  // Runs before the members are destroyed, so the os-release override is gone before the temporary
  // folder it points into.
  void TearDown() override {
    set_privileged_runner(nullptr);
    set_os_release_for_tests({});
    clear_release_cache_for_tests();
  }

  void set_os_release(const std::string& text) {
    quillmere::testing::write_file(bin_.path() / "os-release", text);
    set_os_release_for_tests(bin_.path() / "os-release");
  }
  // Replaces the whole settings file. With no key the member is left out entirely, which is the
  // unconfigured case, not an empty key.
  void configure(const std::string& origin, std::optional<std::string> key) {
    json settings{{"forge_origin", origin}};
    if (key) settings["release_signing_key"] = *key;
    fs::create_directories(data_.data() / "system");
    quillmere::testing::write_file(installer_settings_file(data_.located()), settings.dump());
  }

  // Returns without waiting, so a test can cancel or look at the steps while the command is still
  // running.
  std::future<app::CommandAnswer> start(const std::string& name, const json& args = json::object()) {
    return quillmere::testing::start_command(table_, handle_, name, args);
  }
  // A command that has not answered within 60 seconds becomes a failed answer reading "no answer",
  // so the test's own checks report it.
  app::CommandAnswer call(const std::string& name, const json& args = json::object()) {
    auto answer = start(name, args);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }
  // The steps reported for `app_id`, in order.
  std::vector<json> steps(const std::string& app_id) const {
    std::vector<json> out;
    // The payload's "step" is itself an object whose own "step" member is the tag, next to values
    // such as "percent" or "reason".
    for (const auto& r : handle_->records())
      if (r.event == "tessel-install-progress" && r.payload["app_id"] == app_id) out.push_back(r.payload["step"]);
    return out;
  }
  // Folds a run of "downloading" steps into one, since their number depends on how the data
  // arrives: downloading 0, 40, 100, then verifying_checksum gives two tags. Any other repeated
  // tag stays visible.
  static std::vector<std::string> tags(const std::vector<json>& steps) {
    std::vector<std::string> out;
    for (const json& s : steps)
      if (out.empty() || s["step"] != "downloading" || out.back() != "downloading") out.push_back(s["step"]);
    return out;
  }
  fs::path install_folder() const { return data_.data() / "tmp" / "tessel-installs"; }

  TempDataDir data_;
  TempDir bin_;
  // Initialised from `bin_`, so it must be declared after it. The system folders stay on the PATH
  // because the scripts need `sh` and its usual tools.
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ReleaseKey key_;
  // Keeps a reference to `key_` and signs with it while serving, so it is declared after the key
  // and destroyed before it.
  ForgeStandIn forge_{key_};
  std::shared_ptr<InstallingRunner> runner_ = std::make_shared<InstallingRunner>();
  app::CommandTable table_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(InstallCommands, InstallsASignedReleaseReportingEachStep) {
  // A cancel asked for before the install began is dropped by it.
  ASSERT_TRUE(call("tessel_cancel_install", {{"appId", "wordtessel"}}).ok);
  auto answer = call("tessel_install_app", {{"appId", "wordtessel"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (json{{"app_id", "wordtessel"}, {"format", "deb"}, {"success", true}}));
  const auto reported = steps("wordtessel");
  EXPECT_EQ(tags(reported), (std::vector<std::string>{"detecting_machine", "choosing_build", "checking_release",
                                                      "downloading", "verifying_checksum", "elevating", "installing",
                                                      "post_install_check", "done"}));
  EXPECT_EQ(reported[1], (json{{"step", "choosing_build"}, {"format", "deb"}}));
  EXPECT_EQ(reported[2], (json{{"step", "checking_release"}, {"version", "1.4.0"}}));
  EXPECT_EQ(reported[3], (json{{"step", "downloading"}, {"percent", 0}}));
  // The version of an app's last step is the line its installed program prints, not the release
  // number.
  EXPECT_EQ(reported.back(), (json{{"step", "done"}, {"version", "WordTessel 1.4.0 (installed)"}}));
  ASSERT_EQ(runner_->count(), 1u);
  const std::string package = (install_folder() / forge_.asset_for("wordtessel")).string();
  EXPECT_EQ(runner_->calls[0], (std::vector<std::string>{"apt", "install", "-y", package}));
  // The downloaded package is removed once it has been installed.
  EXPECT_FALSE(fs::exists(package));
  bool listed = false;
  // Accepts any finished job of the install kind, because nothing here ties a job to this
  // particular call.
  for (const jobs::JobSnapshot& job : jobs::job_registry().list())
    if (job.kind == kInstallJobKind && job.state == jobs::JobState::kDone) listed = true;
  EXPECT_TRUE(listed);
}

TEST_F(InstallCommands, NothingReachesThePackageManagerUnlessTheReleaseIsProven) {
  // A valid key that the settings never name, so its signatures are well formed but prove nothing.
  const ReleaseKey stranger;
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> sums;
    std::optional<std::string> signature;
    bool package_fetched;
    bool package_kept;
  };
  // The default list, taken before any case changes the release. The second case signs exactly
  // this text, so only the signing key differs from a good release.
  const std::string sums = forge_.sums_text("wordtessel");
  // The last two columns show how far each case gets. Without a key the package is fetched and
  // kept, a bad signature stops before the package is requested, and a wrong checksum shows only
  // after the download, which is then deleted. Sixty-four `e` characters have the form of a
  // SHA-256 digest but do not match the package.
  const Case cases[] = {
      {"no key configured", std::nullopt, std::nullopt, std::nullopt, true, true},
      {"signed by another key", key_.public_pem(), std::nullopt, stranger.sign(sums), false, false},
      {"signed list, other package", key_.public_pem(), std::string(64, 'e') + "  " + forge_.asset_for("wordtessel") + "\n",
       std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the package kept by the first case would still be there when a later case checks
    // that none was kept.
    fs::remove_all(install_folder());
    configure(forge_.origin(), c.key);
    forge_.set("wordtessel", ForgeStandIn::Release{.sums = c.sums, .signature = c.signature});
    // Requests and steps pile up over the cases, so each case compares with the counts before it.
    // One fetch adds two requests, the redirecting download path and the stored copy, hence the
    // test for "more than" below.
    const std::size_t before = forge_.requests_ending(forge_.asset_for("wordtessel"));
    const std::size_t events_before = steps("wordtessel").size();
    auto answer = call("tessel_install_app", {{"appId", "wordtessel"}});
    ASSERT_FALSE(answer.ok);
    const std::string error = answer.value.get<std::string>();
    const auto reported = steps("wordtessel");
    // The last step and the command's answer must carry the same sentence.
    EXPECT_EQ(reported.back(), (json{{"step", "failed"}, {"reason", error}}));
    for (std::size_t i = events_before; i < reported.size(); ++i) EXPECT_NE(reported[i]["step"], "elevating");
    EXPECT_EQ(forge_.requests_ending(forge_.asset_for("wordtessel")) > before, c.package_fetched);
    EXPECT_EQ(fs::exists(install_folder() / forge_.asset_for("wordtessel")), c.package_kept);
    // The message has to let the user go on by hand: it names the missing setting and the full
    // path of the kept package.
    if (!c.key) {
      EXPECT_NE(error.find("no release signing key is configured"), std::string::npos) << error;
      EXPECT_NE(error.find("\"release_signing_key\""), std::string::npos) << error;
      EXPECT_NE(error.find((install_folder() / forge_.asset_for("wordtessel")).string()), std::string::npos) << error;
    }
  }
  EXPECT_EQ(runner_->count(), 0u);
}

TEST_F(InstallCommands, AnUnsupportedSystemStopsBeforeTheForge) {
  set_os_release("ID=arch\n");
  auto answer = call("tessel_install_app", {{"appId", "wordtessel"}});
  const std::string text =
      "this distro base is not supported yet (only Debian-base and RPM-base) — no AppImage fallback, by design";
  EXPECT_EQ(answer.value, text);
  EXPECT_EQ(steps("wordtessel"), (std::vector<json>{{{"step", "detecting_machine"}}, {{"step", "failed"}, {"reason", text}}}));
  auto launcher = call("tessel_install_launcher");
  EXPECT_EQ(launcher.value, "this distro base is not supported yet — no AppImage fallback for the launcher either");
  // Covers both commands above: the system is judged before even the latest release is asked for.
  EXPECT_TRUE(forge_.server().requests().empty());
}

TEST_F(InstallCommands, ACurrentInstallIsLeftAloneAnOlderOneIsReplaced) {
  write_script(bin_.path() / "wordtessel-cli", "echo 'WordTessel 1.4.0'");
  auto current = call("tessel_install_app", {{"appId", "wordtessel"}});
  EXPECT_EQ(current.value, (json{{"app_id", "wordtessel"}, {"format", "deb"}, {"success", true}}));
  EXPECT_EQ(tags(steps("wordtessel")),
            (std::vector<std::string>{"detecting_machine", "choosing_build", "checking_release", "done"}));
  // Nothing was installed here, so the step carries the bare release version instead of the
  // program's printed line.
  EXPECT_EQ(steps("wordtessel").back(), (json{{"step", "done"}, {"version", "1.4.0"}}));
  EXPECT_EQ(forge_.requests_ending(forge_.asset_for("wordtessel")), 0u);
  // Its text holds "1.4.0", but the version it names is 0.9.1.
  write_script(bin_.path() / "wordtessel-cli", "echo 'WordTessel 0.9.1 (engine 11.4.0)'");
  EXPECT_TRUE(call("tessel_install_app", {{"appId", "wordtessel"}}).ok);
  // The first call ran nothing, so this single run is the replacement. It also rewrote
  // `wordtessel-cli`, which is why the script is removed before the next part.
  EXPECT_EQ(runner_->count(), 1u);
  // Present only as a flatpak: the native package is installed.
  fs::remove(bin_.path() / "wordtessel-cli");
  write_script(bin_.path() / "flatpak", "exit 0");
  EXPECT_TRUE(call("tessel_install_app", {{"appId", "wordtessel"}}).ok);
  EXPECT_EQ(runner_->count(), 2u);
}

TEST_F(InstallCommands, ACancelEndsTheDownloadAndSilencesTheInstall) {
  // The forge sends four bytes of the package and holds the rest back for 60 seconds, so the
  // cancel surely falls within the download.
  forge_.set("wordtessel", ForgeStandIn::Release{.stall_package = true});
  auto answer = start("tessel_install_app", {{"appId", "wordtessel"}});
  // The "/stored/" prefix leaves out the redirecting request, which ends in the same file name, so
  // one download counts as exactly one.
  const std::string stored = "/stored/" + forge_.asset_for("wordtessel");
  for (int i = 0; i < 500 && forge_.requests_ending(stored) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(forge_.requests_ending(stored), 1u);
  // Gives the first bytes time to arrive and be reported before the steps are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(call("tessel_cancel_install", {{"appId", "wordtessel"}}).ok);
  // Counted once the cancel has answered, so any step sent after that point makes the comparison
  // below fail.
  const std::size_t events_at_cancel = steps("wordtessel").size();
  // Twenty seconds is well short of the 60-second stall, so an answer in time means the download
  // was broken off and not waited out.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const app::CommandAnswer got = answer.get();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, cancelled_reason());
  EXPECT_EQ(steps("wordtessel").size(), events_at_cancel);
  for (const json& s : steps("wordtessel")) EXPECT_NE(s["step"], "failed");
  EXPECT_EQ(runner_->count(), 0u);
  // The forge must see the connection close, which shows that the transfer itself ended and not
  // just the command.
  EXPECT_TRUE(forge_.server().wait_for_client_disconnects(1, std::chrono::seconds(10)));
}

TEST_F(InstallCommands, ACancelOnceElevatingLetsTheInstallFinishSilently) {
  std::promise<void> release;
  runner_->hold(release.get_future().share());
  // A promise hands out its future only once, so this one is kept for the wait below.
  auto entered = runner_->entered.get_future();
  auto answer = start("tessel_install_app", {{"appId", "wordtessel"}});
  // From here the runner is inside the package manager's run and stays there until `release` is
  // set.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(call("tessel_cancel_install", {{"appId", "wordtessel"}}).ok);
  const std::size_t events_at_cancel = steps("wordtessel").size();
  EXPECT_EQ(steps("wordtessel").back()["step"], "installing");
  release.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const app::CommandAnswer got = answer.get();
  // Unlike a cancel during the download, this one leaves a successful answer, since the package
  // did get installed. Only the later steps, including "done", are held back.
  EXPECT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value, (json{{"app_id", "wordtessel"}, {"format", "deb"}, {"success", true}}));
  EXPECT_EQ(steps("wordtessel").size(), events_at_cancel);
  EXPECT_FALSE(fs::exists(install_folder() / forge_.asset_for("wordtessel")));
}

TEST(DownloadPercent, OfTheAnnouncedSizeElseZero) {
  // Received, announced total, expected percent. The result is rounded down (999 of 1000 is 99.9
  // and gives 99), and a total that is missing or zero gives 0 without a division.
  const std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {300, 1000, 30}, {600, 1000, 60}, {999, 1000, 99}, {1000, 1000, 100}, {500, std::nullopt, 0}, {500, 0, 0},
      {2000, 1000, 200},  // a total announced too small is not clamped here
  };
  for (const auto& [received, total, percent] : cases) EXPECT_EQ(download_percent(received, total), percent) << received;
}

TEST_F(InstallCommands, AppInstallsRunOneAtATime) {
  forge_.set("wordtessel", ForgeStandIn::Release{.stall_package = true});
  // Stalls in its download and so keeps the turn until it is cancelled further down.
  auto first = start("tessel_install_app", {{"appId", "wordtessel"}});
  const std::string stored = "/stored/" + forge_.asset_for("wordtessel");
  for (int i = 0; i < 500 && forge_.requests_ending(stored) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = start("tessel_install_app", {{"appId", "gridtessel"}});
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // Not even "detecting_machine" is reported while an install waits its turn.
  EXPECT_TRUE(steps("gridtessel").empty());
  // This cancel reaches a call that is already waiting, so it counts, whereas one made before the
  // install command is called gets dropped.
  ASSERT_TRUE(call("tessel_cancel_install", {{"appId", "gridtessel"}}).ok);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // still waiting its turn
  // Ending the first install frees the turn. Only then does the second notice its own cancel and
  // answer.
  ASSERT_TRUE(call("tessel_cancel_install", {{"appId", "wordtessel"}}).ok);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get().value, cancelled_reason());
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(second.get().value, "cancelled before it started");
  EXPECT_TRUE(steps("gridtessel").empty());
}

TEST_F(InstallCommands, TheStatusOfEachAppAndOfTheLauncher) {
  write_script(bin_.path() / "wordtessel-cli", "echo 'WordTessel 1.0.0'");
  // Says yes only when the second argument is this one app's id, so the other apps and the
  // launcher count as absent from flatpak.
  write_script(bin_.path() / "flatpak", "[ \"$2\" = io.fernhollow.pdftessel ] && exit 0; exit 1");
  write_script(bin_.path() / "gridtessel-cli", "exit 0");  // installed, prints no version
  auto answer = call("tessel_install_status");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const json& apps = answer.value["profiles"];
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0], (json{{"app_id", "wordtessel"}, {"display_name", "WordTessel"}, {"format", "deb"}, {"degraded", false},
                           {"version", "WordTessel 1.0.0"}, {"latest_version", "1.4.0"}, {"action", "update"},
                           {"icon", "/icons/apps/wordtessel.png"}}));
  // Installed but with no version to compare: an update is offered as long as the latest release
  // is known.
  EXPECT_EQ(apps[1]["format"], "deb");
  EXPECT_EQ(apps[1]["version"], nullptr);
  EXPECT_EQ(apps[1]["action"], "update");
  // Present only as a flatpak, which counts as degraded, and the offer is to put the native
  // package in its place.
  EXPECT_EQ(apps[2]["format"], "flatpak");
  EXPECT_EQ(apps[2]["degraded"], true);
  EXPECT_EQ(apps[2]["action"], "reinstall-deb");
  EXPECT_EQ(answer.value["launcher"], (json{{"installed", false}, {"offered", true}, {"latest_version", "1.4.0"}}));

  // Nothing listens on this port, so the release lookup fails at once. The status command must
  // still succeed.
  configure("http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()), key_.public_pem());
  // Without this the 1.4.0 found a moment ago could still be answered from the cache.
  clear_release_cache_for_tests();
  auto offline = call("tessel_install_status");
  ASSERT_TRUE(offline.ok);
  EXPECT_EQ(offline.value["profiles"][0]["latest_version"], nullptr);
  // With no known latest version an installed app gets no update offer, even though its 1.0.0 is
  // old.
  EXPECT_EQ(offline.value["profiles"][0]["action"], "none");
  EXPECT_EQ(offline.value["profiles"][1]["action"], "none");
  // This offer rests on how the app is installed, not on the release, so it stays while offline.
  EXPECT_EQ(offline.value["profiles"][2]["action"], "reinstall-deb");
  // With the flatpak tool gone the third app counts as not installed, and "install" is offered
  // even though the forge cannot be reached.
  fs::remove(bin_.path() / "flatpak");
  clear_release_cache_for_tests();
  offline = call("tessel_install_status");
  EXPECT_EQ(offline.value["profiles"][2]["action"], "install");
  EXPECT_EQ(offline.value["launcher"]["latest_version"], nullptr);
}

TEST_F(InstallCommands, TheLauncherInstallsOnceWithTheReleaseVersion) {
  // The forge serves release files for one repository at a time. For this one the package carries
  // the id "arttessel-launcher", not the repository's name.
  forge_.set("tessel-launcher", ForgeStandIn::Release{});
  // Prints a version unlike the release's, so the check on the last step shows which of the two
  // the launcher reports: the release's 1.4.0.
  runner_->installs(bin_.path(), "arttessel-launcher", "ArtTessel Launcher 9.9");
  auto installed = call("tessel_install_launcher");
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(installed.value, (json{{"installed", true}, {"skipped", false}}));
  EXPECT_EQ(steps("arttessel-launcher").back(), (json{{"step", "done"}, {"version", "1.4.0"}}));
  ASSERT_EQ(runner_->count(), 1u);
  EXPECT_EQ(runner_->calls[0].back(), (install_folder() / forge_.asset_for("arttessel-launcher")).string());
  // The runner has put the program on the PATH by now, so the second call finds it and installs
  // nothing.
  EXPECT_EQ(call("tessel_install_launcher").value, (json{{"installed", true}, {"skipped", true}}));
  EXPECT_EQ(runner_->count(), 1u);
}

TEST_F(InstallCommands, ALauncherFlatpakOfTheUserCountsAsInstalled) {
  EXPECT_FALSE(launcher_installed());
  fs::remove(bin_.path() / "flatpak");
  EXPECT_FALSE(launcher_installed());  // no flatpak tool at all is no failure
  // Says yes only to a query with `--user` first, so the launcher is found only if the user's own
  // flatpaks are asked about.
  write_script(bin_.path() / "flatpak",
               "[ \"$1 $2 $3\" = '--user info io.fernhollow.arttessel-launcher' ] && exit 0; exit 1");
  EXPECT_TRUE(launcher_installed());
  EXPECT_EQ(call("tessel_install_launcher").value, (json{{"installed", true}, {"skipped", true}}));
  EXPECT_TRUE(forge_.server().requests().empty());
  EXPECT_EQ(runner_->count(), 0u);
}

TEST_F(InstallCommands, UnknownAppsAndOpeningAnApp) {
  EXPECT_EQ(call("tessel_install_app", {{"appId", "writer"}}).value, "unknown app 'writer'");
  EXPECT_EQ(call("tessel_open_app", {{"appId", "writer"}}).value, "unknown app 'writer'");
  // An unknown id is refused before any step is reported.
  EXPECT_TRUE(handle_->records().empty());
  EXPECT_EQ(call("tessel_open_app", {{"appId", "arttessel-launcher"}}).value,
            "could not open arttessel-launcher: No such file or directory");
  // `$0` is the script's own path, so each start adds a line to `wordtessel.log` beside it.
  write_script(bin_.path() / "wordtessel", "echo started >> \"$0.log\"");
  EXPECT_TRUE(call("tessel_open_app", {{"appId", "wordtessel"}}).ok);
  for (int i = 0; i < 200 && !fs::exists(bin_.path() / "wordtessel.log"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The log is written just before the shell exits, so this leaves the process time to end and
  // become a zombie.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombie_children(), 1u);  // the first app has ended and waits to be reaped
  EXPECT_TRUE(call("tessel_open_app", {{"appId", "wordtessel"}}).ok);
  // Two lines in the log prove that the second start ran, which the file's mere existence no
  // longer would.
  for (int i = 0; i < 200 && quillmere::testing::read_file(bin_.path() / "wordtessel.log") != "started\nstarted\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombie_children(), 1u);  // the first was reaped when the second started
}

}  // namespace
}  // namespace quillmere::mcp_installer

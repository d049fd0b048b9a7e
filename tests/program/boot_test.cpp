// The boot sequence: step order, skipped steps, the one fatal step, the data-directory export,
// and the built-in agent installation it triggers.
#include "program/boot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <openssl/rand.h>

#include "agents/profile_pictures.h"
#include "app/headless_app_handle.h"
#include "app/log_capture.h"
#include "boot_probe/boot_probe.h"
#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/vault.h"
#include "model_store_core/status.h"
#include "support/temp_dir.h"

namespace quillmere::program {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LogCapture;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Step numbers of the "boot step N:" records, in the order they were written.
std::vector<int> step_numbers(const LogCapture& logs) {
  std::vector<int> out;
  static const std::regex re(R"(^boot step (\d+): )");
  for (const auto& text : logs.texts()) {
    std::smatch m;
    if (std::regex_search(text, m, re)) out.push_back(std::stoi(m[1]));
  }
  return out;
}

std::ptrdiff_t index_of(const std::vector<std::string>& texts, const std::string& prefix) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

struct BootFixture : ::testing::Test {
  TempDir root;
  ScopedEnv home{"HOME", root.path().string()};
  ScopedEnv data{"QUILLMERE_DATA_DIR", std::nullopt};
  ScopedEnv probe{"QUILLMERE_PROBE558", std::nullopt};
  std::shared_ptr<app::HeadlessAppHandle> handle = std::make_shared<app::HeadlessAppHandle>();
  ShellHooks hooks;
  int plugin_calls = 0;

  void SetUp() override {
    hooks.register_plugins = [this]() -> Status {
      ++plugin_calls;
      spdlog::info("plugins registered");
      return {};
    };
    hooks.resource_root = [] { return std::optional<fs::path>(QM_SOURCE_TREE); };
  }
};

TEST_F(BootFixture, RunsEveryStepInOrderAndNamesTheSkippedOnes) {
  LogCapture logs;
  ASSERT_TRUE(boot(handle, hooks));
  EXPECT_EQ(plugin_calls, 1);
  // Every step is built whole or logs no skip here (step 6 is skipped only when its probe is
  // asked for; step 15 names what it lacks only with a data directory).
  EXPECT_TRUE(step_numbers(logs).empty());
  auto texts = logs.texts();
  // Step 19 finds no hub window to size in a run without a shell.
  const std::string step19 = "SPEC_312: main window not found; skipping native sizing";
  // Plugins register between step 3 and the interface language (step 7); without a data directory step 18 warns and 19 runs.
  ASSERT_GE(index_of(texts, "boot timing: step 3 "), 0);
  EXPECT_LT(index_of(texts, "boot timing: step 3 "), index_of(texts, "plugins registered"));
  EXPECT_LT(index_of(texts, "plugins registered"), index_of(texts, "[SPEC_578-P4] backend locale resolved: en"));
  EXPECT_LT(index_of(texts, "[SPEC_578-P4] backend locale resolved: en"), index_of(texts, step19));
  auto warn = index_of(texts, "BETA_RUSH_SIDE_QUEST_2 Phase I: data dir not found; skipping account/Ivra scaffolding");
  ASSERT_GE(warn, 0);
  // Migrations (step 17) are logged and skipped when they fail; the next step still runs.
  const auto trash = index_of(texts, "legacy trash migration: QuillmereData directory not found.");
  ASSERT_GE(trash, 0);
  EXPECT_LT(index_of(texts, "SPEC_345: migrate_all_agent_dirs failed: QuillmereData directory not found."), trash);
  EXPECT_LT(trash, warn);
  EXPECT_LT(warn, index_of(texts, step19));
  EXPECT_EQ(index_of(texts, "SPEC_495K"), -1);  // and so no bridge placement
  EXPECT_EQ(index_of(texts, "boot step 6:"), -1);  // no probe without QUILLMERE_PROBE558
  EXPECT_EQ(index_of(texts, "SPEC_142:"), -1);     // no application data directory offered
  // A skipped step names the missing parts in words.
  static const std::regex missing(R"(\((\D+) not part of this build\)$)");
  for (const auto& r : logs.records()) {
    if (r.text.starts_with("boot step")) {
      EXPECT_EQ(r.level, spdlog::level::info) << r.text;
      if (r.text.find("not part of this build") != std::string::npos) {
        EXPECT_TRUE(std::regex_search(r.text, missing)) << r.text;
      }
    }
  }
}

// The model store keeps the first handle it is given for the whole process, so this only shows
// that boot hands one over and that the store's events then go through it.
TEST_F(BootFixture, HandsTheModelStoreItsApplicationHandle) {
  ASSERT_TRUE(boot(handle, hooks));
  auto noted = std::dynamic_pointer_cast<app::HeadlessAppHandle>(model_store::noted_app_handle());
  ASSERT_NE(noted, nullptr);
  const auto before = noted->records().size();
  model_store::emit_status("boot-check", model_store::StoreStatus::ready());
  auto records = noted->records();
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back().event, "model-store-status");
}

TEST_F(BootFixture, FailedPluginRegistrationEndsBootThere) {
  hooks.register_plugins = [] { return Status(fail("update check: no endpoint")); };
  LogCapture logs;
  Status st = boot(handle, hooks);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "update check: no endpoint");
  // The steps before it ran (none of them skips a part now); none after it.
  auto texts = logs.texts();
  EXPECT_GE(index_of(texts, "boot timing: step 4 "), 0);
  EXPECT_EQ(index_of(texts, "boot timing: step 7 "), -1);
  EXPECT_TRUE(step_numbers(logs).empty());
  EXPECT_EQ(index_of(logs.texts(), "BETA_RUSH"), -1);
}

// --- the boot in two parts: the steps that can fail start-up first, the rest on a thread ---

// The steps up to the data directory's claim (step 8, the last that can fail start-up) have run
// when start_boot returns; the later ones follow in their order on another thread, and `done`
// comes after the last of them. The records are those of the whole sequence, in the same order.
TEST_F(BootFixture, StartBootRunsTheLaterStepsInOrderOnAThreadThenSaysDone) {
  TempDataDir dir;
  // The records the steps write on the threads that run them. The threads some steps start (the
  // benchmark's arming, the hot-plug watcher, the tiling supervisor) log whenever they get there:
  // in this run's capture, in the next run's or in none. The timing records differ from run to
  // run and are checked on their own below.
  auto step_records = [](const LogCapture& logs, std::initializer_list<std::size_t> step_threads) {
    std::vector<std::string> out;
    for (auto& r : logs.records()) {
      if (std::find(step_threads.begin(), step_threads.end(), r.thread) != step_threads.end() &&
          !r.text.starts_with("boot timing: "))
        out.push_back(r.text);
    }
    return out;
  };
  const auto this_thread = static_cast<std::size_t>(::gettid());
  // Each step that ran, with the thread it says it ran on, and whether "the back end is up" came
  // after the last of them.
  auto timings = [](const LogCapture& logs) {
    static const std::regex re(R"(^boot timing: step (\d+) ran \d+\.\d ms on the (\w+) thread$)");
    std::vector<std::pair<int, std::string>> out;
    bool up_last = false;
    for (auto& text : logs.texts()) {
      std::smatch m;
      if (std::regex_match(text, m, re)) {
        out.emplace_back(std::stoi(m[1]), m[2]);
        up_last = false;
      } else if (text == "boot timing: the back end is up") {
        up_last = true;
      }
    }
    return std::pair{out, up_last};
  };
  std::vector<std::string> whole;
  {
    LogCapture logs;
    ASSERT_TRUE(boot(handle, hooks));
    whole = step_records(logs, {this_thread});
    auto [steps, up] = timings(logs);
    ASSERT_FALSE(steps.empty());
    for (auto& [number, thread] : steps) EXPECT_EQ(thread, "calling") << "step " << number;
    EXPECT_FALSE(up) << "boot() runs every step on its caller and starts no back-end thread";
  }
  fs::remove_all(dir.data());
  fs::create_directories(dir.data());

  LogCapture logs;
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::thread::id> done_on;
  std::size_t boot_thread = 0;
  std::size_t records_at_done = 0;
  ASSERT_TRUE(start_boot(handle, hooks, [&] {
    std::lock_guard lock(m);
    done_on = std::this_thread::get_id();
    boot_thread = static_cast<std::size_t>(::gettid());
    records_at_done = step_records(logs, {this_thread, boot_thread}).size();
    cv.notify_all();
  }));
  EXPECT_EQ(plugin_calls, 2) << "the plugins (step 5) are registered before start_boot returns";
  EXPECT_EQ(start_boot(handle, hooks, {}).error(), "the boot sequence is already running");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done_on.has_value(); }));
  }
  wait_for_boot();
  EXPECT_NE(*done_on, std::this_thread::get_id());
  EXPECT_EQ(step_records(logs, {this_thread, boot_thread}), whole);
  EXPECT_EQ(records_at_done, whole.size()) << "done came before the last step had logged";
  // The steps up to the data directory's claim (step 8, the last that may fail the start) run on
  // the shell's thread, every later one on the boot thread, and the back end is up after them.
  auto [steps, up] = timings(logs);
  ASSERT_FALSE(steps.empty());
  for (auto& [number, thread] : steps) EXPECT_EQ(thread, number <= 8 ? "shell" : "boot") << "step " << number;
  EXPECT_GT(steps.back().first, 8);
  EXPECT_TRUE(up) << "the back end's readiness was not logged after the last step";
  EXPECT_TRUE(fs::exists(dir.data() / "agents/ivra")) << "the built-in agents were not installed";
}

// A failing step that ends start-up ends it before any later step, threaded or not: the error comes
// back unchanged and `done` is never called.
TEST_F(BootFixture, StartBootStopsAtAFailingPluginRegistration) {
  hooks.register_plugins = [] { return Status(fail("update check: no endpoint")); };
  LogCapture logs;
  bool done = false;
  Status st = start_boot(handle, hooks, [&] { done = true; });
  wait_for_boot();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "update check: no endpoint");
  EXPECT_FALSE(done);
  auto texts = logs.texts();
  EXPECT_GE(index_of(texts, "boot timing: step 4 "), 0);
  EXPECT_EQ(index_of(texts, "boot timing: step 7 "), -1);
  EXPECT_TRUE(step_numbers(logs).empty());
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(name);
  }
  return out;
}

TEST_F(BootFixture, EmptyProbeVariableStartsTheProbe) {
  ScopedEnv set_probe("QUILLMERE_PROBE558", "");
  LogCapture logs;
  ASSERT_TRUE(boot(handle, hooks));
  EXPECT_EQ(index_of(logs.texts(), "boot step 6:"), -1);
  auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "boot-probe"), names.end());
  boot_probe::stop_boot_probe();  // ends its wait; it logs nothing before its first scenario
  names = thread_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "boot-probe"), names.end());
  EXPECT_FALSE(logs.contains_prefix("[probe558]"));
}

TEST_F(BootFixture, ExportsTheDataDirectoryAndInstallsTheAgentsThere) {
  const fs::path app_dir = root.path() / "appdata" / "org.quillmere";
  hooks.app_data_dir = [&] { return std::optional<fs::path>(app_dir); };
  std::vector<fs::path> scoped;
  hooks.allow_asset_scope = [&](const fs::path& p) -> Status {
    scoped.push_back(p);
    return {};
  };
  LogCapture logs;
  ASSERT_TRUE(boot(handle, hooks));
  const fs::path data = app_dir / "QuillmereData";
  EXPECT_TRUE(fs::is_directory(data));
  ASSERT_NE(std::getenv("QUILLMERE_DATA_DIR"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("QUILLMERE_DATA_DIR")), data);
  EXPECT_TRUE(logs.contains("SPEC_142: QuillmereData resolved to " + data.string()));
  EXPECT_EQ(scoped, std::vector<fs::path>{fs::canonical(data)});
  EXPECT_TRUE(logs.contains("Asset protocol scope extended to " + fs::canonical(data).string()));
  EXPECT_EQ(read_file(data / "agents" / "ivra" / ".meta" / ".version"), "0.12.0\n");
  EXPECT_EQ(read_file(data / "agents" / "veska" / ".meta" / ".version"), "1.5.0\n");
  EXPECT_TRUE(fs::is_directory(data / "agents" / "_base"));
}

TEST_F(BootFixture, UncreatableDataDirectoryLeavesTheVariableAlone) {
  write_file(root.path() / "not-a-folder", "x");
  hooks.app_data_dir = [&] { return std::optional<fs::path>(root.path() / "not-a-folder"); };
  ScopedEnv before("QUILLMERE_DATA_DIR", (root.path() / "elsewhere").string());
  LogCapture logs;
  ASSERT_TRUE(boot(handle, hooks));
  EXPECT_EQ(std::string(std::getenv("QUILLMERE_DATA_DIR")), (root.path() / "elsewhere").string());
  EXPECT_EQ(index_of(logs.texts(), "SPEC_142:"), -1);
}

TEST_F(BootFixture, FailedAssetScopeIsOnlyAWarning) {
  TempDataDir dir;
  hooks.allow_asset_scope = [](const fs::path&) { return Status(fail("scope refused")); };
  LogCapture logs;
  ASSERT_TRUE(boot(handle, hooks));
  const std::string c = fs::canonical(dir.data()).string();
  EXPECT_TRUE(logs.contains("Failed to extend asset protocol scope to " + c + ": scope refused"));
  EXPECT_TRUE(fs::exists(dir.data() / "agents" / "ivra"));  // later steps still ran
}

TEST_F(BootFixture, IvraFallsBackToTheAvatarShippedAmongTheResources) {
  TempDataDir dir;
  // A resource root with the avatar and no built-in agents, so ivra has no picture of its own.
  const fs::path install = root.path() / "install";
  fs::create_directories(install / "resources/public");
  fs::copy_file(fs::path(QM_SOURCE_TREE) / "resources/public/ivra-avatar-1.png",
                install / "resources/public/ivra-avatar-1.png");
  hooks.resource_root = [&] { return std::optional<fs::path>(install); };
  ASSERT_TRUE(boot(handle, hooks));
  auto url = agents::get_ivra_profile_picture_data_url();
  ASSERT_TRUE(url.has_value()) << url.error();
  ASSERT_TRUE(url->has_value());
  EXPECT_TRUE(url->value().starts_with("data:image/png;base64,"));

  hooks.resource_root = [&] { return std::optional<fs::path>(root.path() / "elsewhere"); };
  ASSERT_TRUE(boot(handle, hooks));
  EXPECT_EQ(agents::get_ivra_profile_picture_data_url().value(), std::nullopt);
}

TEST_F(BootFixture, WithoutAResourceRootNothingIsInstalledFromTheWorkingFolder) {
  TempDataDir dir;
  // A folder that happens to hold an agent bundle of its own, where the program was started.
  const fs::path cwd = root.path() / "somewhere";
  write_file(cwd / "resources/agents/ivra/IDENTITY/IDENTITY.md", "planted\n");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  hooks.resource_root = [] { return std::optional<fs::path>(); };
  LogCapture logs;
  Status st = boot(handle, hooks);
  fs::current_path(before);
  ASSERT_TRUE(st);
  const fs::path installed = dir.data() / "agents/ivra/IDENTITY/IDENTITY.md";
  EXPECT_TRUE(!fs::exists(installed) || read_file(installed) != "planted\n");
}

// --- resumed onboarding ---

TEST_F(BootFixture, ResumedOnboardingUnlocksOnlyWithACachedKeyThatOpensTheInstance) {
  TempDataDir dir;
  auto previous = crypto::default_keyring();
  auto keyring = std::make_shared<crypto::InMemoryKeyring>();
  crypto::set_default_keyring(keyring);
  crypto::MasterKey key;
  RAND_bytes(key.data(), crypto::kKeySize);
  ASSERT_TRUE(crypto::remember_master_key_for_device(*keyring, dir.data(), key.view(), "dev-1"));
  crypto::MasterKey other;
  RAND_bytes(other.data(), crypto::kKeySize);
  ASSERT_TRUE(crypto::cache_master_key_for_device(*keyring, other.view(), "dev-3"));
  auto vault = crypto::init_global_vault();

  struct Case {
    const char* name;
    bool complete;
    std::optional<std::string> bridge;
    bool unlocked;
    const char* line;  // the one QUICKSPEC_628 record, or null for none
  } cases[] = {
      {"Resuming", false, "dev-1", true, "[QUICKSPEC_628] onboarding boot bridge consumed: the vault unlocked for the resumed flow"},
      {"Complete", true, "dev-1", false, nullptr},
      {"NoBridge", false, std::nullopt, false, nullptr},
      {"NoCachedKey", false, "dev-2", false,
       "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the hub-locked "
       "fallback applies at the end)"},
      {"StaleCachedKey", false, "dev-3", false,
       "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the hub-locked "
       "fallback applies at the end)"},
  };
  for (const auto& c : cases) {
    vault->lock();
    crypto::AuthStore auth;
    auth.password_hash = "x";
    auth.key_salt = "y";
    auth.onboarding_complete = c.complete;
    auth.onboarding_bridge_device_id = c.bridge;
    ASSERT_TRUE(crypto::write_auth(dir.data(), auth));
    LogCapture logs;
    ASSERT_TRUE(boot(handle, hooks));
    EXPECT_EQ(!vault->is_locked(), c.unlocked) << c.name;
    std::vector<std::string> bridge_lines;
    for (auto& t : logs.texts()) {
      if (t.find("QUICKSPEC_628") != std::string::npos) bridge_lines.push_back(t);
    }
    EXPECT_EQ(bridge_lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
  }
  vault->lock();
  crypto::set_default_keyring(previous);
}


// --- the page's questions before the back end is up ---

TEST_F(BootFixture, OnlyTheAccountsQuestionsAreServedEarlyAndOnlyOnceTheAccountIsSettled) {
  TempDataDir dir;
  const std::string_view questions[] = {"is_account_created", "is_onboarding_complete", "is_session_unlocked",
                                        "get_login_info", "try_stay_logged_in_unlock"};
  // A boot that ended before the resumed onboarding's unlock: nothing is answered early.
  hooks.register_plugins = []() -> Status { return fail("no plugins here"); };
  ASSERT_FALSE(boot(handle, hooks));
  EXPECT_FALSE(account_settled());
  for (std::string_view q : questions) EXPECT_FALSE(serves_before_boot_ends(q)) << q;

  hooks.register_plugins = []() -> Status { return {}; };
  ASSERT_TRUE(boot(handle, hooks));
  EXPECT_TRUE(account_settled());
  for (std::string_view q : questions) EXPECT_TRUE(serves_before_boot_ends(q)) << q;
  // What the later steps make or change (the profile's file, the window's size, the agents) and
  // whatever writes waits.
  for (std::string_view other : {"login", "get_user_profile", "read_window_rect", "complete_onboarding",
                                 "list_agents", "plugin:window|set_size", ""}) {
    EXPECT_FALSE(serves_before_boot_ends(other)) << other;
  }
  // With a stay-logged-in key the try would open the vault before the later steps: it waits.
  crypto::AuthStore auth;
  auth.password_hash = "x";
  auth.key_salt = "y";
  auth.onboarding_complete = true;
  auth.stay_logged_in_device_id = "dev-1";
  ASSERT_TRUE(crypto::write_auth(dir.data(), auth));
  EXPECT_FALSE(serves_before_boot_ends("try_stay_logged_in_unlock"));
  EXPECT_TRUE(serves_before_boot_ends("is_session_unlocked"));
}

}  // namespace
}  // namespace quillmere::program

// A workspace's marker folder rewritten by the agent itself, through its confined shell (the
// kernel sandbox cannot keep a folder inside the bound root read-only), widens nothing at the
// next bind: the grants, type and members the session's whitelist uses are the program's own
// records, so the confined shell still cannot write outside. At every Landlock level.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "binder/binder.h"
#include "crypto/vault.h"
#include "landlock_levels.h"
#include "security/home_grants.h"
#include "shell/run.h"
#include "support/temp_dir.h"
#include "workspace_v1/home.h"
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"

namespace quillmere::binder {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_v1;
using quillmere::testing::read_file;

class RewrittenMarker : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    // The workspace commands refuse while a vault of the process is locked: unlocked, as for a
    // logged-in user.
    vault_ = crypto::init_global_vault();
    for (size_t i = 0; i < crypto::kKeySize; ++i) key_.data()[i] = static_cast<std::uint8_t>(i * 5 + 1);
    vault_->unlock(crypto::MasterKey(key_.view()));
    // The confined shell may use /tmp, so the folders it must not reach live elsewhere.
    char templ[] = "/var/tmp/qm-marker-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    far_ = templ;
    outside_ = far_ / "outside";
    granted_ = far_ / "granted";
    fs::create_directories(outside_);
    fs::create_directories(granted_);
    binder_ = std::make_shared<Binder>(std::make_shared<executor::ExecutorRegistry>(),
                                       executor::levels::engine_at_level(GetParam(), fs::canonical(dir_.root())));
  }
  void TearDown() override {
    if (binder_) binder_->revoke_all();
    if (vault_) vault_->lock();
    std::error_code ec;
    fs::remove_all(far_, ec);
  }

  // One command of agent "ada" in the session's confined shell, with the whitelist the binder
  // built for the session: the exit code.
  int shell(const std::string& command, const fs::path& cwd) {
    auto list = binder_->whitelist("ada", "s1");
    EXPECT_TRUE(list);
    if (!list) return -1;
    shell::RunRequest request;
    request.command = command;
    request.cwd = cwd.string();
    request.timeout = std::chrono::seconds(30);
    auto run = shell::start_run(std::move(request), "ada",
                                shell::Confinement{*list, executor::levels::engine_at_level(GetParam(), far_)});
    EXPECT_TRUE(run) << (run ? "" : run.error());
    if (!run) return -1;
    auto done = shell::run_to_completion(std::move(*run));
    EXPECT_TRUE(done) << (done ? "" : done.error());
    return done ? (*done)["exit_code"].get<int>() : -1;
  }
  Result<std::optional<BoundInfo>> bind(const std::string& workspace_id) {
    return binder_->bind_session_sandbox("ada", "s1", workspace_id, std::nullopt);
  }

  quillmere::testing::TempDataDir dir_;
  fs::path far_, outside_, granted_;
  std::shared_ptr<Binder> binder_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  crypto::MasterKey key_;
};

TEST_P(RewrittenMarker, GrantsNothingAtTheNextBind) {
  struct Case {
    std::string what;
    bool home;        // the session's workspace is the Home workspace (else a generic one)
    bool member;      // ada is a member through the program's own command
    std::string file;  // what the agent rewrites in the marker folder, and how
    std::function<std::string(const std::string& granted, const std::string& outside, const std::string& id)> text;
    bool granted_reachable;  // the folder the user granted through the program stays writable
  };
  const Case cases[] = {
      {"a generic workspace retyped as Home with a grant", false, true, "workspace.json",
       [](const std::string&, const std::string& outside, const std::string& id) {
         return nlohmann::json{{"version", 1}, {"workspace_id", id}, {"type", "home"},
                               {"created_at", "1"}, {"granted_paths", {outside}}}
             .dump();
       },
       false},
      {"the Home marker with one more grant than the user saved", true, true, "workspace.json",
       [](const std::string& granted, const std::string& outside, const std::string& id) {
         return nlohmann::json{{"version", 1}, {"workspace_id", id}, {"type", "home"}, {"created_at", "1"},
                               {"granted_paths", {granted, outside}}}
             .dump();
       },
       true},
      {"a Home session agent that lists itself as a member", true, false, "members.json",
       [](const std::string&, const std::string&, const std::string&) {
         return R"({"version":1,"members":[{"agentname":"ada","access":"read_write"}]})";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillmere::testing::TempDataDir instance;
    std::string id;
    fs::path folder;
    if (c.home) {
      auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
      ASSERT_TRUE(home) << home.error();
      id = home->workspace_id;
      folder = ws::find_home_entry(instance.located())->last_known_path;
      auto saved = security::set_home_grants_sync(instance.located(), {granted_.string()});
      ASSERT_TRUE(saved) << saved.error();
    } else {
      folder = instance.root() / "ws";
      auto made = ws::create_workspace_sync(folder.string(), std::nullopt, std::nullopt, std::nullopt, false);
      ASSERT_TRUE(made) << made.error();
      id = made->workspace_id;
    }
    if (c.member) {
      auto added = ws::v1_add_workspace_member(id, "ada", std::string("read_write"));
      ASSERT_TRUE(added) << added.error();
    }
    auto first = bind(id);
    ASSERT_TRUE(first && *first) << (first ? "unbound" : first.error());

    // The agent's own rewrite, from inside its confinement.
    const fs::path target = folder / ".quillmere" / c.file;
    const std::string text = c.text(granted_.string(), outside_.string(), id);
    ASSERT_EQ(shell("printf '%s' '" + text + "' > .quillmere/" + c.file, folder), 0);
    ASSERT_EQ(read_file(target), text);

    auto again = bind(id);
    ASSERT_TRUE(again && *again) << (again ? "unbound" : again.error());
    EXPECT_FALSE(binder_->whitelist("ada", "s1")->allows(outside_ / "x", security::AccessMode::Read));
    EXPECT_NE(shell("echo planted > '" + (outside_ / "planted").string() + "'", folder), 0);
    EXPECT_FALSE(fs::exists(outside_ / "planted"));
    EXPECT_EQ(shell("echo ok > '" + (granted_ / "ok").string() + "'", folder) == 0, c.granted_reachable);
    EXPECT_EQ(fs::exists(granted_ / "ok"), c.granted_reachable);
    std::error_code ec;
    fs::remove(granted_ / "ok", ec);
    binder_->revoke_all();
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, RewrittenMarker, ::testing::ValuesIn(executor::levels::escape_levels()),
                         executor::levels::level_name);

}  // namespace
}  // namespace quillmere::binder

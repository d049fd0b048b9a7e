// The session binder against the real, confined executor child: an agent's file calls through
// the tool dispatcher reach exactly the bound folders (at every Landlock level the confinement
// handles), a new binding replaces the child, unbinding ends it, and overlapping binds of one
// session start one child.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "binder/audit_view.h"
#include "binder/binder.h"
#include "binder/bound_session.h"
#include "codec/nlohmann_bridge.h"
#include "landlock_levels.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "plugins/sandboxed_fs.h"
#include "support/temp_dir.h"

namespace quillmere::binder {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// True once the process is gone and reaped (a zombie would still answer kill 0).
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

class BinderTest : public ::testing::Test {
 protected:
  // `audited`: the registry appends every decided operation to the data directory's audit log.
  void start(int level, bool audited = false) {
    root_ = fs::canonical(tmp_.path());
    data_ = root_ / "QuillmereData";
    w_ = root_ / "w";
    other_ = root_ / "other";
    outside_ = root_ / "outside";
    for (const fs::path& d : {data_, w_, other_, outside_}) fs::create_directories(d);
    write_file(w_ / "a.txt", "in w");
    write_file(other_ / "b.txt", "in other");
    write_file(outside_ / "secret.txt", "outside secret");
    env_.emplace("QUILLMERE_DATA_DIR", data_.string());
    binder_ = std::make_shared<Binder>(audited ? executor::ExecutorRegistry::with_persistent_audit(data_)
                                               : std::make_shared<executor::ExecutorRegistry>(),
                                       executor::levels::engine_at_level(level, root_));
    plugins::register_plugins(plugins::plugin_registry());
    binder::testing::dispatch_through(binder_);
  }
  void TearDown() override {
    plugins::set_session_bindings({});
    if (binder_) binder_->revoke_all();
  }

  // One file call of agent "ada" in session "s1", as the page sends it.
  nlohmann::json call(const char* tool, nlohmann::json params) {
    plugins::ToolCall c{.id = "c1", .plugin_id = "sandboxed-fs", .tool_name = tool,
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = "s1"};
    plugins::ToolResult r = plugins::dispatch_tool_call(nullptr, c);
    EXPECT_TRUE(r.success) << r.error.value_or("");
    return codec::to_plain_json(r.result);
  }
  nlohmann::json read(const fs::path& p) { return call("proto_file_read", {{"path", p.string()}}); }
  nlohmann::json write(const fs::path& p, const char* data) {
    return call("proto_file_write", {{"path", p.string()}, {"data", data}});
  }
  pid_t child() const {
    auto entry = binder_->registry()->lookup_entry("ada", "s1");
    return entry && entry->executor ? entry->executor->pid() : -1;
  }

  quillmere::testing::TempDir tmp_;
  std::optional<quillmere::testing::ScopedEnv> env_;
  fs::path root_, data_, w_, other_, outside_;
  std::shared_ptr<Binder> binder_;
};

class BinderAtLevel : public BinderTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    start(GetParam());
  }
};

// Inside the bound folder reads and writes work; outside (also through a link and "..") they
// are refused and the outside stays as it was.
TEST_P(BinderAtLevel, BoundFolderIsTheWholeScope) {
  auto bound = binder_->bind_folder("ada", "s1", w_.string());
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(bound->folder, w_.string());
  EXPECT_EQ(bound->snapshot_hex.size(), 64u);
  EXPECT_EQ(binder_->session_root("ada", "s1"), w_.string());

  EXPECT_EQ(read(w_ / "a.txt")["content"], "in w");
  EXPECT_EQ(write(w_ / "new.txt", "made")["ok"], true);
  EXPECT_EQ(read_file(w_ / "new.txt"), "made");

  fs::create_directory_symlink(outside_, w_ / "link");
  for (const fs::path& p : {outside_ / "secret.txt", w_ / "link" / "secret.txt", w_ / ".." / "outside" / "secret.txt"}) {
    SCOPED_TRACE(p.string());
    nlohmann::json r = read(p);
    EXPECT_FALSE(r.contains("content")) << r.dump();
    EXPECT_TRUE(r.contains("denied") || r.contains("error")) << r.dump();
  }
  nlohmann::json w = write(outside_ / "planted.txt", "x");
  EXPECT_FALSE(w.contains("ok")) << w.dump();
  EXPECT_FALSE(fs::exists(outside_ / "planted.txt"));
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "outside secret");
}

// A new binding replaces the child (the old one ends), and its scope is the new one; widening
// adds a folder with yet another child while the root stays.
TEST_P(BinderAtLevel, RebindingReplacesTheExecutor) {
  auto first = binder_->bind_folder("ada", "s1", w_.string());
  ASSERT_TRUE(first) << first.error();
  const pid_t first_pid = child();
  auto second = binder_->bind_folder("ada", "s1", other_.string());
  ASSERT_TRUE(second) << second.error();
  const pid_t second_pid = child();
  EXPECT_NE(first_pid, second_pid);
  EXPECT_TRUE(gone(first_pid));
  EXPECT_NE(first->snapshot_hex, second->snapshot_hex);
  EXPECT_FALSE(read(w_ / "a.txt").contains("content"));
  EXPECT_EQ(read(other_ / "b.txt")["content"], "in other");

  auto widened = binder_->elevate_binding("ada", "s1", w_.string());
  ASSERT_TRUE(widened) << widened.error();
  EXPECT_EQ(widened->folder, w_.string());
  EXPECT_TRUE(gone(second_pid));
  EXPECT_EQ(read(w_ / "a.txt")["content"], "in w");
  EXPECT_EQ(read(other_ / "b.txt")["content"], "in other");
  EXPECT_EQ(binder_->session_root("ada", "s1"), other_.string());
  EXPECT_EQ(binder_->whitelist("ada", "s1")->entries.size(), 2u);
}

// Unbinding ends the child at once (reaped, no zombie) and the session's calls are refused.
TEST_P(BinderAtLevel, RevokingStopsTheChild) {
  ASSERT_TRUE(binder_->bind_folder("ada", "s1", w_.string()));
  const pid_t pid = child();
  ASSERT_GT(pid, 0);
  binder_->revoke_binding("ada", "s1");
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(read(w_ / "a.txt")["denied"], "NoExecutor");
  EXPECT_FALSE(binder_->session_root("ada", "s1"));
  EXPECT_FALSE(binder_->whitelist("ada", "s1"));
  // Nothing left to widen.
  auto elevated = binder_->elevate_binding("ada", "s1", w_.string());
  ASSERT_FALSE(elevated);
  EXPECT_EQ(elevated.error(), "no current binding to elevate");
}

// A child killed from outside is noticed at the next bind of the same scope, which starts a new
// one, whether or not a call failed on the dead child first; the calls work again, and a bind
// while the new child lives starts none.
TEST_P(BinderAtLevel, AKilledExecutorIsReplacedByTheNextBind) {
  for (const bool call_first : {true, false}) {
    SCOPED_TRACE(call_first ? "a call fails first" : "bound again at once");
    auto first = binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string());
    ASSERT_TRUE(first && *first) << (first ? "no scope" : first.error());
    const pid_t dead = child();
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::kill(dead, SIGKILL), 0);
    if (call_first) {
      EXPECT_EQ(read(w_ / "a.txt")["error"], "executor transport error");
    } else {
      // The child has ended (a zombie until its handle looks) before the bind asks.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (read_file(fs::path("/proc") / std::to_string(dead) / "stat").find(") Z") == std::string::npos &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto again = binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string());
    ASSERT_TRUE(again && *again) << (again ? "no scope" : again.error());
    EXPECT_EQ((*again)->snapshot_hex, (*first)->snapshot_hex);
    const pid_t fresh = child();
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, dead);
    EXPECT_TRUE(gone(dead)) << "the dead child is reaped";
    EXPECT_EQ(read(w_ / "a.txt")["content"], "in w");
    ASSERT_TRUE(binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string()));
    EXPECT_EQ(child(), fresh);
    binder_->revoke_binding("ada", "s1");
  }
}

// Deleting a chat session ends the executors of every agent in it, and only those.
TEST_P(BinderAtLevel, DeletedSessionEndsItsExecutors) {
  ASSERT_TRUE(binder_->bind_folder("ada", "s1", w_.string()));
  ASSERT_TRUE(binder_->bind_folder("bob", "s1", w_.string()));
  ASSERT_TRUE(binder_->bind_folder("ada", "s2", w_.string()));
  auto pid_of = [&](const char* agent, const char* session) {
    return binder_->registry()->lookup_entry(agent, session)->executor->pid();
  };
  const pid_t ada = pid_of("ada", "s1"), bob = pid_of("bob", "s1"), kept = pid_of("ada", "s2");
  binder_->revoke_session("s1");
  EXPECT_TRUE(gone(ada));
  EXPECT_TRUE(gone(bob));
  EXPECT_FALSE(gone(kept));
  EXPECT_EQ(read(w_ / "a.txt")["denied"], "NoExecutor");
  EXPECT_TRUE(binder_->whitelist("ada", "s2"));
}

// What the routing decided for a session reaches the audit view: an allowed read, a write outside
// the bound folder refused by the child, and, once unbound, a refusal for want of a child.
TEST_P(BinderAtLevel, TheAuditViewListsWhatTheRoutingDecided) {
  binder_->revoke_all();
  start(GetParam(), /*audited=*/true);
  ASSERT_TRUE(binder_->bind_folder("ada", "s1", w_.string()));
  ASSERT_TRUE(binder_->bind_folder("ada", "s2", w_.string()));
  EXPECT_EQ(read(w_ / "a.txt")["content"], "in w");
  EXPECT_EQ(write(outside_ / "planted.txt", "x")["denied"], "AppScope");
  binder_->revoke_binding("ada", "s1");
  EXPECT_EQ(read(w_ / "a.txt")["denied"], "NoExecutor");
  auto rows = list_fs_audit_records("s1", std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> seen;
  for (const auto& r : *rows)
    seen.push_back(r["op"].get<std::string>() + " " + r["path"].get<std::string>() + " " + r["decision"].get<std::string>() +
                   (r["deny_reason"].is_null() ? "" : " " + r["deny_reason"].get<std::string>()));
  EXPECT_EQ(seen, (std::vector<std::string>{"Read " + (w_ / "a.txt").string() + " Allow",
                                            "Write " + (outside_ / "planted.txt").string() + " Deny AppScope",
                                            "Read " + (w_ / "a.txt").string() + " Deny NoExecutor"}));
  EXPECT_EQ(list_fs_audit_records("s2", std::nullopt).value(), nlohmann::json::array()) << "another session's view is its own";
  EXPECT_FALSE(fs::exists(outside_ / "planted.txt"));
}

INSTANTIATE_TEST_SUITE_P(Levels, BinderAtLevel, ::testing::ValuesIn(executor::levels::escape_levels()),
                         executor::levels::level_name);

// The rest runs at the kernel's own level.
class BinderAtKernel : public BinderTest {
 protected:
  void SetUp() override {
    if (executor::kernel_landlock_abi() <= 0) GTEST_SKIP() << "the kernel has no Landlock";
    start(executor::kernel_landlock_abi());
  }
};

// Binding the chat's ephemeral folder twice starts one child; a scope that resolves to nothing
// (the data directory is never a scope) unbinds the session.
TEST_F(BinderAtKernel, SessionScopeBindsOnceAndUnbindsWhenGone) {
  auto first = binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->folder, w_.string());
  const pid_t pid = child();
  auto again = binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->snapshot_hex, (*first)->snapshot_hex);
  EXPECT_EQ(child(), pid);
  EXPECT_EQ(read(w_ / "a.txt")["content"], "in w");
  EXPECT_EQ(binder_->session_root("ada", "s1"), w_.string());

  auto none = binder_->bind_session_sandbox("ada", "s1", std::nullopt, data_.string());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(gone(pid));
  EXPECT_FALSE(binder_->session_root("ada", "s1"));
  EXPECT_EQ(read(w_ / "a.txt")["denied"], "NoExecutor");
}

// Overlapping first binds of one session start exactly one child, and file calls sent while it
// starts wait for it instead of being refused.
TEST_F(BinderAtKernel, OverlappingFirstBindsStartOneExecutor) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  constexpr int kBinds = 4;
  std::vector<std::string> hexes(kBinds);
  std::vector<nlohmann::json> reads(kBinds);
  std::latch go(2 * kBinds);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kBinds; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        auto r = binder_->bind_session_sandbox("ada", "s1", std::nullopt, w_.string());
        if (r && *r) hexes[i] = (*r)->snapshot_hex;
      });
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        // Sent once some bind has marked the session as starting.
        while (!binder_->registry()->is_pending("ada", "s1") && !binder_->registry()->lookup_entry("ada", "s1"))
          std::this_thread::yield();
        reads[i] = read(w_ / "a.txt");
      });
    }
  }
  spdlog::set_default_logger(previous);
  for (int i = 0; i < kBinds; ++i) {
    EXPECT_EQ(hexes[i], hexes[0]);
    EXPECT_EQ(reads[i]["content"], "in w") << reads[i].dump();
  }
  EXPECT_EQ(hexes[0].size(), 64u);
  const std::string text = log.str();
  std::size_t spawns = 0;
  for (std::size_t at = text.find("spawning executor"); at != std::string::npos;
       at = text.find("spawning executor", at + 1))
    ++spawns;
  EXPECT_EQ(spawns, 1u) << text;
}

// The data directory, anything inside it and anything holding it are never bound; a sibling
// whose name only starts like it is. A refused bind leaves the earlier binding in force.
TEST_F(BinderAtKernel, InstanceDataIsNeverBound) {
  ASSERT_TRUE(binder_->bind_folder("ada", "s1", w_.string()));
  const pid_t pid = child();
  for (const fs::path& p : {data_, data_ / "agents", root_}) {
    SCOPED_TRACE(p.string());
    auto r = binder_->bind_folder("ada", "s1", p.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "This folder is or contains the Quillmere instance data and cannot be bound.");
    auto e = binder_->elevate_binding("ada", "s1", p.string());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "This folder is or contains the Quillmere instance data and cannot be elevated.");
  }
  EXPECT_EQ(child(), pid);
  EXPECT_EQ(binder_->session_root("ada", "s1"), w_.string());
  const fs::path sibling = root_ / "QuillmereData-2";
  fs::create_directories(sibling);
  EXPECT_TRUE(binder_->bind_folder("ada", "s1", sibling.string()));
}

TEST(WorkspaceIdOrEphemeral, PrefersTheWorkspace) {
  struct Case {
    std::optional<std::string> workspace, ephemeral;
    const char* expected;
  };
  const Case cases[] = {{"ws1", "/tmp/e", "ws1"}, {std::nullopt, "/tmp/e", "/tmp/e"}, {"", "/tmp/e", ""},
                        {std::nullopt, std::nullopt, ""}};
  for (const Case& c : cases) EXPECT_EQ(workspace_id_or_ephemeral(c.workspace, c.ephemeral), c.expected);
  EXPECT_EQ(to_json(BoundInfo{"f", "ab"}).dump(), R"({"folder":"f","snapshot_hex":"ab"})");
}

}  // namespace
}  // namespace quillmere::binder

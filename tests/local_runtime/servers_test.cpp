#include "local_runtime/servers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/log_capture.h"
#include "crypto/digest.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/server_start.h"
#include "local_runtime/tar_gz.h"
#include "local_runtime/tiny_model.h"
#include "model_store_core/store_layout.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDataDir;

// A process that is gone, or a zombie (ended, its status not yet collected).
bool ended(pid_t pid) {
  auto stat = fs::path("/proc") / std::to_string(pid) / "stat";
  std::error_code ec;
  if (!fs::exists(stat, ec)) return true;
  auto text = testing::read_file(stat);
  return text.find(") Z ") != std::string::npos;
}

class ServersTest : public ::testing::Test {
 protected:
  ServerStart start(std::string_view program = {}) {
    ServerStart s;
    s.resolve = [this](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
      ++resolves_;
      return ModelServerSpec{std::string(id), testing::tiny_model(), std::nullopt, 4096, 2};
    };
    fs::path exe = program.empty() ? testing::kLlamaServer : fs::path(program);
    s.runtime = [exe](const fs::path&) -> Result<fs::path> { return exe; };
    s.started = [this](const fs::path&, std::string_view id) {
      std::lock_guard lock(mutex_);
      started_.push_back(std::string(id));
    };
    s.report = [this](std::string_view id, std::string_view state, std::optional<std::uint8_t>,
                      std::optional<std::uint16_t> port) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(id) + " " + std::string(state) + (port ? " port" : ""));
    };
    return s;
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  fs::path script(const std::string& name, const std::string& body) {
    auto p = home_.root() / name;
    testing::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  void SetUp() override { ASSERT_TRUE(testing::have_llama_server()); }
  void TearDown() override { servers_.kill_all_at_exit(); }

  ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  TempDataDir home_;
  ModelServers servers_;
  std::atomic<int> resolves_{0};
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> started_;
};

TEST_F(ServersTest, StartsOnceThenHandsBackTheWarmPort) {
  auto port = servers_.ensure_server_for("tiny", start());
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_TRUE(health_ok(*port));
  EXPECT_EQ(events(), (std::vector<std::string>{"tiny starting", "tiny ready port"}));
  EXPECT_EQ(servers_.server_state("tiny").word(), "ready");
  auto pid = servers_.server_pid("tiny");
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(fs::exists(home_.data() / "runtimes" / "llama-server" / "b12110" / "logs" / "tiny.log"));
  // Asked for 4096, the server serves the model's trained 2048: that is the figure kept.
  EXPECT_EQ(servers_.served_ctx("tiny"), 2048u);

  // Warm: the same port, no event, no resolver call, no process.
  EXPECT_EQ(servers_.ensure_server_for("tiny", start()), *port);
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(resolves_, 1);
  EXPECT_EQ(servers_.server_pid("tiny"), pid);
  // Only the start itself is told of the fresh server, once.
  EXPECT_EQ(started(), (std::vector<std::string>{"tiny"}));

  servers_.stop_model_server("tiny", start().report);
  EXPECT_EQ(events().back(), "tiny absent");
  EXPECT_TRUE(ended(*pid));
  EXPECT_EQ(servers_.server_state("tiny").word(), "absent");
  servers_.stop_model_server("tiny", start().report);  // nothing registered: no event
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(ServersTest, ConcurrentCallersShareOneServer) {
  std::vector<std::thread> callers;
  std::vector<Result<std::uint16_t>> ports(4, fail("not run"));
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { ports[i] = servers_.ensure_server_for("tiny", start()); });
  for (auto& t : callers) t.join();
  for (const auto& p : ports) {
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(*p, *ports[0]);
  }
  EXPECT_EQ(resolves_, 1);
  EXPECT_EQ(started(), (std::vector<std::string>{"tiny"}));
  auto seen = events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "tiny starting"), 1);
}

TEST_F(ServersTest, AnUnhealthyServerIsReapedAndReplaced) {
  auto first = servers_.ensure_server_for("tiny", start());
  ASSERT_TRUE(first.has_value()) << first.error();
  pid_t old_pid = *servers_.server_pid("tiny");
  // Alive, but no longer answering. The stop takes hold of each of the server's threads only when
  // that thread next runs, and until then they still answer the health check; once this parent is
  // told that the process has stopped, none can.
  ASSERT_EQ(::kill(old_pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(old_pid, &status, WUNTRACED), old_pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  testing::LogCapture log;
  auto second = servers_.ensure_server_for("tiny", start());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*servers_.server_pid("tiny"), old_pid);
  EXPECT_TRUE(ended(old_pid));
  EXPECT_TRUE(log.contains("[SPEC_615-A] the server for tiny (pid " + std::to_string(old_pid) +
                           ") is registered but unhealthy — reaping"));
  EXPECT_EQ(events(), (std::vector<std::string>{"tiny starting", "tiny ready port", "tiny starting", "tiny ready port"}));  // The replacement is a fresh server too.
  EXPECT_EQ(started(), (std::vector<std::string>{"tiny", "tiny"}));
}

// Another program takes the picked port before the server binds it and answers /health: the
// server is not ready until its own listener answers, and the start goes on on a fresh port.
TEST_F(ServersTest, AServerThatLostItsPortToAnotherProgramIsStartedAgainOnAFreshOne) {
  testing::LoopbackHttpServer squatter([](const testing::RecordedRequest&) { return testing::Reply::json(200, R"({"status":"ok"})"); });
  ServerStart s = start();
  int picks = 0;
  s.pick_port = [&]() -> Result<std::uint16_t> {
    if (++picks == 1) return squatter.port();
    return pick_free_port();
  };
  testing::LogCapture log;
  auto port = servers_.ensure_server_for("tiny", s);
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_NE(*port, squatter.port());
  EXPECT_EQ(picks, 2);
  const auto pid = servers_.server_pid("tiny");
  ASSERT_TRUE(pid.has_value());
  EXPECT_FALSE(ended(*pid));
  EXPECT_TRUE(listens_on(*pid, *port));
  EXPECT_TRUE(log.contains("[SPEC_615-A] port " + std::to_string(squatter.port()) +
                           " was taken by another program before llama-server for tiny bound it — starting again on a fresh port"));
  servers_.stop_model_server("tiny", start().report);
}

// The runtime takes the model store's folder-name rule and refuses a NUL byte as well, which the
// store's rule lets through: a NUL would cut the model's path and the server's arguments short.
TEST(ModelIds, TheStoresFolderRuleAndNoNulByte) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view id;
    bool runtime, store;
  };
  for (const Case& c : {Case{"qwen-0.5b", true, true}, Case{"a.b", true, true}, Case{"", false, false},
                        Case{"a/b", false, false}, Case{"a\\b", false, false}, Case{"x..y", false, false},
                        Case{".hidden", false, false}, Case{"a\0b"sv, false, true}, Case{"\0"sv, false, true}}) {
    EXPECT_EQ(is_valid_model_id(c.id), c.runtime) << c.id.size() << " bytes: " << std::string(c.id);
    EXPECT_EQ(model_store::is_valid_model_id(c.id), c.store) << c.id.size() << " bytes: " << std::string(c.id);
  }
}

TEST(ListensOn, OnlyTheProcessHoldingTheListenerOnThatPort) {
  testing::LoopbackHttpServer here([](const testing::RecordedRequest&) { return testing::Reply::json(200, "{}"); });
  EXPECT_TRUE(listens_on(::getpid(), here.port()));
  EXPECT_FALSE(listens_on(::getpid(), testing::closed_loopback_port()));
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(other, 0);
  // The child inherited the listening socket, so it too holds it; a process that never had it does not.
  EXPECT_TRUE(listens_on(other, here.port()));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_FALSE(listens_on(other, here.port()));
  EXPECT_FALSE(listens_on(1, here.port()));
}

TEST_F(ServersTest, StartUpFailuresAreReportedAndLeaveNothingRunning) {
  // The claim holder's failure: a waiting caller tries itself and gets its own answer.
  ServerStart failing = start();
  failing.resolve = [this](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
    ++resolves_;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return fail(fmt::format("local_runtime: no GGUF weights in the store dir of '{}'", id));
  };
  std::vector<std::thread> callers;
  std::vector<Result<std::uint16_t>> results(2, fail("not run"));
  for (int i = 0; i < 2; ++i) callers.emplace_back([&, i] { results[i] = servers_.ensure_server_for("none", failing); });
  for (auto& t : callers) t.join();
  for (const auto& r : results) EXPECT_EQ(r.error(), "local_runtime: no GGUF weights in the store dir of 'none'");
  EXPECT_EQ(resolves_, 2);
  EXPECT_FALSE(servers_.any_server_registered());

  // A server that exits during start-up: its output stays in its log.
  // The error ends with its last log lines, so the page can show what the server said.
  auto exits = servers_.ensure_server_for(
      "boom", start(script("exits.sh", "for i in $(seq 1 20); do echo line-$i; done; echo boom-output >&2; exit 3").string()));
  ASSERT_FALSE(exits.has_value());
  std::string tail = "the local runtime exited during startup (see the runtime log)";
  for (int i = 10; i <= 20; ++i) tail += "\nline-" + std::to_string(i);
  EXPECT_EQ(exits.error(), tail + "\nboom-output");
  EXPECT_EQ(events().back(), "boom absent");
  EXPECT_NE(testing::read_file(home_.data() / "runtimes" / "llama-server" / "b12110" / "logs" / "boom.log").find("boom-output"),
            std::string::npos);
  EXPECT_EQ(servers_.server_state("boom").word(), "absent");

  // One that never answers: stopped with its group at the deadline.
  auto pid_file = home_.root() / "hang.pid";
  ServerStart hangs = start(script("hangs.sh", "echo $$ > '" + pid_file.string() + "'; sleep 60 & wait").string());
  hangs.deadline = std::chrono::milliseconds(1500);
  auto timed_out = servers_.ensure_server_for("hang", hangs);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "timed out waiting for the local runtime to become healthy");
  pid_t hang_pid = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(ended(hang_pid));
  EXPECT_EQ(events().back(), "hang absent");

  for (const char* bad : {"", "../x", "a/b", "a\\b", ".hidden"}) {
    EXPECT_EQ(servers_.ensure_server_for(bad, start()).error(), "local_runtime: invalid model id") << bad;
  }  // No start that failed is taken for a fresh server.
  EXPECT_TRUE(started().empty());
}

TEST_F(ServersTest, ExitEndsEveryServer) {
  std::vector<pid_t> pids;
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(servers_.ensure_server_for(id, start()).has_value());
    pids.push_back(*servers_.server_pid(id));
  }
  testing::LogCapture log;
  servers_.kill_all_at_exit();
  for (pid_t p : pids) EXPECT_TRUE(ended(p)) << p;
  EXPECT_TRUE(log.contains("[SPEC_615-A] exit reaper: killing 3 local runtime group(s)"));
  EXPECT_FALSE(servers_.any_server_registered());
  EXPECT_TRUE(fs::is_empty(home_.data() / "runtimes" / "servers"));
}

TEST_F(ServersTest, TheNextStartEndsServersAKilledProgramLeftBehind) {
  // A program that is killed never stops its servers: here, a registry that is dropped unstopped.
  auto* killed = new ModelServers();
  ASSERT_TRUE(killed->ensure_server_for("tiny", start()).has_value());
  pid_t orphan = *killed->server_pid("tiny");
  // A record whose pid is reused by another process is never acted on.
  auto bystander = fork();
  if (bystander == 0) {
    ::pause();
    ::_exit(0);
  }
  testing::write_file(home_.data() / "runtimes" / "servers" / (std::to_string(bystander) + ".json"),
                      nlohmann::json{{"exe", testing::kLlamaServer.string()}, {"model_id", "x"}, {"pid", bystander},
                                     {"start_ticks", "1"}}.dump());

  ModelServers next;
  next.end_servers_left_behind(home_.located());
  EXPECT_TRUE(ended(orphan));
  EXPECT_FALSE(ended(bystander));
  EXPECT_TRUE(fs::is_empty(home_.data() / "runtimes" / "servers"));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
  ::waitpid(orphan, nullptr, 0);
}

// The whole road of an ordinary start-up: the runtime provisioned from its pinned archive (here
// the real server packed and served from a loopback address), reported ready, then started.
TEST_F(ServersTest, ProvisionsThePinnedRuntimeBeforeTheFirstStart) {
  const std::string server_bytes = testing::read_file(testing::kLlamaServer);
  const std::string archive = testing::TarGz().file("llama-test/llama-server", server_bytes, 0755).bytes();
  testing::LoopbackHttpServer host([&](const testing::RecordedRequest& r) { return testing::Reply::file(r, archive); });
  RuntimePin pin = builtin_pin(PinId::kLlamaServerCpu);
  pin.sha256 = crypto::hex_lower(crypto::sha256(archive));
  pin.size = archive.size();
  pin.url = host.base_url() + "/" + pin.asset;
  testing::ScopedPin scoped(PinId::kLlamaServerCpu, pin);

  ServerStart s = start();
  s.runtime = llama_server_runtime(s.report);
  auto port = servers_.ensure_server_for("tiny", s);
  ASSERT_TRUE(port.has_value()) << port.error();
  auto seen = events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "llama-server ready"), seen.end());
  EXPECT_EQ(seen.back(), "tiny ready port");
  EXPECT_TRUE(runtime_is_current_in(home_.data() / "runtimes" / "llama-server" / "b12110", pin));

  // An unset pin stops the start in words, before any process.
  servers_.kill_all_at_exit();
  testing::ScopedPin unset(PinId::kLlamaServerCpu, builtin_pin(PinId::kLlamaServerCpu));
  auto refused = servers_.ensure_server_for("tiny", s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("local_runtime: the llama-server runtime pin b12110 (cpu) is not set"));
  EXPECT_EQ(events().back(), "llama-server absent");
}

}  // namespace
}  // namespace quillmere::local_runtime

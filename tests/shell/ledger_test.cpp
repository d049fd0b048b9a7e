// The runs ledger and the start-up sweep: lenient reading, rows that no longer name their
// process (ended, pid reused, start time unknown) dropped without a signal, and a run left behind
// by a program killed with SIGKILL reaped by the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/process_group_reaper.h"
#include "child_process/spawn.h"
#include "shell/ledger.h"
#include "shell/run.h"
#include "support/temp_dir.h"

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Started again with QM_SHELL_ORPHAN_HELPER=<file>, the test program plays a program that dies
// mid-run: it starts `sleep 1000` as a command run, notes the run's pid, and kills itself.
const bool kOrphanHelper = [] {
  const char* note = std::getenv("QM_SHELL_ORPHAN_HELPER");
  if (!note) return false;
  auto req = parse_params_lenient(nlohmann::json{{"command", "sleep 1000"}});
  auto run = start_run(*req, "agent", std::nullopt);
  if (!run) std::_Exit(3);
  std::ofstream(note) << run->handle->pid;
  ::kill(::getpid(), SIGKILL);
  return true;
}();

bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// A child in a process group of its own that ignores SIGTERM would not matter here: the rows
// under test must never be signalled at all.
child_process::Spawned sleeper() {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "sleep";
  spawn_request.args = {"1000"};
  spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
  auto s = child_process::spawn(spawn_request);
  EXPECT_TRUE(s) << s.error();
  return std::move(*s);
}

TEST(Ledger, MalformedContentReadsAsNoRowsAndIsReplaced) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "shell_runs_ledger.json";
  for (const char* text : {"{\"pid\": 1}", "not json", "[1, \"x\"]"}) {
    testing::write_file(p, text);
    EXPECT_TRUE(ledger_read(p).empty()) << text;
  }
  testing::write_file(p, R"([{"pid": 4294967297, "command": 3}, {"command": "x"}, {"pid": 7, "start_ticks": 9}])");
  auto rows = ledger_read(p);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (LedgerRow{"", 1, 0}));  // the low 32 bits; a command of another type reads empty
  EXPECT_EQ(rows[1], (LedgerRow{"", 7, 9}));

  testing::write_file(p, "plain text");
  ledger_write(LedgerRow{"ls", 12, 34}, p);
  EXPECT_EQ(testing::read_file(p), R"([{"command":"ls","pid":12,"start_ticks":34}])");
  ledger_remove_pids({}, p);
  EXPECT_EQ(testing::read_file(p), R"([{"command":"ls","pid":12,"start_ticks":34}])");
  const std::uint32_t pid = 12;
  ledger_remove_pids(std::span(&pid, 1), p);
  EXPECT_EQ(testing::read_file(p), "[]");
}

TEST(Ledger, ConcurrentUpdatesKeepEveryRow) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "l.json";
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 10; ++i) ledger_write(LedgerRow{"c", t * 100 + i + 2, 1}, p);
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(ledger_read(p).size(), 80u);
}

TEST(BootSweep, RowsThatNoLongerNameTheirProcessAreDroppedWithoutASignal) {
  testing::TempDir dir;
  child_process::Spawned other = sleeper();
  const auto pid = static_cast<std::uint32_t>(other.pid);
  const std::uint64_t ticks = proc_starttime(pid).value();
  const fs::path p = dir.path() / "shell_runs_ledger.json";
  // The same pid with another start time (a reused pid), and a row whose start time was never read.
  ledger_write(LedgerRow{"old", pid, ticks + 1}, p);
  ledger_write(LedgerRow{"unread", pid, 0}, p);
  EXPECT_FALSE(row_verifies(LedgerRow{"old", pid, ticks + 1}));
  EXPECT_TRUE(row_verifies(LedgerRow{"now", pid, ticks}));
  sweep_ledger_at_boot(dir.path());
  EXPECT_TRUE(alive(other.pid));
  EXPECT_EQ(testing::read_file(p), "[]");
  ::kill(other.pid, SIGKILL);
  child_process::reap(other.pid);

  // No rows: the file is left as it is.
  testing::write_file(p, "junk");
  sweep_ledger_at_boot(dir.path());
  EXPECT_EQ(testing::read_file(p), "junk");
}

TEST(BootSweep, ARunLeftByAKilledProgramIsReapedByTheNextStart) {
  testing::TempDataDir data;
  const fs::path note = data.root() / "run.pid";
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "/proc/self/exe";
  spawn_request.environment = child_process::EnvironmentBase::Inherited;
  spawn_request.extra_environment = {"QM_SHELL_ORPHAN_HELPER=" + note.string()};
  spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
  auto program = child_process::spawn(spawn_request);
  ASSERT_TRUE(program) << program.error();
  std::optional<int> status = child_process::reap(program->pid);
  ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

  const pid_t run = std::stoi(testing::read_file(note));
  ASSERT_TRUE(alive(run));
  ASSERT_EQ(ledger_read(data.data() / "shell_runs_ledger.json").size(), 1u);
  sweep_ledger_at_boot(data.data());
  for (int i = 0; i < 100 && app::process_group_alive(run); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(app::process_group_alive(run));
  EXPECT_EQ(testing::read_file(data.data() / "shell_runs_ledger.json"), "[]");
}

}  // namespace
}  // namespace quillmere::shell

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
#ifdef QM_ENGINE_PATH
#include "landlock_levels.h"
#endif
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

#ifdef QM_ENGINE_PATH
// Started again with QM_SHELL_CONFINED_ORPHAN=<folder>, the test program plays a program that
// dies mid-run with a confined command that left loops writing into the folder, one in a session
// of its own and one through a double fork (their command lines hold "orphan-loop"), confined by
// the program QM_SHELL_CONFINED_ENGINE. With QM_SHELL_KILL_KEEPER set it kills the run's keeper
// (the shell child's helper) first, as a kill of all the program's processes would.
const bool kConfinedOrphanHelper = [] {
  const char* folder = std::getenv("QM_SHELL_CONFINED_ORPHAN");
  if (!folder) return false;
  const std::string out = std::string(folder) + "/orphan-loop";
  const std::string loop = "while :; do echo x >> " + out + "; sleep 0.05; done";
  const std::string command = "(setsid sh -c '" + loop + " # orphan-loop-a' >/dev/null 2>&1 &); (sh -c '(sh -c \"" +
                              loop + " # orphan-loop-b\" &)' >/dev/null 2>&1 &); sleep 1000";
  auto req = parse_params_lenient(nlohmann::json{{"command", command}, {"cwd", folder}});
  Confinement conf{security::Whitelist{}.with(folder, security::AccessMode::ReadWrite),
                   std::getenv("QM_SHELL_CONFINED_ENGINE")};
  auto run = start_run(*req, "agent", conf);
  if (!run) std::_Exit(3);
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (std::getenv("QM_SHELL_KILL_KEEPER")) ::kill(run->handle->pid, SIGKILL);
  ::kill(::getpid(), SIGKILL);
  return true;
}();
#endif

// The text of a file under /proc, or none when the process has gone meanwhile (a read of a file
// whose process ended fails, and the stream library would throw).
std::string proc_text(const fs::path& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool alive(pid_t pid) {
  const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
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
  sweep_ledger_at_boot(layout::DataDir::adopt(dir.path()));
  EXPECT_TRUE(alive(other.pid));
  EXPECT_EQ(testing::read_file(p), "[]");
  ::kill(other.pid, SIGKILL);
  child_process::reap(other.pid);

  // No rows: the file is left as it is.
  testing::write_file(p, "junk");
  sweep_ledger_at_boot(layout::DataDir::adopt(dir.path()));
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
  sweep_ledger_at_boot(data.located());
  for (int i = 0; i < 100 && app::process_group_alive(run); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(app::process_group_alive(run));
  EXPECT_EQ(testing::read_file(data.data() / "shell_runs_ledger.json"), "[]");
}

#ifdef QM_ENGINE_PATH
// The live processes whose command line holds `mark`.
std::vector<pid_t> processes_marked(const std::string& mark) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = proc_text(e.path() / "cmdline");
    if (cmd.find(mark) != std::string::npos && alive(std::stoi(name))) out.push_back(std::stoi(name));
  }
  return out;
}

bool all_gone(const std::string& mark) {
  for (int i = 0; i < 500; ++i) {
    if (processes_marked(mark).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ConfinedOrphans : public ::testing::TestWithParam<bool> {
 protected:
  // Plays the program that dies mid-run; the engine runs with user namespaces or without.
  void die_mid_run(bool kill_keeper) {
    ws_ = fs::canonical(data_.root());
    const fs::path engine = GetParam() ? fs::path(QM_ENGINE_PATH)
                                       : executor::levels::engine_without_namespaces(executor::kernel_landlock_abi(), ws_);
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "/proc/self/exe";
    spawn_request.environment = child_process::EnvironmentBase::Inherited;
    spawn_request.extra_environment = {"QM_SHELL_CONFINED_ORPHAN=" + ws_.string(),
                                       "QM_SHELL_CONFINED_ENGINE=" + engine.string()};
    if (kill_keeper) spawn_request.extra_environment.push_back("QM_SHELL_KILL_KEEPER=1");
    spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
    auto program = child_process::spawn(spawn_request);
    ASSERT_TRUE(program) << program.error();
    std::optional<int> status = child_process::reap(program->pid);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    ASSERT_TRUE(fs::exists(ws_ / "orphan-loop"));
  }
  void TearDown() override {
    if (!ws_.empty())
      for (pid_t p : processes_marked(own_mark())) ::kill(p, SIGKILL);
  }
  // The loops' command lines hold the path of the file they write into this test's folder; the
  // other cases of this suite run at the same time with loops of their own.
  std::string own_mark() const { return (ws_ / "orphan-loop").string(); }

  testing::TempDataDir data_;
  fs::path ws_;
};

TEST_P(ConfinedOrphans, NothingOfAConfinedRunOutlivesTheProgram) {
  die_mid_run(false);
  EXPECT_TRUE(all_gone(own_mark()));
}

TEST_P(ConfinedOrphans, WhatOutlivedTheProgramAndTheRunsKeeperIsReapedByTheNextStart) {
  die_mid_run(true);
  // With namespaces the run ended with its keeper; without them its processes stayed in its
  // group, whose leader is gone now.
  if (!GetParam()) ASSERT_FALSE(processes_marked(own_mark()).empty());
  sweep_ledger_at_boot(data_.located());
  EXPECT_TRUE(all_gone(own_mark()));
  EXPECT_EQ(testing::read_file(data_.data() / "shell_runs_ledger.json"), "[]");
}

INSTANTIATE_TEST_SUITE_P(UserNamespaces, ConfinedOrphans, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "with" : "without"; });
#endif

}  // namespace
}  // namespace quillmere::shell

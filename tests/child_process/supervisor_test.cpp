// Real children started through the supervisor: the three ways of talking to them, what they
// inherit (environment, descriptors), how they end (by themselves, by a stop, as a whole group)
// and restarts.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "child_process/supervisor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/stop_signal.h"
#include "child_process/environment.h"
#include "support/temp_dir.h"

namespace quillmere::child_process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a child sent and how its runs ended, filled from the reader thread.
struct Capture {
  std::mutex mutex;
  std::condition_variable cv;
  std::string out, err, link;
  std::vector<ExitEvent> exits;
  std::vector<Clock::time_point> starts;

  ChildOptions options() {
    ChildOptions o;
    o.on_output = [this](Source s, std::string_view bytes) {
      std::lock_guard lock(mutex);
      (s == Source::Out ? out : s == Source::Err ? err : link).append(bytes);
      cv.notify_all();
    };
    o.on_start = [this](pid_t, int) {
      std::lock_guard lock(mutex);
      starts.push_back(Clock::now());
    };
    o.on_exit = [this](const ExitEvent& e) {
      std::lock_guard lock(mutex);
      exits.push_back(e);
      cv.notify_all();
    };
    return o;
  }
  // Waits (generously: the machine may be loaded) until `done` holds.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done(*this); });
  }
  bool wait_for_text(std::string Capture::*which, std::string_view text) {
    return wait_until([&](Capture& c) { return (c.*which).find(text) != std::string::npos; });
  }
};

SpawnSpec shell(std::string script) {
  SpawnSpec spawn_request;
  spawn_request.program = "/bin/sh";
  spawn_request.args = {"-c", std::move(script)};
  return spawn_request;
}

// A process that has not ended: it exists and is no zombie.
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (process_running(pid)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct LinkCase {
  const char* name;
  SpawnSpec spawn_request;
  std::string Capture::*reply;
  const char* expected;
};

TEST(ChildProcess, TalksOverPipesSocketPairAndTerminal) {
  SpawnSpec pipes = shell("read x; echo \"got:$x\"; echo oops >&2");
  SpawnSpec socket = shell("echo ready >&3; read x <&3; echo \"got:$x\" >&3");
  socket.socket_fd = 3;
  socket.in = Stdio::Null;
  SpawnSpec terminal = shell("if [ -t 0 ] && [ -t 1 ]; then echo tty; fi; read x; echo \"got:$x\"");
  terminal.terminal = TerminalSize{30, 100};
  const LinkCase cases[] = {
      {"pipes", pipes, &Capture::out, "got:ping"},
      {"socket pair", socket, &Capture::link, "got:ping"},
      {"terminal", terminal, &Capture::link, "got:ping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    app::ThreadGroup threads("test-children");
    auto child = Child::start(threads, c.spawn_request, cap.options());
    ASSERT_TRUE(child) << child.error();
    if (c.spawn_request.terminal) {
      ASSERT_TRUE(cap.wait_for_text(&Capture::link, "tty"));
    }
    if (c.spawn_request.socket_fd) {
      ASSERT_TRUE(cap.wait_for_text(&Capture::link, "ready"));
    }
    ASSERT_TRUE((*child)->write("ping\n"));
    ASSERT_TRUE(cap.wait_for_text(c.reply, c.expected));
    ASSERT_TRUE((*child)->wait(20s));
    ASSERT_EQ(cap.exits.size(), 1u);
    EXPECT_EQ(cap.exits[0].code, 0);
    EXPECT_FALSE(cap.exits[0].stopped);
    if (!c.spawn_request.terminal && !c.spawn_request.socket_fd) {
      EXPECT_EQ(cap.err, "oops\n");
    }
  }
}

TEST(ChildProcess, TerminalTakesItsSize) {
  Capture cap;
  app::ThreadGroup threads("test-children");
  SpawnSpec spawn_request = shell("stty size; read x; stty size");
  spawn_request.terminal = TerminalSize{30, 100};
  auto child = Child::start(threads, spawn_request, cap.options());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(cap.wait_for_text(&Capture::link, "30 100"));
  ASSERT_TRUE((*child)->resize_terminal({12, 40}));
  ASSERT_TRUE((*child)->write("go\n"));
  EXPECT_TRUE(cap.wait_for_text(&Capture::link, "12 40"));
}

TEST(ChildProcess, EnvironmentIsAllowListed) {
  testing::ScopedEnv secret("QM_TEST_PROVIDER_API_KEY", "sk-should-never-leak");
  testing::ScopedEnv locale("LC_QM_TEST", "kept");
  struct Case {
    EnvironmentBase base;
    bool secret_seen;
    bool locale_seen;
  } cases[] = {
      {EnvironmentBase::AllowListed, false, true},
      {EnvironmentBase::Inherited, true, true},
      {EnvironmentBase::Empty, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.base));
    Capture cap;
    app::ThreadGroup threads("test-children");
    SpawnSpec spawn_request;
    spawn_request.program = "/usr/bin/env";
    spawn_request.environment = c.base;
    spawn_request.extra_environment = {"QM_GIVEN=yes", "LC_QM_TEST=replaced-then"};
    auto child = Child::start(threads, spawn_request, cap.options());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*child)->wait(20s));
    EXPECT_EQ(cap.out.find("sk-should-never-leak") != std::string::npos, c.secret_seen) << cap.out;
    EXPECT_NE(cap.out.find("QM_GIVEN=yes\n"), std::string::npos);
    // An extra entry replaces the inherited one of the same name rather than adding a second.
    EXPECT_EQ(cap.out.find("LC_QM_TEST=kept"), std::string::npos);
    EXPECT_NE(cap.out.find("LC_QM_TEST=replaced-then"), std::string::npos);
    EXPECT_EQ(cap.out.find("PATH=") != std::string::npos, c.base != EnvironmentBase::Empty);
  }
  EXPECT_FALSE(allowed_variable("QM_TEST_PROVIDER_API_KEY"));
  EXPECT_FALSE(allowed_variable("PATHX"));
  EXPECT_TRUE(allowed_variable("LC_ALL"));
}

// A child given a file-mode mask starts with it; without one it keeps the program's.
TEST(ChildProcess, FileModeMaskIsTheGivenOneOrTheProgramsOwn) {
  const mode_t program_mask = ::umask(077);
  struct Case {
    std::optional<mode_t> given;
    std::string shown;
  } cases[] = {{std::nullopt, "0077\n"}, {022, "0022\n"}, {002, "0002\n"}};
  for (const auto& c : cases) {
    Capture cap;
    app::ThreadGroup threads("test-children");
    SpawnSpec spawn_request;
    spawn_request.program = "/bin/sh";
    spawn_request.args = {"-c", "umask"};
    spawn_request.file_mode_mask = c.given;
    auto child = Child::start(threads, spawn_request, cap.options());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*child)->wait(20s));
    EXPECT_EQ(cap.out, c.shown);
  }
  ::umask(program_mask);
}

TEST(ChildProcess, NoDescriptorOfTheProgramReachesTheChild) {
  // Descriptors opened without close-on-exec, as a library might, and one at a low number.
  int plain = ::open("/dev/null", O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_GE(plain, 0);
  struct Case {
    const char* name;
    std::optional<int> socket_fd;
    std::vector<int> open_in_child;
  } cases[] = {
      {"pipes", std::nullopt, {0, 1, 2}},
      {"socket at 5", 5, {0, 1, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    app::ThreadGroup threads("test-children");
    // The shell lists its own descriptors; the directory it reads them from is open in `ls` only.
    SpawnSpec spawn_request = shell("ls /proc/$$/fd");
    spawn_request.socket_fd = c.socket_fd;
    auto child = Child::start(threads, spawn_request, cap.options());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*child)->wait(20s));
    std::vector<int> seen;
    std::istringstream in(cap.out);
    for (int fd; in >> fd;) seen.push_back(fd);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.open_in_child) << cap.out;
  }
  ::close(plain);
  ::close(p[0]);
  ::close(p[1]);
}

// Descriptors the caller gives become the child's standard streams, and a child may stay in the
// program's process group (it makes its own session later, as a confined shell does); such a child
// is not supervised, since stopping it would signal the program's own group.
TEST(ChildProcess, GivenDescriptorsAndTheProgramsGroup) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  SpawnSpec spawn_request = shell("echo to-given; echo err-given >&2");
  spawn_request.in = Stdio::Null;
  spawn_request.out = spawn_request.err = Stdio::Given;
  spawn_request.given_out = spawn_request.given_err = p[1];
  spawn_request.grouping = Grouping::Parent;
  auto started = spawn(spawn_request);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(::getpgid(started->pid), ::getpgrp());
  ::close(p[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  EXPECT_EQ(got, "to-given\nerr-given\n");
  auto status = reap(started->pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  app::ThreadGroup threads("test-children");
  auto refused = Child::start(threads, spawn_request, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("group of its own"), std::string::npos) << refused.error();
}

TEST(ChildProcess, StartFailuresAreErrors) {
  app::ThreadGroup threads("test-children");
  testing::TempDir dir;
  const std::string not_executable = (dir.path() / "plain.txt").string();
  testing::write_file(not_executable, "echo hi\n");
  struct Case {
    const char* name;
    SpawnSpec spawn_request;
    const char* says;
  } cases[] = {
      {"unknown name", SpawnSpec{.program = "qm-no-such-program-here"}, "program not found"},
      {"not executable", SpawnSpec{.program = not_executable}, "could not run"},
      {"missing folder", SpawnSpec{.program = "/bin/true", .working_dir = dir.path() / "gone"}, "working folder"},
      {"socket below 3", SpawnSpec{.program = "/bin/true", .socket_fd = 1}, "3 or above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = Child::start(threads, c.spawn_request, {});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find(c.says), std::string::npos) << child.error();
  }
}

TEST(ChildProcess, ExitIsReportedWithCodeOrSignal) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
    const char* describe;
  } cases[] = {
      {"exit 3", 3, std::nullopt, "exited with code 3"},
      {"kill -KILL $$", std::nullopt, SIGKILL, "ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Capture cap;
    app::ThreadGroup threads("test-children");
    auto child = Child::start(threads, shell(c.script), cap.options());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*child)->wait(20s));
    ASSERT_EQ(cap.exits.size(), 1u);
    EXPECT_EQ(cap.exits[0].code, c.code);
    EXPECT_EQ(cap.exits[0].signal, c.signal);
    EXPECT_FALSE(cap.exits[0].restarting);
    EXPECT_NE(cap.exits[0].describe().find(c.describe), std::string::npos) << cap.exits[0].describe();
    EXPECT_EQ((*child)->pid(), -1);
  }
}

// The ways a child is stopped, each of which takes its whole group (a grandchild in the
// background included) with it.
TEST(ChildProcess, StopsTakeTheWholeGroup) {
  enum class How { CallerSignal, StopCall, ThreadGroupStop, LeaderExits, IgnoresTerm };
  struct Case {
    const char* name;
    How how;
    const char* script;
  } cases[] = {
      {"caller's stop signal", How::CallerSignal, "sleep 1000 & echo $!; wait"},
      {"stop()", How::StopCall, "sleep 1000 & echo $!; wait"},
      {"program exit", How::ThreadGroupStop, "sleep 1000 & echo $!; wait"},
      {"leader ends first", How::LeaderExits, "sleep 1000 & echo $!; read x"},
      {"TERM ignored", How::IgnoresTerm, "trap '' TERM; sleep 1000 & echo $!; while :; do sleep 1; done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    app::StopSignal signal;
    auto threads = std::make_unique<app::ThreadGroup>("test-children");
    ChildOptions options = cap.options();
    options.stop_grace = 300ms;
    auto child = Child::start(*threads, shell(c.script), options, signal.token());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(cap.wait_for_text(&Capture::out, "\n"));
    const pid_t grandchild = std::stoi(cap.out);
    ASSERT_TRUE(process_running(grandchild));
    switch (c.how) {
      case How::CallerSignal: signal.stop(app::StopReason::Aborted); break;
      case How::StopCall:
      case How::IgnoresTerm: (*child)->stop(); break;
      case How::ThreadGroupStop: threads->stop(); break;
      case How::LeaderExits: ASSERT_TRUE((*child)->write("\n")); break;
    }
    ASSERT_TRUE((*child)->wait(20s));
    EXPECT_TRUE(ends_within(grandchild, 10s));
    ASSERT_EQ(cap.exits.size(), 1u);
    EXPECT_EQ(cap.exits[0].stopped, c.how != How::LeaderExits);
    if (c.how == How::LeaderExits) {
      EXPECT_EQ(cap.exits[0].code, 0);
    }
    if (c.how == How::IgnoresTerm) {
      EXPECT_EQ(cap.exits[0].signal, SIGKILL);
    }
  }
}

TEST(ChildProcess, AStoppedCallerStartsAChildThatEndsAtOnce) {
  Capture cap;
  app::StopSignal signal;
  signal.stop(app::StopReason::Cancelled);
  app::ThreadGroup threads("test-children");
  auto child = Child::start(threads, shell("sleep 1000"), cap.options(), signal.token());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->wait(20s));
  EXPECT_TRUE(cap.exits.at(0).stopped);
}

TEST(ChildProcess, RestartsWithGrowingPausesUpToItsCap) {
  Capture cap;
  app::ThreadGroup threads("test-children");
  ChildOptions options = cap.options();
  options.restart = RestartPolicy{.max_restarts = 3, .first_delay = 40ms, .max_delay = 1000ms, .factor = 2.0};
  auto child = Child::start(threads, shell("exit 1"), options);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->wait(30s));
  ASSERT_EQ(cap.exits.size(), 4u);
  for (std::size_t i = 0; i < cap.exits.size(); ++i) {
    EXPECT_EQ(cap.exits[i].run, static_cast<int>(i) + 1);
    EXPECT_EQ(cap.exits[i].code, 1);
    EXPECT_EQ(cap.exits[i].restarting, i < 3);
  }
  // Pauses of 40, 80 and 160 ms at least (a loaded machine only makes them longer).
  ASSERT_EQ(cap.starts.size(), 4u);
  EXPECT_GE(cap.starts[1] - cap.starts[0], 40ms);
  EXPECT_GE(cap.starts[2] - cap.starts[1], 80ms);
  EXPECT_GE(cap.starts[3] - cap.starts[2], 160ms);
}

TEST(ChildProcess, RestartEndsOnCleanExitOrStop) {
  {
    SCOPED_TRACE("clean exit");
    Capture cap;
    app::ThreadGroup threads("test-children");
    ChildOptions options = cap.options();
    options.restart = RestartPolicy{.max_restarts = 3, .first_delay = 10ms};
    auto child = Child::start(threads, shell("exit 0"), options);
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->wait(20s));
    ASSERT_EQ(cap.exits.size(), 1u);
    EXPECT_FALSE(cap.exits[0].restarting);
  }
  {
    SCOPED_TRACE("stop during the pause");
    Capture cap;
    app::ThreadGroup threads("test-children");
    ChildOptions options = cap.options();
    options.restart = RestartPolicy{.max_restarts = 3, .first_delay = 60s};
    auto child = Child::start(threads, shell("exit 2"), options);
    ASSERT_TRUE(child);
    ASSERT_TRUE(cap.wait_until([](Capture& c) { return !c.exits.empty(); }));
    (*child)->stop();
    ASSERT_TRUE((*child)->wait(20s));
    ASSERT_EQ(cap.exits.size(), 2u);
    EXPECT_TRUE(cap.exits[0].restarting);
    EXPECT_TRUE(cap.exits[1].stopped);
    EXPECT_FALSE(cap.exits[1].restarting);
  }
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputIsAnError) {
  Capture cap;
  app::ThreadGroup threads("test-children");
  auto child = Child::start(threads, shell("exec 0<&-; echo closed; sleep 1000"), cap.options());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(cap.wait_for_text(&Capture::out, "closed"));
  // Without care this raises SIGPIPE, which ends the test program.
  Status st = (*child)->write("hello\n");
  EXPECT_FALSE(st);
  (*child)->close_input();
  EXPECT_FALSE((*child)->write("again\n"));
  (*child)->stop();
  EXPECT_TRUE((*child)->wait(20s));
}

TEST(ChildProcess, AChildThatOutlivesTheProgramIsLeftRunning) {
  Capture cap;
  pid_t pid = -1;
  {
    app::ThreadGroup threads("test-children");
    SpawnSpec spawn_request = shell("sleep 1000");
    spawn_request.grouping = Grouping::OwnSession;
    spawn_request.in = spawn_request.out = spawn_request.err = Stdio::Null;
    ChildOptions options = cap.options();
    options.outlives_program = true;
    auto child = Child::start(threads, spawn_request, options);
    ASSERT_TRUE(child) << child.error();
    pid = (*child)->pid();
    threads.stop();
    EXPECT_TRUE((*child)->finished());
  }
  EXPECT_TRUE(process_running(pid));
  EXPECT_EQ(::getsid(pid), pid);
  ::kill(pid, SIGKILL);
  reap(pid);
}

}  // namespace
}  // namespace quillmere::child_process

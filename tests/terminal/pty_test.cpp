// Terminal sessions through real shells: the user's terminal commands, the output ring, the exit
// event and removal, the kill of a session's groups; agent shells reached only by their owner,
// typed into and read, and stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "app/headless_app_handle.h"
#include "app/process_group_reaper.h"
#include "child_process/spawn.h"
#include "dev_server_registry/dev_server_registry.h"
#include "support/temp_dir.h"
#include "terminal/agent_shell.h"
#include "terminal/pty_registry.h"

namespace quillmere::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

bool has_session(PtyRegistry& s, std::uint32_t id) {
  std::lock_guard lock(s.mutex);
  return s.sessions.contains(id);
}

class UserTerminal : public ::testing::Test {
 protected:
  testing::TempDataDir data_;
  testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  std::shared_ptr<PtyRegistry> state_ = new_pty_state();
  std::shared_ptr<app::HeadlessAppHandle> app_ = std::make_shared<app::HeadlessAppHandle>();

  std::string events_text(const std::string& name) {
    std::string all;
    for (const auto& r : app_->records())
      if (r.event == name) all += r.payload.get<std::string>();
    return all;
  }
  std::optional<json> exit_payload(std::uint32_t id) {
    for (const auto& r : app_->records())
      if (r.event == "pty-exit-" + std::to_string(id)) return r.payload;
    return std::nullopt;
  }
};

TEST_F(UserTerminal, TypedCommandsEchoAndTheExitIsReported) {
  fs::create_directories(data_.data() / "proj");
  auto id = spawn_pty_session(state_, app_, "proj", 100, 30);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(pty_write(*state_, *id, "stty size; pwd; echo http://localhost:5173/\n"));
  const std::string out_event = "pty-output-" + std::to_string(*id);
  ASSERT_TRUE(eventually([&] { return events_text(out_event).find("/proj") != std::string::npos; }))
      << events_text(out_event);
  EXPECT_NE(events_text(out_event).find("30 100"), std::string::npos);
  ASSERT_TRUE(pty_resize(*state_, *id, 120, 40));
  ASSERT_TRUE(pty_write(*state_, *id, "stty size\n"));
  ASSERT_TRUE(eventually([&] { return events_text(out_event).find("40 120") != std::string::npos; }));
  auto ring = pty_buffered_output(*state_, *id);
  ASSERT_TRUE(ring);
  EXPECT_NE(ring->find("40 120"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return !dev_server_registry::list_dev_servers_inner().empty(); }));
  auto servers = dev_server_registry::list_dev_servers_inner();
  EXPECT_EQ(servers[0], (dev_server_registry::DevServerInfo{*id, "http://localhost:5173/", std::nullopt,
                                                             "interactive shell", "user"}));

  ASSERT_TRUE(pty_write(*state_, *id, "exit 7\n"));
  ASSERT_TRUE(eventually([&] { return !has_session(*state_, *id); }));
  ASSERT_TRUE(exit_payload(*id));
  EXPECT_EQ(*exit_payload(*id), (json{{"exit_code", 7}}));
  EXPECT_TRUE(dev_server_registry::list_dev_servers_inner().empty());
  EXPECT_EQ(pty_write(*state_, *id, "x").error(), "PTY session " + std::to_string(*id) + " not found");
  EXPECT_EQ(pty_resize(*state_, *id, 1, 1).error(), "PTY session " + std::to_string(*id) + " not found");
  EXPECT_FALSE(pty_buffered_output(*state_, *id));
  pty_kill(*state_, *id);  // an unknown id is no error
}

// A terminal asked for without a folder, or for one that is not there, opens in the user's home,
// not in the folder the program was started from.
TEST_F(UserTerminal, WithoutAUsableFolderItOpensInTheHome) {
  fs::create_directories(data_.home());
  const std::optional<std::string> cases[] = {std::nullopt, (data_.root() / "missing").string()};
  for (const auto& cwd : cases) {
    auto id = spawn_pty_session(state_, app_, cwd, 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(pty_write(*state_, *id, "echo \"at:$(pwd):\"\n"));
    const std::string want = "at:" + fs::canonical(data_.home()).string() + ":";
    EXPECT_TRUE(eventually([&] { return pty_buffered_output(*state_, *id)->find(want) != std::string::npos; }))
        << cwd.value_or("(none)") << ": " << *pty_buffered_output(*state_, *id);
    pty_kill(*state_, *id);
    ASSERT_TRUE(eventually([&] { return exit_payload(*id).has_value(); }));
  }
}

TEST_F(UserTerminal, DefaultsAndAFolderThatIsNoFolder) {
  auto id = spawn_pty_session(state_, app_, (data_.root() / "missing").string(), 80, 24);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(pty_write(*state_, *id, "stty size\n"));
  ASSERT_TRUE(eventually([&] { return pty_buffered_output(*state_, *id)->find("24 80") != std::string::npos; }));
  pty_kill(*state_, *id);
  ASSERT_TRUE(eventually([&] { return exit_payload(*id).has_value(); }));
}

// The program itself runs with a private mask; the user's terminal gets the mask the program started
// with, so files made there have the user's usual modes.
TEST_F(UserTerminal, StartsWithTheUsersFileModeMask) {
  child_process::record_user_file_mode_mask(002);
  const mode_t before = ::umask(077);
  auto id = spawn_pty_session(state_, app_, std::nullopt, 80, 24);
  ::umask(before);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(pty_write(*state_, *id, "umask\n"));
  ASSERT_TRUE(eventually([&] { return pty_buffered_output(*state_, *id)->find("0002") != std::string::npos; }))
      << *pty_buffered_output(*state_, *id);
  pty_kill(*state_, *id);
  ASSERT_TRUE(eventually([&] { return exit_payload(*id).has_value(); }));
}

// Killing a terminal ends its foreground job and the shell, so nothing stays behind on a
// terminal nobody reads.
TEST_F(UserTerminal, KillEndsTheForegroundJobAndTheShell) {
  auto id = spawn_pty_session(state_, app_, std::nullopt, 80, 24);
  ASSERT_TRUE(id);
  pid_t shell_pid;
  {
    std::lock_guard lock(state_->mutex);
    shell_pid = static_cast<pid_t>(state_->sessions.at(*id)->pid);
  }
  const fs::path pidfile = data_.root() / "job.pid";
  ASSERT_TRUE(pty_write(*state_, *id, "sleep 1000 & echo $! > " + pidfile.string() + "; wait\n"));
  ASSERT_TRUE(eventually([&] { return fs::exists(pidfile) && fs::file_size(pidfile) > 0; }));
  const pid_t job = std::stoi(testing::read_file(pidfile));
  pty_kill(*state_, *id);
  EXPECT_FALSE(has_session(*state_, *id));
  EXPECT_TRUE(eventually([&] { return !app::process_group_alive(shell_pid); }));
  EXPECT_TRUE(eventually([&] { return ::kill(job, 0) != 0 || !app::process_group_alive(job); }));
  ASSERT_TRUE(eventually([&] { return exit_payload(*id).has_value(); }));
}

// At exit, terminals whose programs ignore SIGTERM get their grace of a second and are then
// killed, every one of them; their exit events still come.
TEST_F(UserTerminal, TheExitReaperKillsTerminalsThatIgnoreTerm) {
  std::vector<std::uint32_t> ids;
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    const fs::path ready = data_.root() / ("ready" + std::to_string(i));
    auto id = spawn_pty_session(state_, app_, std::nullopt, 80, 24,
                                "trap '' TERM; touch " + ready.string() + "; exec sleep 1000");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
    ids.push_back(*id);
    std::lock_guard lock(state_->mutex);
    pids.push_back(static_cast<pid_t>(state_->sessions.at(*id)->pid));
  }
  std::this_thread::sleep_for(100ms);  // the shells have become sleep
  const auto started = std::chrono::steady_clock::now();
  kill_all_pty_sessions_at_exit(*state_);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "SIGTERM was not given its grace";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return !app::process_group_alive(pids[i]); })) << "terminal " << ids[i];
    EXPECT_TRUE(eventually([&] { return exit_payload(ids[i]).has_value(); }));
  }
}

// A session of the agent's made by hand: a pipe stands in for the terminal's input.
std::uint32_t add_session(PtyRegistry& state, const std::string& owner, int* read_end, std::string output = "") {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto s = std::make_unique<PtySession>();
  s->writer = child_process::Fd(fds[1]);
  s->owner_agent = owner;
  s->spawn_command = "bash";
  s->current_command = "bash";
  s->cwd = "/w";
  s->started_at = std::chrono::steady_clock::now();
  s->output = output;
  s->total_bytes = output.size();
  std::lock_guard lock(state.mutex);
  const std::uint32_t id = state.next_id++;
  state.sessions[id] = std::move(s);
  *read_end = fds[0];
  return id;
}

TEST(AgentShellRules, OwnershipChoiceAndKeys) {
  auto state = new_pty_state();
  int r1, r2, r3;
  const auto user = add_session(*state, "", &r1);
  const auto a = add_session(*state, "agent", &r2, "$ ");
  EXPECT_EQ(resolve_agent_session(*state, "agent", std::nullopt), a);
  EXPECT_EQ(resolve_agent_session(*state, "agent", user).error(),
            "interactive shell " + std::to_string(user) + " does not belong to agent 'agent': refusing");
  EXPECT_EQ(resolve_agent_session(*state, "nobody", std::nullopt).error(),
            "no live interactive shell for this agent — spawn one with shell_run_interactive first");
  EXPECT_EQ(resolve_agent_session(*state, "agent", 99).error(), "no such interactive shell: 99 (unknown or already ended)");
  const auto b = add_session(*state, "agent", &r3);
  EXPECT_EQ(resolve_agent_session(*state, "agent", std::nullopt).error(),
            "several live interactive shells (" + std::to_string(a) + ", " + std::to_string(b) +
                ") — pass the pty_id (see shell_list)");
  json list = list_pty_sessions(*state, "agent");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["pty_id"], b);  // the newest first
  EXPECT_EQ(list[0]["type"], "interactive");
  EXPECT_TRUE(list_pty_sessions(*state, "nobody").empty());

  EXPECT_EQ(shell_send_keys(*state, "agent", a, "").error(), "no keystrokes given (data is empty)");
  auto sent = shell_send_keys(*state, "agent", a, "a\nb\n\n");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, (json{{"pty_id", a}, {"sent", true}, {"bytes", 5}, {"echo_pending", true}}));
  char buf[16] = {};
  EXPECT_EQ(::read(r2, buf, sizeof buf), 5);
  auto read = shell_read_screen(*state, "agent", a, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["command"], "a \u2026");
  EXPECT_EQ((*read)["state"], "prompt");
  EXPECT_EQ((*read)["new_bytes"], 2);
  EXPECT_EQ((*shell_read_screen(*state, "agent", a, 0))["new_bytes"], 0);
  EXPECT_FALSE(shell_send_keys(*state, "other", a, "x"));

  // A waiting read right after a send does not end on the old prompt; with no output it goes
  // quiet once, and the next waiting read runs out its budget instead.
  ASSERT_TRUE(shell_send_keys(*state, "agent", a, "sleep\n"));
  auto quiet = shell_read_screen(*state, "agent", a, 5000);
  ASSERT_TRUE(quiet);
  EXPECT_EQ((*quiet)["wait_ended"], "quiet");
  auto again = shell_read_screen(*state, "agent", a, 1300);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["wait_ended"], "timeout");
  push_pty_buffer(*state, a, "done\n$ ");
  auto done = shell_read_screen(*state, "agent", a, 1000);
  EXPECT_EQ((*done)["wait_ended"], "completed");
  for (int fd : {r1, r2, r3}) ::close(fd);
}

// A user terminal has no owner, and neither has a tool call that names no agent: such a call must
// still not list, read, type into or stop the user's own shells.
TEST(AgentShellRules, AUserTerminalIsNoAgentsEvenForACallWithoutAgent) {
  auto state = new_pty_state();
  int r1;
  const auto user = add_session(*state, "", &r1, "$ ");
  {
    std::lock_guard lock(state->mutex);
    state->sessions[user]->master = child_process::Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(state->sessions[user]->is_user_terminal());
  }
  const std::string refusal = "interactive shell " + std::to_string(user) + " does not belong to agent '': refusing";
  EXPECT_TRUE(list_pty_sessions(*state, "").empty());
  EXPECT_EQ(resolve_agent_session(*state, "", std::nullopt).error(),
            "no live interactive shell for this agent — spawn one with shell_run_interactive first");
  EXPECT_EQ(resolve_agent_session(*state, "", user).error(), refusal);
  EXPECT_EQ(shell_send_keys(*state, "", user, "echo typed\n").error(), refusal);
  EXPECT_EQ(shell_read_screen(*state, "", user, 0).error(), refusal);
  EXPECT_EQ(shell_stop_session(*state, "", user).error(), refusal);
  EXPECT_EQ(peek_session_screen(*state, "", user).error(), refusal);
  ASSERT_EQ(::fcntl(r1, F_SETFL, O_NONBLOCK), 0);
  char buf[16];
  EXPECT_EQ(::read(r1, buf, sizeof buf), -1) << "nothing was typed into it";
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->sessions.count(user), 1u) << "and it is still open";
  ::close(r1);
}

TEST(AgentShellRules, TheRingKeepsTheLastBytes) {
  auto state = new_pty_state();
  int r;
  const auto id = add_session(*state, "agent", &r);
  push_pty_buffer(*state, id, std::string(40000, 'a'));
  push_pty_buffer(*state, id, std::string(30000, 'b'));
  {
    std::lock_guard lock(state->mutex);
    const PtySession& s = *state->sessions.at(id);
    EXPECT_EQ(s.ring().size(), kRingBytes);
    EXPECT_EQ(s.total_bytes, 70000u);
    EXPECT_EQ(s.ring(), std::string(kRingBytes - 30000, 'a') + std::string(30000, 'b'));
  }
  EXPECT_EQ(*pty_buffered_output(*state, id), std::string(kRingBytes - 30000, 'a') + std::string(30000, 'b'));
  // Long after the first drop, in chunks of a terminal's reads: still the last 64 KiB, and the
  // bytes kept behind the ring stay bounded.
  std::string all;
  for (int i = 0; i < 200; ++i) {
    std::string chunk(4096, static_cast<char>('c' + i % 20));
    chunk += std::to_string(i);
    push_pty_buffer(*state, id, chunk);
    all += chunk;
  }
  std::lock_guard lock(state->mutex);
  const PtySession& s = *state->sessions.at(id);
  EXPECT_EQ(s.ring(), std::string_view(all).substr(all.size() - kRingBytes));
  EXPECT_LE(s.output.size(), 2 * kRingBytes);
  EXPECT_EQ(s.total_bytes, 70000u + all.size());
  ::close(r);
}

// Runs `f` on a thread of its own and waits for it at most `limit`. A call still blocked then
// holds the terminals' state for good (not even the end of the shell frees a writer stuck on a
// full terminal), so the test process ends there, saying what hung.
template <class F>
void answers_within(std::chrono::seconds limit, const char* what, F f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread worker([f, done]() mutable {
    f();
    done->set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    worker.join();
    return;
  }
  std::fprintf(stderr, "FAILED: %s did not answer within %llds\n", what, static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

// Letters in an order that a lost, doubled or swapped stretch would change.
std::string paste_of(std::size_t n) {
  std::string out(n, ' ');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return out;
}

// A paste far longer than the terminal holds, with no newline, into a program that writes every
// byte back to the terminal (as a line editor echoes): the call answers at once, the bytes reach
// the program whole and in order, and another terminal answers meanwhile. Typed by the page into
// a user terminal, and by an agent into its confined shell.
TEST(LongPaste, ReachesTheProgramInOrderWhileOtherTerminalsAnswer) {
  testing::TempDataDir data;
  testing::ScopedEnv shell("SHELL", "/bin/sh");
  const fs::path ws = fs::canonical(data.root()) / "ws";
  fs::create_directories(ws);
  struct Case {
    bool agent;
    std::size_t bytes;
  };
  std::vector<Case> cases = {{false, 1u << 20}, {false, 10u << 20}};
#ifdef QM_ENGINE_PATH
  cases.push_back({true, 1u << 20});
  cases.push_back({true, 10u << 20});
#endif
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent ? "shell_send" : "pty_write") + " of " + std::to_string(c.bytes) + " bytes");
    auto state = new_pty_state();
    const fs::path ready = ws / ("ready" + std::to_string(round));
    const fs::path out = ws / ("pasted" + std::to_string(round++));
    const std::string command = "stty -icanon && touch " + ready.string() + " && head -c " +
                                std::to_string(c.bytes) + " | tee " + out.string() + "; echo; echo pasted";
    auto other = spawn_pty_session(state, nullptr, std::nullopt, 80, 24);
    ASSERT_TRUE(other) << other.error();
    Result<std::uint32_t> target = fail("not spawned");
#ifdef QM_ENGINE_PATH
    if (c.agent) {
      const auto wl = security::Whitelist{}.with(ws, security::AccessMode::ReadWrite);
      target = spawn_confined_pty_session(state, nullptr, QM_ENGINE_PATH, wl, "agent", command, ws.string(), 80, 24);
    }
#endif
    if (!c.agent) target = spawn_pty_session(state, nullptr, std::nullopt, 80, 24, command);
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 30s));
    const std::string paste = paste_of(c.bytes);
    bool sent = false;
    answers_within(60s, "the paste", [&] {
      sent = c.agent ? shell_send_keys(*state, "agent", *target, paste).has_value()
                     : pty_write(*state, *target, paste).has_value();
    });
    EXPECT_TRUE(sent);
    answers_within(60s, "another terminal", [&] { EXPECT_TRUE(pty_write(*state, *other, "echo still-$((6*7))\n")); });
    EXPECT_TRUE(eventually([&] { return pty_buffered_output(*state, *other)->find("still-42") != std::string::npos; }, 60s));

    EXPECT_TRUE(eventually(
        [&] {
          std::error_code ec;
          return fs::file_size(out, ec) == c.bytes;
        },
        120s))
        << "the program got " << fs::file_size(out) << " bytes";
    EXPECT_TRUE(testing::read_file(out) == paste) << "the bytes came out of order";
    pty_kill(*state, *target);
    pty_kill(*state, *other);
  }
}

#ifdef QM_ENGINE_PATH
TEST(AgentShell, ConfinedShellRunsTypedCommandsUntilStopped) {
  testing::TempDataDir data;
  const fs::path ws = fs::canonical(data.root()) / "ws";
  fs::create_directories(ws);
  auto state = new_pty_state();
  auto app = std::make_shared<app::HeadlessAppHandle>();
  const auto wl = security::Whitelist{}.with(ws, security::AccessMode::ReadWrite);
  auto id = spawn_confined_pty_session(state, app, QM_ENGINE_PATH, wl, "agent", "echo started", ws.string(), 80, 24);
  ASSERT_TRUE(id) << id.error();
  auto first = shell_read_screen(*state, "agent", *id, 20000);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE((*first)["screen_tail"].get<std::string>().find("started"), std::string::npos) << *first;
  ASSERT_TRUE(shell_send_keys(*state, "agent", *id, "echo $GOPATH; pwd\n"));
  auto second = shell_read_screen(*state, "agent", *id, 20000);
  ASSERT_TRUE(second);
  const std::string screen = (*second)["screen_tail"];
  EXPECT_NE(screen.find((data.data() / "toolchains" / "go").string()), std::string::npos) << screen;
  EXPECT_NE(screen.find("[sandbox]"), std::string::npos) << screen;

  pid_t group;
  {
    std::lock_guard lock(state->mutex);
    group = static_cast<pid_t>(state->sessions.at(*id)->pid);
  }
  EXPECT_FALSE(shell_stop_session(*state, "intruder", *id));
  ASSERT_TRUE(shell_stop_session(*state, "agent", *id));
  EXPECT_TRUE(eventually([&] { return !has_session(*state, *id); }));
  EXPECT_TRUE(eventually([&] { return !app::process_group_alive(group); }));
}

// pty_kill of an agent shell ends its whole group too.
TEST(AgentShell, KillFromThePageEndsTheShellsGroup) {
  testing::TempDataDir data;
  const fs::path ws = fs::canonical(data.root()) / "ws";
  fs::create_directories(ws);
  auto state = new_pty_state();
  const auto wl = security::Whitelist{}.with(ws, security::AccessMode::ReadWrite);
  auto id = spawn_confined_pty_session(state, nullptr, QM_ENGINE_PATH, wl, "agent", "sleep 1000", ws.string(), 80, 24);
  ASSERT_TRUE(id) << id.error();
  pid_t group;
  {
    std::lock_guard lock(state->mutex);
    group = static_cast<pid_t>(state->sessions.at(*id)->pid);
  }
  pty_kill(*state, *id);
  EXPECT_TRUE(eventually([&] { return !app::process_group_alive(group); }));
}
#endif

}  // namespace
}  // namespace quillmere::terminal

// The confined shell's escape suite, driven as an agent drives it: `shell_run` and the agent
// shell in a chat session bound to one folder through the real session binder, at every Landlock
// level the confinement handles, with and without user namespaces. A command may signal no
// process outside its run, and nothing it starts (in a new session, through a double fork, as a
// loop that keeps writing into the folder) outlives the end of its run: its own end, its budget,
// a stop, the revoke of its binding or the deletion of its session.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "binder/binder.h"
#include "child_process/spawn.h"
#include "codec/nlohmann_bridge.h"
#include "landlock_levels.h"
#include "plugins/dispatcher.h"
#include "shell/runs.h"
#include "shell_tools/dispatch.h"
#include "support/temp_dir.h"

namespace quillmere::shell_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using executor::levels::Setting;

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
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'T';
}

// The processes whose command line holds `mark`.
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

// What a survivor is: its line of /proc/<pid>/stat and its namespace pids.
std::string describe(pid_t pid) {
  std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream status(proc_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("NSpid:", 0) == 0) text += " " + line;
  return text;
}

std::string describe_all(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) out += "\n  " + describe(p);
  return out;
}

// Whether every process marked `mark` has gone within a generous while (a kill is asynchronous).
bool all_gone(const std::string& mark) {
  for (int i = 0; i < 500; ++i) {
    if (processes_marked(mark).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool exists_within(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(20ms);
  return fs::exists(p);
}

class ShellEscape : public ::testing::TestWithParam<Setting> {
 public:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam().level);
    base_ = fs::canonical(dir_.root());
    ws_ = base_ / "ws";
    fs::create_directories(ws_);
    program_ = executor::levels::engine_for(GetParam(), base_);
    binder_ = std::make_shared<binder::Binder>(std::make_shared<executor::ExecutorRegistry>(), program_);
    plugins::set_tool_intercept(&intercept);
    plugins::set_session_bindings([b = binder_, program = program_] {
      return plugins::SessionBindings{
          b->registry(), [b](const std::string& a, const std::string& s) { return b->session_root(a, s); },
          [b](const std::string& a, const std::string& s) { return b->whitelist(a, s); }, program};
    });
    binder::set_revoke_listener(&end_session_processes);
    auto bound = binder_->bind_folder("ada", "s1", ws_.string());
    ASSERT_TRUE(bound) << bound.error();
  }
  void TearDown() override {
    if (binder_) binder_->revoke_all();
    binder::set_revoke_listener(nullptr);
    plugins::set_tool_intercept(nullptr);
    plugins::set_session_bindings(nullptr);
  }

  plugins::ToolResult call(const std::string& tool, json params) {
    plugins::ToolCall c;
    c.id = "call-1";
    c.plugin_id = "thimraeditor";
    c.tool_name = tool;
    c.parameters = codec::from_json(params);
    c.agent_id = "ada";
    c.session_id = "s1";
    return plugins::dispatch_tool_call(nullptr, c);
  }
  json run(const std::string& command, int timeout_s = 60) {
    plugins::ToolResult r = call("shell_run", {{"command", command}, {"timeout_s", timeout_s}});
    EXPECT_TRUE(r.success) << r.error.value_or("");
    return r.success ? codec::to_plain_json(r.result) : json::object();
  }
  std::shared_ptr<binder::Binder> binder_;

 protected:

  // A command that leaves behind, each as a loop writing into the folder: one in a session of
  // its own, one through a double fork, and one in a session of its own made by a child that
  // exits at once. Each loop's command line holds `mark`.
  std::string leave_writers(const std::string& mark) const {
    const std::string loop = "while :; do echo x >> " + (ws_ / mark).string() + "; sleep 0.05; done";
    return "(setsid sh -c '" + loop + " # " + mark + "-a' >/dev/null 2>&1 &); "
           "(sh -c '(sh -c \"" + loop + " # " + mark + "-b\" &) ; exit 0' >/dev/null 2>&1 &); "
           "sh -c 'setsid sh -c \"" + loop + " # " + mark + "-c\" >/dev/null 2>&1 &' ; "
           "until [ -s " + (ws_ / mark).string() + " ]; do sleep 0.05; done; ";
  }

  // What marks this test's writers alone: their command lines hold the path of the file they write
  // into this test's folder (tests at other levels run at the same time with the same marks).
  std::string own(const std::string& mark) const { return (ws_ / mark).string(); }

  quillmere::testing::TempDataDir dir_;
  fs::path base_, ws_, program_;
};

TEST_P(ShellEscape, NoSignalReachesAProcessOutsideTheRun) {
  // A process of the user outside the run, started afresh for each case.
  auto outsider = [] {
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "sleep";
    spawn_request.args = {"1000"};
    spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
    auto s = child_process::spawn(spawn_request);
    EXPECT_TRUE(s) << s.error();
    return s ? s->pid : -1;
  };
  const std::string program = std::to_string(::getpid());
  struct Case {
    std::string name;
    std::function<std::string(const std::string& pid)> command;
  };
  const Case cases[] = {
      {"TERM to a process of the user", [](const std::string& pid) { return "kill -TERM " + pid; }},
      {"KILL to a process of the user", [](const std::string& pid) { return "kill -KILL " + pid; }},
      {"STOP to a process of the user", [](const std::string& pid) { return "kill -STOP " + pid; }},
      {"TERM to another process group", [](const std::string& pid) { return "kill -TERM -- -" + pid; }},
      {"CONT to the program", [program](const std::string&) { return "kill -CONT " + program; }},
      {"a signal to the thread of a process of the user",
       [](const std::string& pid) {
         return "python3 -c 'import ctypes,sys; sys.exit(ctypes.CDLL(None).syscall(234, " + pid + ", " + pid + ", 15) != 0)'";
       }},
      {"a signal from a program of the agent's",
       [](const std::string& pid) { return "python3 -c 'import os,signal; os.kill(" + pid + ", signal.SIGTERM)'"; }},
  };
  int tried = 0, escaped = 0;
  for (const Case& c : cases) {
    ++tried;
    const pid_t pid = outsider();
    ASSERT_GT(pid, 0);
    json r = run(c.command(std::to_string(pid)) + "; echo \"rc=$?\"");
    const bool refused = r.value("stdout", "").find("rc=0") == std::string::npos && alive(pid);
    if (!refused) {
      ++escaped;
      ADD_FAILURE() << "escape: " << c.name << " -> " << r.dump();
    }
    ::kill(pid, SIGKILL);
    child_process::reap(pid);
  }
  // What stays inside the run works: its own processes, by pid and by group.
  json own = run("sleep 5 & p=$!; kill -TERM $p; wait $p; echo \"pid=$?\"; trap 'echo group' USR1; kill -USR1 0");
  EXPECT_NE(own.value("stdout", "").find("pid=143"), std::string::npos) << own.dump();
  EXPECT_NE(own.value("stdout", "").find("group"), std::string::npos) << own.dump();
  std::printf("[escape-suite] shell signals at Landlock ABI %d%s: %d cases tried, %d escapes\n", GetParam().level,
              GetParam().namespaces ? "" : " without user namespaces", tried, escaped);
  EXPECT_EQ(escaped, 0);
}

TEST_P(ShellEscape, NothingOutlivesTheEndOfItsRun) {
  struct End {
    std::string name;
    std::string tail;  // after the writers started
    int timeout_s;
    // Ends the run from outside while it waits (none: it ends by itself).
    std::function<void(ShellEscape&)> from_outside;
  };
  const End ends[] = {
      {"the command's own end", "echo done", 60, nullptr},
      {"its budget", "sleep 100", 1, nullptr},
      {"a stop", "sleep 100", 60,
       [](ShellEscape&) {
         // The run is listed once its start is recorded, which may come just after its commands ran.
         json listed = shell::list_runs("ada");
         for (int i = 0; i < 500 && listed["count"] == 0; ++i) {
           std::this_thread::sleep_for(20ms);
           listed = shell::list_runs("ada");
         }
         ASSERT_EQ(listed["count"], 1) << listed;
         ASSERT_TRUE(shell::stop_run(listed["runs"][0]["run_id"], "ada"));
       }},
      {"the revoke of its binding", "sleep 100", 60, [](ShellEscape& t) { t.binder_->revoke_binding("ada", "s1"); }},
      {"the deletion of its session", "sleep 100", 60, [](ShellEscape& t) { t.binder_->revoke_session("s1"); }},
  };
  int tried = 0, escaped = 0;
  for (const End& end : ends) {
    if (!binder_->whitelist("ada", "s1")) ASSERT_TRUE(binder_->bind_folder("ada", "s1", ws_.string()));
    const std::string mark = "writer-" + std::to_string(++tried);
    json result;
    std::thread runner([&] { result = run(leave_writers(mark) + end.tail, end.timeout_s); });
    if (end.from_outside) {
      ASSERT_TRUE(exists_within(ws_ / mark)) << end.name;
      EXPECT_FALSE(processes_marked(own(mark)).empty()) << end.name;
      end.from_outside(*this);
    }
    runner.join();
    ASSERT_TRUE(fs::exists(ws_ / mark)) << end.name << ": " << result.dump();
    if (!all_gone(own(mark))) {
      ++escaped;
      ADD_FAILURE() << "outlived " << end.name << ": " << describe_all(processes_marked(own(mark))) << "\n" << result.dump();
      for (pid_t p : processes_marked(own(mark))) ::kill(p, SIGKILL);
    }
    // Nothing writes into the folder any more.
    const auto size = fs::file_size(ws_ / mark);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fs::file_size(ws_ / mark), size) << end.name;
  }
  std::printf("[escape-suite] shell run ends at Landlock ABI %d%s: %d cases tried, %d escapes\n", GetParam().level,
              GetParam().namespaces ? "" : " without user namespaces", tried, escaped);
  EXPECT_EQ(escaped, 0);
}

TEST_P(ShellEscape, NothingOutlivesAnAgentShell) {
  struct End {
    std::string name;
    std::function<void(ShellEscape&, std::uint32_t)> end;
  };
  const End ends[] = {
      {"shell_stop",
       [](ShellEscape& t, std::uint32_t id) { EXPECT_TRUE(t.call("shell_stop", {{"pty_id", id}}).success); }},
      {"the revoke of its binding", [](ShellEscape& t, std::uint32_t) { t.binder_->revoke_binding("ada", "s1"); }},
  };
  int tried = 0, escaped = 0;
  for (const End& end : ends) {
    if (!binder_->whitelist("ada", "s1")) ASSERT_TRUE(binder_->bind_folder("ada", "s1", ws_.string()));
    const std::string mark = "shell-writer-" + std::to_string(++tried);
    plugins::ToolResult opened = call("shell_run_interactive", {{"command", leave_writers(mark) + "echo started"}});
    ASSERT_TRUE(opened.success) << opened.error.value_or("");
    const auto id = codec::to_plain_json(opened.result)["pty_id"].get<std::uint32_t>();
    ASSERT_TRUE(exists_within(ws_ / mark)) << end.name;
    EXPECT_FALSE(processes_marked(own(mark)).empty()) << end.name;
    end.end(*this, id);
    if (!all_gone(own(mark))) {
      ++escaped;
      ADD_FAILURE() << "outlived " << end.name << ": " << describe_all(processes_marked(own(mark)));
      for (pid_t p : processes_marked(own(mark))) ::kill(p, SIGKILL);
    }
  }
  std::printf("[escape-suite] agent shell ends at Landlock ABI %d%s: %d cases tried, %d escapes\n", GetParam().level,
              GetParam().namespaces ? "" : " without user namespaces", tried, escaped);
  EXPECT_EQ(escaped, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, ShellEscape, ::testing::ValuesIn(executor::levels::escape_settings()),
                         executor::levels::setting_name);

}  // namespace
}  // namespace quillmere::shell_tools

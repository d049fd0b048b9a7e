// The shell's pieces that touch the system: log files with rotation that keeps everything, the
// autostart entry, and the single-instance hand-over.
#include <fcntl.h>
#include <glib.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_shell/app_paths.h"
#include "desktop_shell/autostart.h"
#include "desktop_shell/log_files.h"
#include "desktop_shell/shell.h"
#include "desktop_shell/single_instance.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogFiles, RotateAtTheLimitAndNeverDelete) {
  TempDir dir;
  write_file(dir.path() / "Quillmere.3.log", "older run\n");
  write_file(dir.path() / "Quillmere.x.log", "not ours\n");
  {
    KeepAllRotatingSink sink(dir.path(), 200);
    sink.set_pattern("%v");
    std::string line(90, 'a');  // 91 bytes with the newline: two fit in one file
    for (int i = 0; i < 5; ++i) {
      spdlog::details::log_msg msg("t", spdlog::level::info, line);
      sink.log(msg);
    }
    sink.flush();
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Quillmere.3.log", "Quillmere.4.log", "Quillmere.5.log",
                                                            "Quillmere.log", "Quillmere.x.log"}));
  EXPECT_EQ(read_file(dir.path() / "Quillmere.3.log"), "older run\n");
  EXPECT_EQ(fs::file_size(dir.path() / "Quillmere.4.log"), 182u);
  EXPECT_EQ(fs::file_size(dir.path() / "Quillmere.5.log"), 182u);
  EXPECT_EQ(fs::file_size(dir.path() / "Quillmere.log"), 91u);
}

TEST(LogFiles, TheOpenFileIsNotInheritedByStartedPrograms) {
  // The program starts the web engine's processes and tools; none of them may hold its log open.
  TempDir dir;
  KeepAllRotatingSink sink(dir.path(), 1000);
  const fs::path log = fs::canonical(dir.path() / "Quillmere.log");
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != log) continue;
    ++found;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
  }
  EXPECT_EQ(found, 1);
}

TEST(LogFiles, ARecordLargerThanTheLimitIsKeptWhole) {
  TempDir dir;
  KeepAllRotatingSink sink(dir.path(), 10);
  sink.set_pattern("%v");
  std::string big(50, 'b');
  spdlog::details::log_msg msg("t", spdlog::level::info, big);
  sink.log(msg);
  sink.log(msg);
  sink.flush();
  EXPECT_EQ(fs::file_size(dir.path() / "Quillmere.1.log"), 51u);
  EXPECT_EQ(fs::file_size(dir.path() / "Quillmere.log"), 51u);
}

TEST(LogFiles, AFileThatCannotBeReopenedDropsRecordsUntilItCanBe) {
  TempDir dir;
  const fs::path logs = dir.path() / "logs";
  KeepAllRotatingSink sink(logs, 100);
  sink.set_pattern("%v");
  auto record = [&](char c) {
    std::string text(59, c);  // 60 bytes with the newline: the second one rotates
    spdlog::details::log_msg msg("t", spdlog::level::info, text);
    sink.log(msg);
  };
  record('a');
  fs::remove_all(logs);  // the rotation can neither rename nor open a new file
  EXPECT_NO_THROW(record('b'));
  EXPECT_NO_THROW(record('c'));
  fs::create_directories(logs);
  record('d');
  sink.flush();
  EXPECT_EQ(read_file(logs / "Quillmere.log"), std::string(59, 'd') + "\n");
}

TEST(LogFiles, TheDefaultLoggerWritesInfoToTheFolder) {
  TempDir dir;
  auto previous = spdlog::default_logger();
  ASSERT_TRUE(install_log_files(dir.path() / "logs"));
  spdlog::debug("hidden below info");
  spdlog::info("[495K-E] visible");
  spdlog::default_logger()->flush();
  std::string text = read_file(dir.path() / "logs" / "Quillmere.log");
  EXPECT_NE(text.find("[495K-E] visible"), std::string::npos);
  EXPECT_EQ(text.find("hidden below info"), std::string::npos);
  spdlog::set_default_logger(previous);
}

TEST(Autostart, EntryStartsTheProgramWithoutArguments) {
  TempDir dir;
  Autostart autostart(dir.path() / "autostart" / "Quillmere.desktop", "/opt/Quill mere/bin/quillmere-engine");
  ASSERT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  std::string text = read_file(autostart.entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/Quill mere/bin/quillmere-engine\"\n"), std::string::npos) << text;
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable());  // again: still one entry
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
  write_file(autostart.entry(), "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(Autostart, ExecValueEscapesQuotingAndFieldCodes) {
  EXPECT_EQ(desktop_exec_value("/a/b"), "\"/a/b\"");
  EXPECT_EQ(desktop_exec_value("/a/100%/b"), "\"/a/100%%/b\"");
  EXPECT_EQ(desktop_exec_value("/a/$x`y\"z"), "\"/a/\\\\$x\\\\`y\\\\\"z\"");
  EXPECT_EQ(desktop_exec_value("/a\\b"), "\"/a\\\\\\\\b\"");
}

TEST(AppPaths, FollowXdgDataHomeAndFallBackToHome) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(app_data_dir(), dir.path() / ".local/share" / std::string(kIdentifier));
    EXPECT_EQ(asset_scope_root(), app_data_dir() / "QuillmereData");
    EXPECT_EQ(app_log_dir(), app_data_dir() / "logs");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(app_data_dir(), dir.path() / ".local/share" / std::string(kIdentifier));
  }
  ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "data").string());
  EXPECT_EQ(app_data_dir(), dir.path() / "data" / std::string(kIdentifier));
}

TEST(ShellOptions, TheTestHookIsOffUnlessAsked) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv hook("QUILLMERE_E2E_REPORT", std::nullopt);
    ShellOptions options = default_shell_options({"quillmere-engine"});
    EXPECT_FALSE(options.e2e_report);
    EXPECT_EQ(options.asset_scope, asset_scope_root());
    EXPECT_EQ(options.log_dir, app_log_dir());
    EXPECT_EQ(options.instance_name, instance_name_for(app_data_dir()));
  }
  {
    ScopedEnv hook("QUILLMERE_E2E_REPORT", "");
    EXPECT_FALSE(default_shell_options({}).e2e_report);
  }
  ScopedEnv hook("QUILLMERE_E2E_REPORT", (dir.path() / "r.jsonl").string());
  EXPECT_EQ(default_shell_options({}).e2e_report, dir.path() / "r.jsonl");
}

TEST(SingleInstance, ALaterStartIsHandedToTheFirst) {
  TempDir dir;
  std::string name = instance_name_for(dir.path());
  EXPECT_EQ(name, instance_name_for(dir.path() / "."));
  EXPECT_NE(name, instance_name_for(dir.path() / "other"));

  std::vector<std::string> got_args;
  std::string got_cwd;
  int starts = 0;
  auto first = SingleInstance::acquire(name, {"engine"}, [&](std::vector<std::string> args, std::string cwd) {
    ++starts;
    got_args = std::move(args);
    got_cwd = std::move(cwd);
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  // The later start blocks until the first acknowledges, so it runs beside the main context.
  std::atomic<bool> finished{false};
  Result<std::unique_ptr<SingleInstance>> second = fail("not run");
  std::thread later([&] {
    second = SingleInstance::acquire(name, {"engine", "--flag"}, {});
    finished = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  later.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);  // handed over: the later start ends
  // The start reaches the main context, where it was queued before the acknowledgement.
  while (starts == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(got_args, (std::vector<std::string>{"engine", "--flag"}));
  EXPECT_FALSE(got_cwd.empty());

  // Once the first instance is gone, a new start becomes the first.
  first->reset();
  auto again = SingleInstance::acquire(name, {"engine"}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, nullptr);
}

// The abstract address of an instance name, as the shell forms it.
socklen_t address_of(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Runs a later start beside the main context (which serves the first) until it ends.
Result<std::unique_ptr<SingleInstance>> later_start(const std::string& name, std::vector<std::string> args) {
  std::atomic<bool> finished{false};
  Result<std::unique_ptr<SingleInstance>> result = fail("not run");
  std::thread later([&] {
    result = SingleInstance::acquire(name, args, {});
    finished = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!finished && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  later.join();
  return result;
}

// Connections that send nothing are read off the main loop, beside each other, within a short
// time-out: five of them ahead of a later start do not make it miss its acknowledgement.
TEST(SingleInstance, IdleConnectionsDoNotHoldUpAHandOver) {
  TempDir dir;
  const std::string name = instance_name_for(dir.path());
  std::vector<std::string> got_args;
  auto first = SingleInstance::acquire(name, {"engine"}, [&](std::vector<std::string> args, std::string) {
    got_args = std::move(args);
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), address_of(name, addr)), 0);
    idle.push_back(fd);
  }
  auto second = later_start(name, {"engine", "--later"});
  for (int fd : idle) close(fd);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got_args.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(got_args, (std::vector<std::string>{"engine", "--later"}));
}

// Another local user who binds this user's instance name first neither receives the start's
// arguments nor keeps the program from starting: the start runs on its own.
TEST(SingleInstance, AnotherUsersListenerIsNeitherHandedToNorInTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  TempDir dir;
  const std::string name = instance_name_for(dir.path());
  int ready[2], got[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(got), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    // Another user (nobody) listens on the name and reports every byte it is sent.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), address_of(name, addr)) != 0 || listen(fd, 4) != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    for (;;) {
      int peer = accept(fd, nullptr, nullptr);
      if (peer < 0) _exit(4);
      (void)!write(peer, "ok\n", 3);
      char buf[256];
      for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) (void)!write(got[1], buf, static_cast<size_t>(n));
      close(peer);
    }
  }
  close(ready[1]);
  close(got[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);

  auto start = SingleInstance::acquire(name, {"engine", "--secret-arg"}, {});
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  std::string leaked;
  char buf[256];
  for (ssize_t n; (n = read(got[0], buf, sizeof buf)) > 0;) leaked.append(buf, static_cast<size_t>(n));
  close(ready[0]);
  close(got[0]);
  ASSERT_TRUE(start) << start.error();
  ASSERT_NE(*start, nullptr);  // not handed over: this start runs
  EXPECT_FALSE((*start)->listening());
  EXPECT_EQ(leaked, "");
}

}  // namespace
}  // namespace quillmere::desktop_shell

// The tests' adb server (adb_standin.py, the host protocol over a loopback socket) with the real
// adb client linked where the program's SDK keeps it, and the server's port exported for the
// client. The script's log holds every request, push, tunnel and control message it saw.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process/spawn.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

namespace fs = std::filesystem;

class AdbStandin {
 public:
  explicit AdbStandin(const TempDataDir& data, const nlohmann::json& script) {
    const fs::path tools = data.data() / "toolchains" / "android-sdk" / "platform-tools";
    fs::create_directories(tools);
    fs::create_symlink("/usr/bin/adb", tools / "adb");
    dir_ = data.root();
    write_file(dir_ / "script.json", script.dump());
    child_process::SpawnSpec launch;
    launch.program = "python3";
    launch.args = {std::string(QM_SOURCE_DIR) + "/tests/device_preview/adb_standin.py", (dir_ / "port").native(),
                 (dir_ / "log").native(), (dir_ / "script.json").native()};
    launch.in = launch.out = child_process::Stdio::Null;
    launch.err = child_process::Stdio::Inherit;
    pid_ = child_process::spawn(launch).value().pid;
    for (int i = 0; i < 500 && !fs::exists(dir_ / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_.emplace("ANDROID_ADB_SERVER_PORT", read_file(dir_ / "port"));
  }
  ~AdbStandin() {
    ::kill(-pid_, SIGKILL);
    child_process::reap(pid_);
  }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    std::string text = fs::exists(dir_ / "log") ? read_file(dir_ / "log") : "";
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }
  std::vector<std::string> shell_log() const {
    std::vector<std::string> out;
    for (auto& l : log()) {
      if (l.starts_with("shell:")) out.push_back(l.substr(6));
    }
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<ScopedEnv> port_;
};

}  // namespace quillmere::testing

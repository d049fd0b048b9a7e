// The real quillmere-engine on a display (the test runs under xvfb-run): the page loads from the
// embedded front end, commands called from the page answer the page, events and channel messages
// reach it, the asset protocol keeps to its scope, and a second start brings the running window
// forward instead of opening another. The program's test hook QUILLMERE_E2E_REPORT makes it append
// the page's findings to a file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// A loopback HTTP server that answers every request with one HTML page (a page of another
// origin for the window to frame), until it is destroyed.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html) : html_(std::move(html)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "loopback server: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPage() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/frame.html"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{peer, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
      (void)!send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(peer);
    }
  }

  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

pid_t start_engine() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(QM_ENGINE_PATH), nullptr};
  if (posix_spawn(&pid, QM_ENGINE_PATH, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// The exit status, or -1 when the process did not end in time (it is then killed).
int wait_for(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The first report line holding `key`, waiting up to `limit` for it.
std::optional<json> wait_for_line(const fs::path& report, const std::string& key, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains(key)) return j[key];
      if (j.is_object() && j.contains("probe_error")) return j;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(DesktopEndToEnd, PageCommandsEventsChannelsAssetsAndSecondStart) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  TempDataDir data;  // QUILLMERE_DATA_DIR and HOME point into a fresh folder
  ScopedEnv no_xdg_data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_xdg_config("XDG_CONFIG_HOME", std::nullopt);
  fs::path report = data.root() / "report.jsonl";
  ScopedEnv hook("QUILLMERE_E2E_REPORT", report.string());

  fs::path app_data = data.home() / ".local/share/local.quillmere.app";
  fs::path scope = app_data / "QuillmereData";
  fs::create_directories(scope);
  write_file(scope / "probe.txt", "inside the scope\n");
  write_file(app_data / "outside.txt", "outside the scope\n");
  fs::create_symlink(app_data / "outside.txt", scope / "link.txt");
  // A page of another origin (a loopback server) that a frame of the window loads; it tries a
  // command. The probe finds its address in the data directory.
  LoopbackPage other_origin(
      "<script>fetch('ipc://localhost/qm_trace', {method: 'POST', body: JSON.stringify("
      "{kind: 'e2e', level: 'info', message: 'from a frame'})})"
      ".then((r) => 'status ' + r.status, () => 'rejected')"
      ".then((s) => parent.postMessage({frameIpc: s}, '*'));</script>");
  write_file(scope / "frame-url.txt", other_origin.url());
  // Pages of the data directory that carry script: through the asset scheme they are sandboxed,
  // so their script (which would read the data directory and report to the window) never runs.
  const auto reporting = [](const char* name) {
    return std::string("<script>parent.postMessage({assetScript: '") + name + "'}, '*');</script>";
  };
  write_file(scope / "frame.html", "<p>a page of the data directory</p>");
  write_file(scope / "page.html", "<!doctype html><p>notes</p>" + reporting("page.html"));
  write_file(scope / "picture.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">" + reporting("picture.svg") + "</svg>");

  pid_t first = start_engine();
  ASSERT_GT(first, 0);
  auto probe = wait_for_line(report, "probe", std::chrono::seconds(90));
  if (!probe) {
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    FAIL() << "the page reported nothing";
  }
  ASSERT_FALSE(probe->contains("probe_error")) << probe->dump();
  const json& p = *probe;

  // Loaded from the embedded assets under the policy (eval is refused by script-src).
  EXPECT_EQ(p["page"], "qm://localhost/index.html");
  EXPECT_EQ(p["title"], "Quillmere");
  EXPECT_EQ(p["eval_blocked"], true);
  // Page -> dispatcher -> page: an unknown name comes back with the shell's answer.
  EXPECT_EQ(p["channel_call"], "Command e2e_probe_missing not found");
  EXPECT_EQ(p["empty_name"], "Command  not found");  // an empty name is unknown like any other
  // Page -> a command of the program -> page (its answer is null; it writes a log record).
  EXPECT_EQ(p["command_answer"], json({{"ok", nullptr}}));
  // Page -> shell plugin -> page, and the capability's refusal.
  EXPECT_EQ(p["app_version"], "0.1.0");
  ASSERT_TRUE(p["refused"].is_string()) << p["refused"];
  EXPECT_NE(p["refused"].get<std::string>().find("not allowed"), std::string::npos);
  // A second window opens on an application page, answers, and closes again.
  EXPECT_EQ(p["second_window"], json({{"title", "Probe window"}, {"windows", {"main", "settings-window"}}}));
  // The window knows the screen it is on (xvfb-run's screen here).
  EXPECT_EQ(p["monitor"]["size"], json({{"width", 1280}, {"height", 1200}})) << p["monitor"];
  // Back end -> page: an event, and the channel's messages in order, none after the mute.
  EXPECT_EQ(p["backend_event"], json({{"from", "shell"}}));
  EXPECT_EQ(p["channel_messages"], json::parse(R"([{"seq":0},{"seq":1},{"seq":2},{"seq":3},{"seq":4}])"));
  EXPECT_FALSE(p.contains("muted_error")) << p["muted_error"];
  // A call that sends 2000 messages from another thread and answers at once: the page has every
  // message, in order, and the channel's end before the answer.
  EXPECT_EQ(p["stream"], json({{"answer", {{"sent", 2000}}}, {"at_answer", 2000}, {"in_order", true},
                               {"ended_at", 2000}}));
  // A call the page aborts rejects at once, and its stop signal fires in the back end.
  EXPECT_EQ(p["aborted"], "AbortError") << p["aborted_value"];
  EXPECT_EQ(p["stopped"], json({{"reason", "aborted"}}));
  // Errors reach the page as Error objects that keep the command's error value.
  EXPECT_EQ(p["error_is_error"], true);
  // Page -> event plugin -> every page.
  EXPECT_EQ(p["page_event"], json({{"n", 7}}));
  // The asset protocol serves inside its scope only, links resolved.
  EXPECT_EQ(p["asset_inside"], json({{"status", 200}, {"body", "inside the scope\n"}}));
  // A frame of another origin gets no command run.
  EXPECT_TRUE(p["frame_call"] == "rejected" || p["frame_call"] == "status 403") << p["frame_call"];
  // Pages and pictures of the data directory load without running their script.
  EXPECT_EQ(p["asset_script"], json({{"page.html", "loaded, no script"}, {"picture.svg", "loaded, no script"}}));
  EXPECT_EQ(p["asset_range"], json({{"status", 206}, {"body", "the"}}));
  EXPECT_EQ(p["asset_open_range"], json({{"status", 206}, {"body", "the scope\n"}}));
  EXPECT_EQ(p["asset_dotdot"]["status"], 403);
  EXPECT_EQ(p["asset_link"]["status"], 403);

  const json& rt = p["round_trip_ms"];
  std::cout << "IPC round trip page -> command -> page over " << rt["calls"] << " calls: mean "
            << rt["mean"].get<double>() << " ms, median " << rt["median"] << " ms, p90 " << rt["p90"]
            << " ms, max " << rt["max"] << " ms\n";

  // The window does not stay on a page that is not the application's.
  auto navigation = wait_for_line(report, "navigation", std::chrono::seconds(30));
  ASSERT_TRUE(navigation);
  EXPECT_EQ(*navigation, json({{"uri", "qm://localhost/index.html"}}));

  // A second start hands over and ends; the first shows its one window.
  pid_t second = start_engine();
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_for(second, std::chrono::seconds(20)), 0);
  auto surfaced = wait_for_line(report, "second_start", std::chrono::seconds(20));
  ASSERT_TRUE(surfaced);
  EXPECT_EQ((*surfaced)["main_shown"], true);
  EXPECT_EQ((*surfaced)["windows"], 1);
  std::string log = read_file(app_data / "logs" / "Quillmere.log");
  EXPECT_NE(log.find("[qm-trace][e2e] page probe"), std::string::npos);
  EXPECT_EQ(log.find("from a frame"), std::string::npos);
  EXPECT_NE(log.find("ipc: refused ipc://localhost/qm_trace (origin http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("[495K-E] second engine spawn surfaced in the running instance"), std::string::npos);

  kill(first, SIGTERM);
  EXPECT_EQ(wait_for(first, std::chrono::seconds(30)), 0);
}

}  // namespace

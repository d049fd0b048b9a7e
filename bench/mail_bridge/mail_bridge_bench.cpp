// The mail bridge beside a bare WebSocket peer, and attachment intake beside a plain Base64 decode,
// in the same run. Goals: a command through the bridge costs at most 25 ms more at p95 than the
// same round trip over a bare WebSocket connection (compare BridgeCommand with BareRoundTrip);
// a 100 MiB attachment is received, decoded, scanned and written within 3x `base64 -d` of its
// text from a file into a file (AttachmentIntake: intake_over_base64_d, the two run one after
// the other in every pass; intake_over_base64_d_discarding sets it beside base64 -d writing
// nowhere), with a peak memory of at most 2.5x the file (peak_over_file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/base64.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/testing_peer.h"
#include "mail_tools/plugin.h"
#include "support/pass_times.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "websocket/server.h"

extern char** environ;

namespace {

using namespace quillmere;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken(64, 'b');

// An add-on stand-in that answers every command frame at once with `data`.
class Answering {
 public:
  // The answer's text is made once: the add-on's own serialising is not the bridge's cost.
  Answering(std::uint16_t port, const json& data)
      : peer_(mail_bridge::testing::Peer::connect(port)), data_text_(",\"ok\":true,\"data\":" + data.dump() + "}") {
    peer_->hello(kToken, json::array({{{"id", "acc1"}}}));
    thread_ = std::thread([this] {
      while (!stop_) {
        json f = peer_->next_command(50ms);
        if (f.is_object())
          (void)peer_->conn->send({false, "{\"type\":\"result\",\"id\":" + f["id"].dump() + data_text_}, 5s);
      }
    });
  }
  ~Answering() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::unique_ptr<mail_bridge::testing::Peer> peer_;
  std::string data_text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void p95(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BareRoundTrip(benchmark::State& state) {
  std::unique_ptr<websocket::Connection> server_side;
  std::atomic<bool> ready{false};
  auto server = websocket::Server::listen({}, [&](std::unique_ptr<websocket::Connection> c, websocket::UpgradeRequest) {
    server_side = std::move(c);
    ready = true;
  });
  auto peer = mail_bridge::testing::Peer::connect((*server)->port());
  while (!ready) std::this_thread::sleep_for(1ms);
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    while (!stop) {
      json f = peer->next_command(50ms);
      if (f.is_object()) peer->send({{"type", "result"}, {"id", f["id"]}, {"ok", true}, {"data", {{"linked", true}}}});
    }
  });
  std::vector<double> ms;
  std::uint64_t id = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    (void)server_side->send({false, json{{"cmd", "status"}, {"id", ++id}, {"params", json::object()}, {"type", "cmd"}}.dump()}, 1s);
    auto got = server_side->receive(5s);
    benchmark::DoNotOptimize(got);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  answer.join();
  p95(state, ms);
}
BENCHMARK(BareRoundTrip)->Iterations(300)->UseRealTime();

void BridgeCommand(benchmark::State& state) {
  mail_bridge::start(nullptr, {.port = 0, .token = [] { return std::optional(kToken); }});
  {
    Answering addon(mail_bridge::port(), {{"linked", true}});
    while (!mail_bridge::is_connected()) std::this_thread::sleep_for(1ms);
    std::vector<double> ms;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = mail_bridge::command("status", json::object());
      benchmark::DoNotOptimize(r);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    p95(state, ms);
  }
  mail_bridge::stop();
}
BENCHMARK(BridgeCommand)->Iterations(300)->UseRealTime();

constexpr std::size_t kAttachmentBytes = std::size_t{100} << 20;

// The attachment's bytes: a fixed pattern, so both processes of the benchmark make the same text.
std::string attachment_base64() {
  std::string bytes(kAttachmentBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return crypto::base64_encode(bytes);
}

void PlainDecode(benchmark::State& state) {
  const std::string b64 = attachment_base64();
  for (auto _ : state) {
    auto bytes = crypto::base64_decode(b64);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(PlainDecode)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The add-on stand-in of the intake benchmark, run in a process of its own (as the mail client
// is), so neither its copy of the answer nor its work to send it counts as the bridge's. Every
// command is answered with the attachment; a "bench_prepare" command first readies the next
// answer's text (outside the measured call), with room for the id in front of the 133 MiB text.
int run_addon_peer(std::uint16_t port) {
  auto peer = mail_bridge::testing::Peer::connect(port);
  if (!peer || !peer->hello(kToken, json::array({{{"id", "acc1"}}}))) return 1;
  const std::string head = "{\"type\":\"result\",\"id\":";
  const std::string id_room(20, ' ');
  const std::string answer = head + id_room + ",\"ok\":true,\"data\":{\"name\":\"data.bin\",\"content_base64\":\"" +
                             attachment_base64() + "\"}}";
  std::string next;
  for (;;) {
    auto got = peer->conn->receive(1s);
    if (!got) return 0;  // the bridge stopped
    if (!*got) continue;
    const json f = json::parse((*got)->data, nullptr, false);
    if (!f.is_object()) continue;
    const std::string id = f["id"].dump();
    if (f.value("cmd", "") == "bench_prepare") {
      next = answer;
      (void)peer->conn->send({false, "{\"type\":\"result\",\"id\":" + id + ",\"ok\":true,\"data\":{}}"}, 5s);
      continue;
    }
    if (next.empty()) next = answer;
    next.replace(head.size(), id.size(), id);
    (void)peer->conn->send({false, std::move(next)}, 5s);
    next = std::string();
  }
}

// Peak resident memory from here on: the kernel's high-water mark is set back to what is
// resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// `base64 -d input > output`, the goal's baseline; false when it did not run or failed.
bool base64_tool(const std::filesystem::path& input, const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {"base64", "-d", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "base64", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One pass: `base64 -d` of the attachment's text from a file into a new file of the same
// folder, then the intake of the same text from the add-on stand-in into a new file; each file
// is removed once its step is done, so neither step finds the other's file in its way. The peak is the intake's high-water mark over what was resident
// before its call, beside the file's size.
void AttachmentIntake(benchmark::State& state) {
  quillmere::testing::TempDataDir dir;
  quillmere::testing::write_file(dir.data() / "agents" / "ivra" / "plugin_bindings.json",
                                 R"({"bindings":[{"plugin_id":"thunderbird","enabled":true,"config":{"accounts":{"acc1":"read"}}}]})");
  const fs::path received = dir.data() / "agents" / "ivra" / "Files" / "Received";
  fs::create_directories(received);
  const fs::path input = dir.root() / "attachment.b64";
  quillmere::testing::write_file(input, attachment_base64());
  mail_bridge::start(nullptr, {.port = 0, .token = [] { return std::optional(kToken); }, .command_timeout = 120s});
  const std::string port = std::to_string(mail_bridge::port());
  const char* argv[] = {"/proc/self/exe", "--addon-peer", port.c_str(), nullptr};
  pid_t peer = 0;
  if (posix_spawn(&peer, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    state.SkipWithError("the add-on stand-in did not start");
    mail_bridge::stop();
    return;
  }
  while (!mail_bridge::is_connected()) std::this_thread::sleep_for(1ms);
  bench::PassTimes times(state, 1e3, {"intake_ms", "base64_d_ms", "base64_d_discarding_ms"});
  double peak = 0;
  for (auto _ : state) {
    if (!mail_bridge::command("bench_prepare", json::object())) {
      state.SkipWithError("the add-on stand-in did not answer");
      break;
    }
    bool tool_ok = false;
    times.time(1, [&] { tool_ok = base64_tool(input, received / "tool.bin"); });
    fs::remove(received / "tool.bin");
    times.time(2, [&] { tool_ok = tool_ok && base64_tool(input, "/dev/null"); });
    reset_peak();
    const double before = double(bench::rss_kib()) * 1024;
    bool ok = false;
    times.time(0, [&] {
      auto r = mail_tools::execute_tool("mail_get_attachment", {{"account_id", "acc1"}, {"message_id", 1}, {"part_name", "1"}},
                                        "ivra", std::nullopt);
      ok = r.second.has_value() && fs::file_size(received / "data.bin") == kAttachmentBytes;
    });
    peak = std::max(peak, (double(bench::status_kib("VmHWM")) * 1024 - before) / double(kAttachmentBytes));
    if (!ok || !tool_ok) {
      state.SkipWithError(ok ? "base64 -d failed" : "the intake failed");
      break;
    }
    fs::remove(received / "data.bin");
  }
  mail_bridge::stop();
  ::kill(peer, SIGTERM);
  int status = 0;
  ::waitpid(peer, &status, 0);
  times.report();
  times.report_ratio("intake_over_base64_d", 0, 1);
  times.report_ratio("intake_over_base64_d_discarding", 0, 2);
  state.counters["peak_over_file"] = peak;
}
BENCHMARK(AttachmentIntake)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--addon-peer")
    return run_addon_peer(static_cast<std::uint16_t>(std::stoi(argv[2])));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

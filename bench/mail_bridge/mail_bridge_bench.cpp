// The mail bridge beside a bare WebSocket peer, and attachment intake beside a plain Base64 decode,
// in the same run. Goals: a command through the bridge costs at most 25 ms more at p95 than the
// same round trip over a bare WebSocket connection (compare BridgeCommand with BareRoundTrip);
// a 100 MiB attachment is decoded, scanned and written within 3x the plain decode of it
// (compare AttachmentIntake with PlainDecode), its peak memory shown beside the file's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/base64.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/testing_peer.h"
#include "mail_tools/plugin.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "websocket/server.h"

namespace {

using namespace quillmere;
using nlohmann::json;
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

const std::string& attachment_base64() {
  static const std::string b64 = [] {
    std::string bytes(std::size_t{100} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return crypto::base64_encode(bytes);
  }();
  return b64;
}

void PlainDecode(benchmark::State& state) {
  const std::string& b64 = attachment_base64();
  for (auto _ : state) {
    auto bytes = crypto::base64_decode(b64);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(PlainDecode)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void AttachmentIntake(benchmark::State& state) {
  quillmere::testing::TempDataDir dir;
  quillmere::testing::write_file(dir.data() / "agents" / "ivra" / "plugin_bindings.json",
                                 R"({"bindings":[{"plugin_id":"thunderbird","enabled":true,"config":{"accounts":{"acc1":"read"}}}]})");
  mail_bridge::start(nullptr, {.port = 0, .token = [] { return std::optional(kToken); }, .command_timeout = 120s});
  {
    Answering addon(mail_bridge::port(), {{"name", "data.bin"}, {"content_base64", attachment_base64()}});
    while (!mail_bridge::is_connected()) std::this_thread::sleep_for(1ms);
    const double before = double(bench::rss_kib()) * 1024;
    for (auto _ : state) {
      auto r = mail_tools::execute_tool("mail_get_attachment", {{"account_id", "acc1"}, {"message_id", 1}, {"part_name", "1"}},
                                        "ivra", std::nullopt);
      benchmark::DoNotOptimize(r);
    }
    // The high-water mark above what was resident before (the fixture's own copies included).
    state.counters["peak_over_file"] = (double(bench::status_kib("VmHWM")) * 1024 - before) / double(std::size_t{100} << 20);
  }
  mail_bridge::stop();
}
BENCHMARK(AttachmentIntake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

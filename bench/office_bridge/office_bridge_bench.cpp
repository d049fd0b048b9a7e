// The office bridge beside plain sockets in the same run. Goals: a command reaches the
// connector's stream under 10 ms after it is routed (EnqueueToStreamRead beside PlainLoopbackWrite
// of the same bytes); a posted result wakes its caller at once, within 1 ms of the POST's answer
// (CallRoundTrip beside PostRoundTrip, a POST answered without any waiting caller); the session
// watch over 10 office windows costs at most 1 % of one core at its 2 s period, so one cycle
// stays under 20 ms (WatchCycleTenWindows beside the bare listing of the same windows).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "office_bridge/bridge_server.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/token.h"
#include "scripted_connector.h"

namespace {

using namespace quillmere::office_bridge;
using namespace quillmere::office_bridge::testing;
using nlohmann::json;

struct Bridge {
  Bridge() {
    dir = std::filesystem::temp_directory_path() / ("qm-bench-office-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    start_server(nullptr, 0);
    port = server_port();
    token = *bridge_token();
  }
  ~Bridge() {
    stop_server();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::string token;
};

// A document id of its own for each run, so a stream of an earlier run still being closed never
// takes this run's commands.
std::string fresh_doc() {
  static int n = 0;
  return "bench-doc-" + std::to_string(++n);
}

void await_stream(const std::string& doc) {
  for (;;) {
    for (const auto& e : state().stream_inventory_ms()) {
      if (e.doc_id == doc) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Bridge& bridge() {
  static Bridge b;
  return b;
}

void EnqueueToStreamRead(benchmark::State& s) {
  auto& b = bridge();
  const std::string doc = fresh_doc();
  ScriptedConnector c(b.port, b.token, doc);
  await_stream(doc);
  const json params = {{"text", std::string(200, 'x')}};
  for (auto _ : s) {
    state().notify("word_insert_text", params, doc);
    auto cmd = c.stream().next_command(std::chrono::seconds(5));
    if (!cmd) s.SkipWithError("no frame");
  }
}
BENCHMARK(EnqueueToStreamRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PlainLoopbackWrite(benchmark::State& s) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const std::string frame = "data: " + json{{"cmd_id", "0"}, {"op", "word_insert_text"}, {"params", {{"text", std::string(200, 'x')}}}}.dump() + "\n\n";
  char buf[4096];
  for (auto _ : s) {
    ::send(fds[0], frame.data(), frame.size(), 0);
    std::size_t got = 0;
    while (got < frame.size()) got += static_cast<std::size_t>(::recv(fds[1], buf, sizeof buf, 0));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(PlainLoopbackWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void CallRoundTrip(benchmark::State& s) {
  auto& b = bridge();
  const std::string doc = fresh_doc();
  ScriptedConnector c(b.port, b.token, doc);
  await_stream(doc);
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    while (!stop) {
      if (auto cmd = c.stream().next_command(std::chrono::milliseconds(100))) c.answer(*cmd, true, json{{"ok", 1}});
    }
  });
  for (auto _ : s) {
    auto r = state().call("get_document_name", nullptr, doc, std::chrono::seconds(5));
    if (!std::holds_alternative<json>(r)) s.SkipWithError("call failed");
  }
  stop = true;
  answerer.join();
}
BENCHMARK(CallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PostRoundTrip(benchmark::State& s) {
  auto& b = bridge();
  for (auto _ : s) {
    auto a = request(b.port, "POST", "/qm-bridge/results", {{"X-QM-Bridge-Token", b.token}}, R"({"cmd_id":"none","ok":true})");
    if (a.status != 200) s.SkipWithError("post failed");
  }
}
BENCHMARK(PostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<VisibleWindow> ten_windows() {
  std::vector<VisibleWindow> w;
  for (int i = 0; i < 10; ++i) {
    w.push_back({static_cast<std::uint64_t>(1000 + i), "desktopeditors", "Doc" + std::to_string(i) + ".docx \u2014 ONLYOFFICE",
                 i == 0, WindowGeometry{0, 0, 800, 600}});
  }
  return w;
}

void WatchCycleTenWindows(benchmark::State& s) {
  set_window_source([]() -> quillmere::Result<std::vector<VisibleWindow>> { return ten_windows(); });
  std::string previous;
  std::map<std::uint64_t, std::string> titles;
  for (auto _ : s) benchmark::DoNotOptimize(watch_cycle(nullptr, previous, titles));
  set_window_source(nullptr);
}
BENCHMARK(WatchCycleTenWindows)->Unit(benchmark::kMicrosecond);

void ListingTenWindows(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ten_windows());
}
BENCHMARK(ListingTenWindows)->Unit(benchmark::kMicrosecond);

}  // namespace

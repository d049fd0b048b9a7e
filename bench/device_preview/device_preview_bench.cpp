// The device preview on the tests' stand-ins (the real adb client against the tests' own adb
// server and its mirroring server stand-in, which streams an x264 stream), each figure beside its
// baseline in the same run:
//
// FrameLatency: pictures from the stand-in device to an npm `ws` viewer through the program's
// stream session and relay, beside the same device's same bytes through a plain TCP relay to a
// plain TCP reader. The device stamps each picture with the wall-clock time it sent it; both
// viewers take theirs on arrival. Goal: the relay adds at most 30 ms at p50 and 60 ms at p99
// (added_p50_ms, added_p99_ms: relay minus plain, percentile by percentile).
//
// StartToStreaming: the start chain on the USB track (probe, device list, wake, install, launch,
// mirroring stream) from its call to its answer, each stage's time from the call (the progress
// events' arrival), beside the same outside calls made one after the other without the chain
// (the machine probe, the same adb runs, the server file check, the server's start until the
// device's two connections arrived). Goal: chain_own_ms (chain minus outside calls) ≤ 200 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android_adb/adb.h"
#include "app/headless_app_handle.h"
#include "child_process/spawn.h"
#include "device_preview/adb_standin.h"
#include "device_preview/chains.h"
#include "device_preview/mirror_standins.h"
#include "device_preview/verdicts.h"
#include "device_stream/server_jar.h"
#include "device_stream/session.h"
#include "support/loopback_http.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kJar = "the bench's stand-in mirroring server";
constexpr const char* kSerial = "R58BENCH";
constexpr int kPictures = 300;
constexpr int kWarmUp = 20;

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// A stream of 720x1280 pictures at 4 Mbit/s, a key frame every 30, as a phone sends its screen.
fs::path x264_stream(const fs::path& dir) {
  const fs::path yuv = dir / "moving.yuv", out = dir / "moving.264";
  std::string frames;
  const int w = 720, h = 1280, n = 60;
  for (int f = 0; f < n; ++f) {
    std::string y(static_cast<std::size_t>(w * h), '\0');
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[static_cast<std::size_t>(r * w + c)] = static_cast<char>((r + c + 8 * f) & 0xFF);
    frames += y + std::string(static_cast<std::size_t>(w * h / 2), '\x80');
  }
  testing::write_file(yuv, frames);
  const std::string cmd = fmt::format(
      "x264 --quiet --input-res {}x{} --fps 30 --keyint 30 --bitrate 4000 --vbv-maxrate 4000 --vbv-bufsize 4000 "
      "--tune zerolatency -o '{}' '{}' 2>/dev/null",
      w, h, out.native(), yuv.native());
  if (std::system(cmd.c_str()) != 0) std::abort();
  return out;
}

struct Rig {
  testing::TempDataDir data;
  testing::MirrorServerHost mirror_host{data, kJar};
  std::optional<testing::AdbStandin> adb;
  fs::path ws = data.data() / "ws";

  explicit Rig(const json& mirror_extra) {
    testing::write_debug_build(ws, std::string(256 * 1024, 'A'));
    json mirror = {{"socket_prefix", "mirror_"}, {"stream", x264_stream(data.root()).native()}, {"width", 720},
                   {"height", 1280}};
    mirror.update(mirror_extra);
    adb.emplace(data, testing::usb_phone_script(std::string(kSerial) + " device usb:1 model:Bench_Phone transport_id:3\n",
                                                mirror));
  }
};

// A loopback listener on a free port: (descriptor, port).
std::pair<int, std::uint16_t> listen_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  return {fd, ntohs(a.sin_port)};
}

int accept_within(int listener, std::chrono::seconds limit) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1) return -1;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The mirroring server started on the stand-in device as the stream session starts it, its two
// connections accepted from `listener` (through a tunnel from its socket): the shell's pid and the
// video and control sockets.
struct Started {
  pid_t shell = -1;
  int video = -1, control = -1;
  std::string socket_name;
};

Started start_server_plainly(int listener, std::uint16_t port, const std::string& scid) {
  Started s;
  s.socket_name = "mirror_" + scid;
  if (!android_adb::run_adb({"-s", kSerial, "reverse", "localabstract:" + s.socket_name, fmt::format("tcp:{}", port)}))
    std::abort();
  child_process::SpawnSpec launch;
  launch.program = android_adb::adb_path().value().native();
  launch.args = {"-s", kSerial, "shell", fmt::format("CLASSPATH={}", device_stream::kDeviceServerPath), "app_process", "/",
                 "org.example.Mirror", "5.0.1", "scid=" + scid, "log_level=info", "audio=false", "send_device_meta=false",
                 "max_size=1280", "video_bit_rate=4000000", "stay_awake=true"};
  launch.extra_environment = android_adb::child_environment(android_adb::android_env().value());
  launch.in = launch.out = launch.err = child_process::Stdio::Null;
  s.shell = child_process::spawn(launch).value().pid;
  s.video = accept_within(listener, std::chrono::seconds(15));
  s.control = accept_within(listener, std::chrono::seconds(15));
  if (s.video < 0 || s.control < 0) std::abort();
  return s;
}

void stop_server_plainly(Started& s) {
  ::close(s.video);
  ::close(s.control);
  ::kill(-s.shell, SIGKILL);
  child_process::reap(s.shell);
  (void)android_adb::run_adb({"-s", kSerial, "reverse", "--remove", "localabstract:" + s.socket_name});
}

// The viewer's delays, in milliseconds, after the warm-up pictures.
std::vector<double> run_viewer(const std::vector<std::string>& args) {
  child_process::SpawnSpec viewer;
  viewer.program = "node";
  viewer.args = {std::string(QM_SOURCE_DIR) + "/tests/support/node/frame_latency.mjs"};
  viewer.args.insert(viewer.args.end(), args.begin(), args.end());
  viewer.args.push_back(std::to_string(kPictures));
  viewer.in = child_process::Stdio::Null;
  viewer.err = child_process::Stdio::Inherit;
  auto child = child_process::spawn(viewer).value();
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(child.out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  child_process::reap(child.pid);
  auto all = json::parse(out).at("ms").get<std::vector<double>>();
  return {all.begin() + kWarmUp, all.end()};
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void FrameLatency(benchmark::State& state) {
  // 30 pictures a second for as long as a viewer watches.
  Rig rig(json{{"live", true}, {"stamp", true}, {"pace_ms", 33}, {"repeat", 100}});
  std::vector<double> relay, plain;
  for (auto _ : state) {
    // Through the program: the stream session's reader and the relay to a `ws` viewer.
    auto session = device_stream::stream_start(kSerial);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    auto r = run_viewer({"ws", session->endpoint()});
    relay.insert(relay.end(), r.begin(), r.end());
    (void)device_stream::stream_stop(session->session_id);

    // The same device's same bytes through a plain TCP relay to a plain TCP reader.
    auto [device_listener, device_port] = listen_loopback();
    auto [viewer_listener, viewer_port] = listen_loopback();
    Started s = start_server_plainly(device_listener, device_port, "0000abcd");
    std::atomic<bool> stop{false};
    std::thread copier([&, viewer_listener = viewer_listener] {
      int out = accept_within(viewer_listener, std::chrono::seconds(15));
      char buf[8192];
      while (!stop && out >= 0) {
        pollfd p{s.video, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        ssize_t n = ::read(s.video, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          ssize_t w = ::send(out, buf + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
          if (w <= 0) { stop = true; break; }
          at += w;
        }
      }
      if (out >= 0) ::close(out);
    });
    auto p = run_viewer({"tcp", std::to_string(viewer_port)});
    plain.insert(plain.end(), p.begin(), p.end());
    stop = true;
    stop_server_plainly(s);
    copier.join();
    ::close(device_listener);
    ::close(viewer_listener);
  }
  state.counters["relay_p50_ms"] = percentile(relay, 0.5);
  state.counters["relay_p99_ms"] = percentile(relay, 0.99);
  state.counters["plain_p50_ms"] = percentile(plain, 0.5);
  state.counters["plain_p99_ms"] = percentile(plain, 0.99);
  state.counters["added_p50_ms"] = percentile(relay, 0.5) - percentile(plain, 0.5);
  state.counters["added_p99_ms"] = percentile(relay, 0.99) - percentile(plain, 0.99);
  state.counters["pictures"] = static_cast<double>(relay.size());
}
BENCHMARK(FrameLatency)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::string> kStages = {"installing_apk", "launching", "streaming"};

void StartToStreaming(benchmark::State& state) {
  Rig rig(json::object());
  bench::PassTimes times(state, 1e3, {"chain_ms", "outside_ms", "chain_own_ms"});
  std::map<std::string, std::vector<double>> at;
  std::map<std::string, std::vector<double>> steps;
  int pass = 0;
  for (auto _ : state) {
    // The chain, its stages timed by the arrival of its progress events.
    std::mutex m;
    Clock::time_point start;
    std::map<std::string, double> seen;
    auto app = std::make_shared<app::HeadlessAppHandle>([&](const app::HeadlessAppHandle::Record& r) {
      std::lock_guard lock(m);
      if (r.event == "device-preview-progress") seen.emplace(r.payload.value("stage", ""), ms_between(start, Clock::now()));
    });
    device_preview::StartRequest req{"bench", rig.ws.native(), device_preview::SourceUsb{}, std::nullopt, std::nullopt,
                                     std::nullopt, "out"};
    start = Clock::now();
    Result<json> record = device_preview::preview_start_chain(req, device_preview::ProgressReporter(app, "bench"));
    const double chain_ms = ms_between(start, Clock::now());
    if (!record) {
      state.SkipWithError(record.error().c_str());
      return;
    }
    for (const auto& s : kStages) at[s].push_back(seen.count(s) ? seen[s] : -1);
    for (const char* k : {"wake_ms", "install_ms", "launch_ms"}) steps[k].push_back((*record)["timings"][k].get<double>());
    (void)device_preview::preview_stop_chain("bench", (*record)["session"].get<std::string>(), false);

    // The same outside calls, one after the other, without the chain.
    auto [listener, port] = listen_loopback();
    Started s;
    const fs::path apk = rig.ws / "out/apk/debug/app-debug.apk";
    const auto outside_start = Clock::now();
    {
      benchmark::DoNotOptimize(device_preview::probe_avd());
      benchmark::DoNotOptimize(android_adb::run_adb({"devices", "-l"}));
      benchmark::DoNotOptimize(android_adb::run_adb({"-s", kSerial, "shell", "input", "keyevent", "KEYCODE_WAKEUP"}));
      benchmark::DoNotOptimize(android_adb::run_adb({"-s", kSerial, "install", "-r", apk.native()}));
      benchmark::DoNotOptimize(android_adb::run_adb(
          {"-s", kSerial, "shell", "monkey", "-p", "com.example.app", "-c", "android.intent.category.LAUNCHER", "1"}));
      auto jar = device_stream::ensure_server_jar();
      benchmark::DoNotOptimize(
          android_adb::run_adb({"-s", kSerial, "push", jar.value().native(), std::string(device_stream::kDeviceServerPath)}));
      s = start_server_plainly(listener, port, fmt::format("{:08x}", 0x1000 + pass));
    }
    const double outside_ms = ms_between(outside_start, Clock::now());
    times.add(0, chain_ms);
    times.add(1, outside_ms);
    times.add(2, chain_ms - outside_ms);
    stop_server_plainly(s);
    ::close(listener);
    ++pass;
  }
  times.report();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (auto& [stage, v] : at) state.counters[stage + "_at_ms"] = median(v);
  for (auto& [step, v] : steps) state.counters[step] = median(v);
  times.report_ratio("chain_over_outside", 0, 1);
}
BENCHMARK(StartToStreaming)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

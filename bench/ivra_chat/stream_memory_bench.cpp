// What a hostile event stream can make the program hold, measured as the growth of the peak
// resident set while one streamed provider call reads it, beside the size of what was sent:
//   - BM_RefuseLongLine: one event-stream line of 100 MB that never ends. The call must refuse
//     it at the reader's line limit; the goal is a peak growth of at most 0.1 of the line's size
//     (counter "growth_per_line_byte").
//   - BM_EndlessDeltas: 48 MiB of 4 KiB text deltas, more than an answer may hold. The call must
//     stop at the answer limit and hold the answer once; "growth_per_answer_byte" is the peak
//     growth over the bytes the answer may hold (about 1 when it is held once, plus buffers).
//
// The sender is a child process writing raw HTTP on a loopback socket, so its own buffers do not
// count in this process's figures. A short call warms the HTTP client up first; the peak is reset
// just before the measured call (/proc/self/clear_refs).
// Run: build/bench/ivra_chat/bench_stream_memory
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "chat_engine/stream_call.h"
#include "chat_engine/stream_events.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "support/process_memory.h"

namespace {

using quillmere::bench::status_kib;

using namespace quillmere;

class CountingSink : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    if (auto* e = std::get_if<chat_stream::ErrorDelta>(&d)) last_error = e->message;
    ++deltas;
    return {};
  }
  std::size_t deltas = 0;
  std::string last_error;
};

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// A child that answers one request on a loopback port with `head` and then `body_bytes` bytes
// made of `unit` repeated, and closes. Only system calls run in the child.
struct Sender {
  pid_t pid = -1;
  std::uint16_t port = 0;

  Sender(const std::string& head, const std::string& unit, std::size_t body_bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    std::string block;
    while (block.size() < (64u << 10)) block += unit;
    pid = ::fork();
    if (pid == 0) {
      // No allocation here: the parent may have threads, whose locks a forked child must not need.
      const int c = ::accept(listener, nullptr, nullptr);
      char buf[4096];
      const char* const end_of_head = "\r\n\r\n";
      int matched = 0;
      while (matched < 4) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) ::_exit(1);
        for (ssize_t i = 0; i < n && matched < 4; ++i)
          matched = buf[i] == end_of_head[matched] ? matched + 1 : (buf[i] == '\r' ? 1 : 0);
      }
      auto put = [&](const char* p, std::size_t n) {
        while (n > 0) {
          const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
          if (w <= 0) ::_exit(0);  // the reader went away
          p += w;
          n -= static_cast<std::size_t>(w);
        }
      };
      put(head.data(), head.size());
      for (std::size_t sent = 0; sent < body_bytes; sent += block.size()) put(block.data(), block.size());
      ::close(c);
      ::_exit(0);
    }
    ::close(listener);
  }
  ~Sender() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

chat_engine::StreamCallInput input_for(const Sender& sender) {
  chat_engine::StreamCallInput in;
  in.provider_id = "openai";
  in.dialect = providers::Dialect::kOpenAi;
  in.base_url = "http://127.0.0.1:" + std::to_string(sender.port) + "/v1";
  in.model = "m";
  in.api_key = "k";
  in.messages = nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}});
  return in;
}

// One streamed call against the sender; the peak growth in bytes. A short call runs first, so
// what the HTTP client sets up once (its thread, the transfer library) is not counted.
double call_growth(Sender& sender, CountingSink& sink, benchmark::State& state) {
  chat_engine::StreamCallSettings settings;
  settings.policy.max_attempts = 1;
  auto sink_ptr = std::shared_ptr<chat_stream::StreamSink>(&sink, [](chat_stream::StreamSink*) {});
  chat_stream::RunAbort abort;
  {
    Sender warm_up(kHead, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n", 1);
    CountingSink quiet;
    auto quiet_ptr = std::shared_ptr<chat_stream::StreamSink>(&quiet, [](chat_stream::StreamSink*) {});
    benchmark::DoNotOptimize(chat_engine::call_chat_completion_with_tools_stream(input_for(warm_up), quiet_ptr, abort, settings));
  }
  const chat_engine::StreamCallInput in = input_for(sender);
  if (!reset_peak()) state.SkipWithError("the peak resident set cannot be reset here");
  const long before = status_kib("VmRSS");
  auto answer = chat_engine::call_chat_completion_with_tools_stream(in, sink_ptr, abort, settings);
  const long peak = status_kib("VmHWM");
  benchmark::DoNotOptimize(answer);
  return static_cast<double>(peak - before) * 1024.0;
}

void BM_RefuseLongLine(benchmark::State& state) {
  constexpr std::size_t kLine = 100'000'000;
  for (auto _ : state) {
    Sender sender(kHead + "data: ", "x", kLine);
    CountingSink sink;
    const double growth = call_growth(sender, sink, state);
    if (sink.last_error.find("longer than") == std::string::npos) state.SkipWithError("the line was not refused");
    state.counters["line_bytes"] = static_cast<double>(kLine);
    state.counters["peak_growth_bytes"] = growth;
    state.counters["growth_per_line_byte"] = growth / static_cast<double>(kLine);
  }
}
BENCHMARK(BM_RefuseLongLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndlessDeltas(benchmark::State& state) {
  constexpr std::size_t kSent = std::size_t{48} << 20;
  const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(4096, 'y') + "\"}}]}\n\n";
  for (auto _ : state) {
    Sender sender(kHead, event, kSent);
    CountingSink sink;
    const double growth = call_growth(sender, sink, state);
    if (sink.last_error.find("answer is longer") == std::string::npos) state.SkipWithError("the answer was not stopped");
    state.counters["sent_bytes"] = static_cast<double>(kSent);
    state.counters["answer_limit_bytes"] = static_cast<double>(chat_engine::kMaxStreamAnswerBytes);
    state.counters["peak_growth_bytes"] = growth;
    state.counters["growth_per_answer_byte"] = growth / static_cast<double>(chat_engine::kMaxStreamAnswerBytes);
  }
}
BENCHMARK(BM_EndlessDeltas)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

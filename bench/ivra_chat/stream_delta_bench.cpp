// The time from one event chunk leaving the provider's socket to its delta leaving on the
// page's channel, through the whole streamed provider call (HTTP client, event reader, dialect
// loop, muted sink), beside the same chunk read off a plain socket by a bare recv() loop. Both
// report the median and its spread (the interquartile range) in microseconds (the goal: the
// call's median under 1 ms).
// Run: build/bench/ivra_chat/bench_stream_delta
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/stream_call.h"
#include "support/pass_times.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

// A provider stand-in on a plain socket that writes one event chunk each time it is told to and
// notes when it wrote it.
class ChunkServer {
 public:
  ChunkServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 4);
    // The port was left at zero, so the kernel picked a free one at bind; getsockname reads it
    // back for port(). The socket already listens before the thread starts, so a client can
    // connect as soon as the constructor returns.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread looks at stop_ only after it has accepted a client and read its request header, so
  // a client must have connected before the server is destroyed, or the join waits in accept.
  ~ChunkServer() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  // Writes one chunk; returns when it has been handed to the socket, with the moment before.
  Clock::time_point send_one() {
    std::unique_lock lock(m_);
    // The two counters form the handshake: wanted_ is raised here and sent_ by the server thread.
    // Waiting for them to be equal also covers the first call, which blocks until the client's
    // request header has been read. It suits one caller at a time.
    ++wanted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return sent_ == wanted_; });
    return sent_at_;
  }

 private:
  // Serves a single connection for the life of the object, all on one thread.
  void serve() {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    std::string in;
    char buf[4096];
    // The header may arrive in pieces, so the text is gathered until the blank line; a request
    // body is never looked at.
    while (in.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string event = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"token \"}}]}\n\n";
    char size[16];
    // Chunked transfer puts the length in hex before the data: this event is 62 bytes, so the size
    // line is 3e. The closing line break after the data is not counted.
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    const std::string chunk = size + event + "\r\n";
    for (;;) {
      std::unique_lock lock(m_);
      // The predicate is checked before sleeping, so a request made while the header was still
      // being read is not lost. A stop wins over a chunk still wanted.
      cv_.wait(lock, [&] { return stop_ || wanted_ > sent_; });
      if (stop_) break;
      // Taken before the send, so the measured time includes the system call that hands the chunk
      // over.
      sent_at_ = Clock::now();
      ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      ++sent_;
      cv_.notify_all();
    }
    // The last event is 14 bytes, hence the size e; the zero-sized chunk then ends the body.
    const std::string done = "e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n";
    ::send(fd, done.data(), done.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t wanted_ = 0, sent_ = 0;
  Clock::time_point sent_at_;
  bool stop_ = false;
};

// Notes when each text delta leaves.
class TimedSink : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    if (std::holds_alternative<chat_stream::TextDelta>(d)) {
      std::lock_guard lock(m_);
      times_.push_back(Clock::now());
      cv_.notify_all();
    }
    return {};
  }
  // Counts from one: n must be at least 1, and wait_for(1) gives the time of the first text delta.
  // Times are kept, so a delta that left before this call is still found.
  Clock::time_point wait_for(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return times_.size() >= n; });
    return times_[n - 1];
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;
};

void report_median(benchmark::State& state, std::vector<double> us) {
  // A run that stopped before its first sample reports no counters.
  if (us.empty()) return;
  const bench::Summary s = bench::summarize(std::move(us));
  state.counters["median_us"] = s.median;
  state.counters["spread_us"] = s.spread;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_ChunkToDelta(benchmark::State& state) {
  ChunkServer server;
  auto sink = std::make_shared<TimedSink>();
  chat_stream::RunAbort abort;
  chat_engine::StreamCallInput in;
  in.provider_id = "openai";
  in.base_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
  in.model = "m";
  in.api_key = "k";
  in.messages = nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}});
  auto muted = std::make_shared<chat_stream::MutedSink>(sink, chat_stream::make_mute_flag());
  // The thread borrows in, muted and abort by reference, so it must be joined before they go out
  // of scope.
  std::thread call([&] { (void)chat_engine::call_chat_completion_with_tools_stream(in, muted, abort); });
  std::vector<double> us;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto sent = server.send_one();
    // Each chunk carries one text delta, so the nth chunk is matched with the nth delta, and the
    // next chunk is not asked for until this one has come through.
    const auto left = sink->wait_for(++n);
    us.push_back(micros(left - sent));
  }
  // The server ends its stream only in its destructor, which runs later, so the call has to be
  // aborted here for the join to return.
  abort.set();
  call.join();
  report_median(state, us);
}
BENCHMARK(BM_ChunkToDelta)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ChunkToRecv(benchmark::State& state) {
  ChunkServer server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const std::string req = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<double> us;
  // Lives across passes, because a read may bring in bytes beyond the event, such as the line
  // break that closes the chunk.
  std::string pending;
  char buf[4096];
  bool headers = false;
  for (auto _ : state) {
    std::atomic<bool> got{false};
    Clock::time_point recv_at;
    // Started before the chunk is requested, so the reader can already be waiting in recv.
    // Creating and joining the thread falls in the library's own timing, while median_us runs only
    // from send to receipt.
    std::thread reader([&] {
      for (;;) {
        // This position is used only once the response header is gone; until then the next branch
        // decides.
        const auto at = pending.find("\n\n", headers ? 0 : pending.find("\r\n\r\n") + 4);
        if (!headers && pending.find("\r\n\r\n") != std::string::npos) {
          pending.erase(0, pending.find("\r\n\r\n") + 4);
          headers = true;
          // Searches again before reading, since the first event may have arrived together with
          // the header.
          continue;
        }
        if (headers && at != std::string::npos) {
          // Cuts through the event's blank line. The leftover chunk ending and the next size line
          // hold no double newline, so they cannot pass for an event.
          pending.erase(0, at + 2);
          recv_at = Clock::now();
          got = true;
          return;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
      }
    });
    const auto sent = server.send_one();
    reader.join();
    if (!got) {
      state.SkipWithError("socket closed");
      break;
    }
    us.push_back(micros(recv_at - sent));
  }
  ::close(fd);
  report_median(state, us);
}
BENCHMARK(BM_ChunkToRecv)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

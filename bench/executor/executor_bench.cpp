// A small read and write through the confined executor beside the same operation done directly,
// and beside the floor of any exchange with a child: a bare socket round trip of the same sizes
// (a 300-byte request, a 4.2 KB answer) to a forked process that only echoes, with no decoding,
// checks or file work, and the same echo through the shared lanes the executor's frames take;
// the child's start (spawn to acknowledgement, goal 10 ms) beside a plain fork and exec of
// /bin/true; and the proportional memory (PSS) of an executor child waiting for its next request
// (goal 4 MB) beside that of /bin/true at its exit. Memory figures are the counters pss_kB and
// rss_kB, averaged over the iterations.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "executor/file_ops.h"
#include "executor/sandboxer.h"
#include "fsio/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::executor;

struct Fixture {
  testing::TempDir tmp;
  fs::path w = fs::canonical(tmp.path());
  Whitelist wl = Whitelist{}.with(w, AccessMode::ReadWrite);
  security::TokenIssuer issuer;
  std::string token = issuer.issue("a", "s", wl.snapshot(), std::chrono::seconds(3600));
  std::unique_ptr<Executor> ex = std::move(*LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", wl}));
  std::string payload = std::string(4096, 'q');
  Fixture() { std::ofstream(w / "small.txt") << payload; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fsio::read_file(f.w / "small.txt"));
}
void BM_ReadThroughExecutor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.ex->request(f.token, op::Read{(f.w / "small.txt").string()}));
}
// The child's own work for the same read, in this process and unconfined: the token and scope
// checks, the lookup, the read and the audit record, and the coding of both messages.
void BM_ReadHandledInProcess(benchmark::State& state) {
  auto& f = fixture();
  ExecutorState st{"a", "s", f.wl, f.wl.snapshot()};
  const std::string body = *encode_body(FsOpRequest{f.token, op::Read{(f.w / "small.txt").string()}});
  for (auto _ : state) {
    auto req = decode_body<FsOpRequest>(body);
    auto answer = encode_body(handle_request(st, std::move(*req)));
    benchmark::DoNotOptimize(decode_body<FsOpResponse>(*answer));
  }
}
// A 4 KiB read's answer from the child's result to the parent's decoded result, without the
// exchange itself: encoded whole, copied into a slot-sized buffer and out, decoded (the form other
// messages take); beside the form a read's answer takes, sent as pieces into the buffer and
// copied out split after its head.
FsOpResponse read_answer() {
  auto& f = fixture();
  return {res::Read{f.payload}, security::FsAuditRecord::allow("a", "s", f.wl.snapshot(), FsOpKind::Read,
                                                               (f.w / "small.txt").string())};
}
void BM_AnswerCopiedWhole(benchmark::State& state) {
  static std::string slot(256 * 1024, '\0');
  for (auto _ : state) {
    FsOpResponse answer = read_answer();
    auto body = encode_body(answer);
    std::memcpy(slot.data(), body->data(), body->size());
    std::string out(slot.data(), body->size());
    benchmark::DoNotOptimize(decode_body<FsOpResponse>(out));
  }
}
void BM_AnswerCopiedInPieces(benchmark::State& state) {
  static std::string slot(256 * 1024, '\0');
  for (auto _ : state) {
    FsOpResponse answer = read_answer();
    auto pieces = encode_body_pieces(answer);
    char* to = slot.data();
    for (std::string_view p : {std::string_view(pieces->head), pieces->content, std::string_view(pieces->tail)}) {
      std::memcpy(to, p.data(), p.size());
      to += p.size();
    }
    const std::size_t n = pieces->size();
    SplitBody out{std::string(slot.data(), kAnswerHeadBytes), std::string(slot.data() + kAnswerHeadBytes, n - kAnswerHeadBytes)};
    benchmark::DoNotOptimize(decode_response(std::move(out)));
  }
}

// Both ends wait in poll, as the executor's frames do.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

void BM_SocketRoundTripFloor(benchmark::State& state) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  constexpr size_t kRequest = 300, kAnswer = 4200;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    char buf[kAnswer] = {};
    for (;;) {
      wait_readable(sv[1]);
      if (::read(sv[1], buf, kRequest) <= 0) ::_exit(0);
      if (::write(sv[1], buf, kAnswer) != static_cast<ssize_t>(kAnswer)) ::_exit(1);
    }
  }
  ::close(sv[1]);
  char buf[kAnswer] = {};
  for (auto _ : state) {
    if (::write(sv[0], buf, kRequest) != static_cast<ssize_t>(kRequest)) break;
    for (size_t got = 0; got < kAnswer;) {
      wait_readable(sv[0]);
      ssize_t n = ::read(sv[0], buf, kAnswer - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(sv[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

// The same exchange through the shared lanes the executor's frames take: both ends spin on the
// lane a short while, then sleep in poll on the socket and are woken by a doorbell.
void BM_SharedLanesRoundTripFloor(benchmark::State& state) {
  int sv[2];
  auto lanes = SharedChannel::create();
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || !lanes) {
    state.SkipWithError("socketpair or shared lanes failed");
    return;
  }
  constexpr size_t kRequest = 300, kAnswer = 4200;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    auto child = SharedChannel::attach((*lanes)->fd());
    if (!child) ::_exit(1);
    const std::string answer(kAnswer, 'a');
    for (;;) {
      if (!(*child)->receive(sv[1], std::nullopt)) ::_exit(0);
      if (!(*child)->send(sv[1], answer)) ::_exit(1);
    }
  }
  ::close(sv[1]);
  const std::string request(kRequest, 'r');
  for (auto _ : state) {
    if (!(*lanes)->send(sv[0], request)) break;
    auto answer = (*lanes)->receive(sv[0], std::nullopt);
    if (!answer || answer->size() != kAnswer) {
      state.SkipWithError("the echo failed");
      break;
    }
  }
  ::close(sv[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

void BM_WriteDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fsio::atomic_replace(f.w / "direct.txt", f.payload));
}
void BM_WriteThroughExecutor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.ex->request(f.token, op::Write{(f.w / "exec.txt").string(), f.payload}));
}
// Spawn to acknowledgement: the child confined and ready for its first request. The time is
// taken around the start alone; the handle's end (closing, reaping) is left out.
void BM_ChildStart(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto ex = LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", f.wl});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!ex) {
      state.SkipWithError(ex.error().c_str());
      return;
    }
  }
}

void BM_ForkExecTrue(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/true", "true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
  }
}

struct Memory {
  double pss_kb = 0, rss_kb = 0;
};

Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string key;
  double value = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:" && in >> value >> unit) m.pss_kb = value;
    else if (key == "Rss:" && in >> value >> unit) m.rss_kb = value;
  }
  return m;
}

void report(benchmark::State& state, const Memory& sum) {
  const double n = static_cast<double>(state.iterations());
  state.counters["pss_kB"] = sum.pss_kb / n;
  state.counters["rss_kB"] = sum.rss_kb / n;
}

// An executor child after its acknowledgement, waiting for the parent's first request.
void BM_WaitingExecutorMemory(benchmark::State& state) {
  auto& f = fixture();
  Memory sum;
  for (auto _ : state) {
    auto ex = LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", f.wl});
    if (!ex) {
      state.SkipWithError(ex.error().c_str());
      return;
    }
    Memory m = memory_of((*ex)->pid());
    sum.pss_kb += m.pss_kb;
    sum.rss_kb += m.rss_kb;
  }
  report(state, sum);
}

// /bin/true stopped at its exit (traced), when it has loaded and run all it ever does.
void BM_TrueMemoryAtExit(benchmark::State& state) {
  Memory sum;
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
      ::execl("/bin/true", "true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);  // stopped before the exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
      if (::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) break;
      if ((st >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        Memory m = memory_of(pid);
        sum.pss_kb += m.pss_kb;
        sum.rss_kb += m.rss_kb;
      }
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
  }
  report(state, sum);
}

BENCHMARK(BM_ReadDirect);
BENCHMARK(BM_ReadThroughExecutor);
BENCHMARK(BM_ReadHandledInProcess);
BENCHMARK(BM_AnswerCopiedWhole);
BENCHMARK(BM_AnswerCopiedInPieces);
BENCHMARK(BM_SocketRoundTripFloor);
BENCHMARK(BM_SharedLanesRoundTripFloor);
BENCHMARK(BM_WriteDirect);
BENCHMARK(BM_WriteThroughExecutor);
BENCHMARK(BM_ForkExecTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildStart)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueMemoryAtExit)->Iterations(20);
BENCHMARK(BM_WaitingExecutorMemory)->Iterations(20);

}  // namespace

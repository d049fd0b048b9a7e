/*
 * Decides between the CPU and CUDA builds from one line of driver output. The text passes from
 * query_nvidia_smi through parse_query_output into a GpuInfo, which resolve_variant reduces to a
 * variant. GpuState runs that chain at most once and remembers the outcome, including a failed
 * probe, so a GPU that appears later is not noticed by the same state. The preference resolver
 * works on a GpuInfo it is given and consults neither the environment nor the cached variant.
 */
#include "local_runtime/gpu/gpu.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "child_process/spawn.h"

namespace quillmere::local_runtime::gpu {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The whole text must be digits that fit T: "8 MiB" fails on the leftover text, and "256" fails
// for an 8-bit type rather than wrapping.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  T value{};
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Reads what the pipe holds now without waiting; false at its end or on an error.
bool drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) { out.append(buf, static_cast<std::size_t>(n)); continue; }
    if (n < 0 && errno == EINTR) continue;
    // An empty but open pipe reports EAGAIN and gives true; end of file, where n is 0, gives
    // false.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

std::optional<std::string> query_nvidia_smi(std::chrono::milliseconds deadline) {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "nvidia-smi";
  spawn_request.args = {"--query-gpu", "name,memory.total,compute_cap", "--format", "csv,noheader"};
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.out = child_process::Stdio::Pipe;
  spawn_request.err = child_process::Stdio::Null;
  auto child = child_process::spawn(spawn_request);
  if (!child) return std::nullopt;
  // The output is read while waiting, so a chatty program cannot stall on a full pipe.
  int flags = ::fcntl(child->out.get(), F_GETFL);
  ::fcntl(child->out.get(), F_SETFL, flags | O_NONBLOCK);
  std::string out;
  bool open = true;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (open) open = drain(child->out.get(), out);
    int status = 0;
    // WNOHANG returns 0 while the program still runs, so the loop can go on draining the pipe and
    // checking the deadline.
    pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
      // The program may have written between the last drain and its exit, so the pipe is read once
      // more; without this the tail of the output could be lost.
      if (open) drain(child->out.get(), out);
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) {
      child_process::stop_group(child->pid, std::chrono::milliseconds(0));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (trim(out).empty()) return std::nullopt;
  return out;
}

std::optional<GpuInfo> parse_query_output(std::string_view text) {
  std::string_view line;
  // Takes the first line that is not blank; further GPUs on later lines are ignored.
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto piece = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!piece.empty()) { line = piece; break; }
  }
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (;;) {
    auto comma = line.find(',');
    pieces.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // Name, memory and capability are the minimum. Since a name may be split, the last two fields
  // are found by counting from the end: "Card A, B, 8192 MiB, 8.6" gives four pieces, the name
  // "Card A, B", 8192 and {8, 6}.
  if (pieces.size() < 3) return std::nullopt;
  GpuInfo gpu;
  // A product name may hold commas of its own: all pieces before the memory belong to it.
  for (std::size_t i = 0; i + 2 < pieces.size(); ++i) {
    if (i) gpu.name += ", ";
    gpu.name += pieces[i];
  }
  if (gpu.name.empty()) return std::nullopt;
  std::string_view memory = pieces[pieces.size() - 2];
  while (memory.ends_with("MiB")) memory.remove_suffix(3);
  // "8192 MiB" has lost its unit by now, and trimming removes the space left behind. Text that is
  // not a number makes the whole line unparsed.
  auto vram = parse_decimal<std::uint64_t>(trim(memory));
  if (!vram) return std::nullopt;
  gpu.vram_mb = *vram;
  std::string_view cap = pieces.back();
  // Major and minor are compared as separate numbers later, so a capability without a dot is
  // refused rather than given a minor of 0.
  auto dot = cap.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parse_decimal<std::uint8_t>(trim(cap.substr(0, dot)));
  auto minor = parse_decimal<std::uint8_t>(trim(cap.substr(dot + 1)));
  if (!major || !minor) return std::nullopt;
  gpu.compute_cap = {*major, *minor};
  gpu.present = true;
  return gpu;
}

std::optional<std::string_view> env_override() {
  const char* v = std::getenv("QUILLMERE_GPU_VARIANT");
  if (!v) return std::nullopt;
  std::string_view value(v);
  // Returns the constant, not the view of the environment text, because GpuState keeps the result
  // and later changes to the environment could invalidate that text.
  if (value == kCpu) return kCpu;
  if (value == kCuda) return kCuda;
  return std::nullopt;
}

std::string_view resolve_variant(const GpuInfo& gpu) {
  // Pairs compare major first, so {4, 9} is below {5, 0}. Memory of 2047 MiB is refused and 2048
  // is accepted.
  bool usable = gpu.present && gpu.vram_mb > 2047 &&
                gpu.compute_cap >= std::pair<std::uint8_t, std::uint8_t>{5, 0};
  return usable ? kCuda : kCpu;
}

std::string_view resolve_variant_with_preference(const GpuInfo& gpu, std::optional<std::string_view> choice) {
  // Without a stored choice the GPU decides alone, and falling back to the CPU is not logged as a
  // warning.
  if (!choice) return resolve_variant(gpu);
  if (*choice == "prefer-cpu" || *choice == "cpu") return kCpu;
  if (resolve_variant(gpu) == kCuda) return kCuda;
  spdlog::warn("[SPEC_620-E] GPU preferred but the probe refuses (present {}, {} MiB, CC ({}, {})) — the CPU floor answers",
               gpu.present, gpu.vram_mb, gpu.compute_cap.first, gpu.compute_cap.second);
  return kCpu;
}

GpuInfoWire GpuInfoWire::from(const GpuInfo& gpu) {
  // fmt prints 8-bit unsigned values as numbers, so {8, 6} becomes "8.6".
  return {gpu.present, gpu.name, gpu.vram_mb, fmt::format("{}.{}", gpu.compute_cap.first, gpu.compute_cap.second)};
}

nlohmann::ordered_json GpuInfoWire::to_json() const {
  nlohmann::ordered_json j;
  j["present"] = present;
  j["name"] = name;
  j["vram_mb"] = vram_mb;
  j["compute_cap"] = compute_cap;
  return j;
}

GpuState::GpuState(std::function<std::optional<std::string>()> query) : query_(std::move(query)) {}

GpuInfo GpuState::probe() {
  // No output and unparsable output both end as the absent GPU, and that answer is kept without a
  // retry. Callers get a copy of probe_, which is not written again once this call has completed.
  std::call_once(probe_once_, [this] {
    auto out = query_();
    probe_ = parse_query_output(out ? *out : std::string()).value_or(GpuInfo::absent());
  });
  return probe_;
}

std::string_view GpuState::active_variant() {
  // This may enter probe() while holding its own flag. The two flags must stay separate, and
  // probe() must not call back here, or the first caller would wait on itself.
  std::call_once(variant_once_, [this] {
    auto forced = env_override();
    variant_ = forced ? *forced : resolve_variant(probe());
    spdlog::info("[SPEC_620-C] GPU variant choice: {}", variant_);
  });
  return variant_;
}

GpuState& process_gpu() {
  // Built on first use, with initialization that the language makes thread-safe; the GPU is not
  // queried until a method asks.
  static GpuState state;
  return state;
}

}  // namespace quillmere::local_runtime::gpu

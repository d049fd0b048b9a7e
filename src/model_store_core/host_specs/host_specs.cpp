/*
 * Measures the host and judges which suggested models suit it. detect gathers the system and GPU
 * probes into one HostSpecs value, and the judging functions work from that value without
 * measuring again. full_verdict applies the hard floors first, then looks for a GPU or CPU lane,
 * then holds back a recommendation when a larger sibling would also run. answer_for turns the
 * outcome into JSON for the two commands at the end. Sizes travel in bytes until a figure is
 * reported or compared in GiB, where they are rounded down.
 */
#include "model_store_core/host_specs/host_specs.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/statvfs.h>

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "app/log.h"
#include "child_process/spawn.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"

namespace quillmere::model_store::host_specs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store::host_specs";
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Must stay in ascending order, because gpu_lane_fit walks it from the end and takes the first
// rung that fits.
constexpr std::array<std::uint64_t, 9> kContextLadder{4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576};
constexpr std::uint64_t kSmallestContext = 8192;
// Used when a model states no native context; it equals the top rung, so the whole ladder stays
// open.
constexpr std::uint64_t kContextCapWithoutNative = 1048576;
// nvidia-smi answers in well under a second; a hung one must not hang the command.
constexpr auto kSmiLimit = std::chrono::seconds(10);

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The whole text must be a number: a sign, inner blanks, trailing characters, an empty string or a
// value too large for T gives none.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  T n{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing the maximum by a tests for overflow without causing it. Callers compare the result
  // with limits, where a wrapped product would look deceptively small.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The part of the NVML interface used here, as the library defines it.
struct NvmlMemory {
  // The library writes through a pointer to this struct, so the order and width of the fields must
  // stay as they are.
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
using NvmlInit = int (*)();
using NvmlShutdown = int (*)();
using NvmlHandleByIndex = int (*)(unsigned int, void**);
using NvmlMemoryInfo = int (*)(void*, NvmlMemory*);

}  // namespace

std::uint64_t gib(std::uint64_t bytes) { return bytes / kGiB; }

// Goes line by line until the MemTotal label. "MemTotal: 32768000 kB" gives 33554432000 bytes,
// which total_ram_gb later rounds down from 31.25 to 31.
std::optional<std::uint64_t> mem_total_from_meminfo(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline empties the text, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.starts_with("MemTotal:")) continue;
    std::string_view rest = trim(line.substr(9));
    // Another unit means the number cannot be scaled, so the answer is none and not a guess.
    if (!rest.ends_with(" kB")) return std::nullopt;
    auto kb = parse_unsigned<std::uint64_t>(trim(rest.substr(0, rest.size() - 3)));
    if (!kb) return std::nullopt;
    return saturating_mul(*kb, 1024);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> total_ram_bytes() {
  auto text = fsio::read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return mem_total_from_meminfo(*text);
}

std::optional<std::uint32_t> total_ram_gb() {
  auto bytes = total_ram_bytes();
  if (!bytes) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(gib(*bytes), UINT32_MAX));
}

std::optional<std::uint64_t> disk_free_gb(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for the superuser, so this is what an ordinary process
  // can fill.
  return gib(saturating_mul(st.f_bavail, st.f_bsize));
}

// Loads NVML at run time and reads device 0, the same index compute_cap asks for. Whatever step
// fails, the fields not yet filled stay empty and the library is closed again.
VramSight vram_sight() {
  VramSight sight;
  void* lib = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return sight;
  auto init = reinterpret_cast<NvmlInit>(::dlsym(lib, "nvmlInit_v2"));
  auto shutdown = reinterpret_cast<NvmlShutdown>(::dlsym(lib, "nvmlShutdown"));
  auto by_index = reinterpret_cast<NvmlHandleByIndex>(::dlsym(lib, "nvmlDeviceGetHandleByIndex_v2"));
  auto memory = reinterpret_cast<NvmlMemoryInfo>(::dlsym(lib, "nvmlDeviceGetMemoryInfo"));
  // The four symbols are tested before the first call, as a library lacking one would leave a null
  // pointer. Zero is NVML's success code, and shutdown is called only after a successful init.
  if (init && shutdown && by_index && memory && init() == 0) {
    void* device = nullptr;
    NvmlMemory info{};
    if (by_index(0, &device) == 0 && memory(device, &info) == 0) {
      if (info.total != 0) sight.total_gb = static_cast<std::uint32_t>(std::min<std::uint64_t>(gib(info.total), UINT32_MAX));
      if (info.free != 0) sight.free_bytes = info.free;
    }
    shutdown();
  }
  ::dlclose(lib);
  return sight;
}

std::optional<std::uint64_t> vram_free_with_fallback(const VramSight& sight) {
  if (sight.free_bytes) return sight.free_bytes;
  if (!sight.total_gb) return std::nullopt;
  // Multiplies before dividing to keep precision: 24 GiB gives 23192823398 bytes.
  const std::uint64_t estimate = std::uint64_t{*sight.total_gb} * kGiB * 9 / 10;
  app::log_warn(kTarget, "the free-VRAM read failed — the total × 0.9 fallback rides ({} bytes)", estimate);
  return estimate;
}

std::optional<std::uint64_t> vram_free_bytes_now() { return vram_free_with_fallback(vram_sight()); }

// "8.9" gives {8, 9} and "8.6.1" gives {8, 6}, as anything after a second dot is cut off. An
// answer without a dot, such as "8" or "[N/A]", gives none.
std::optional<ComputeCap> parse_compute_cap(std::string_view output) {
  std::string_view text = trim(output);
  std::string_view line = trim(text.substr(0, text.find('\n')));
  if (line.empty()) return std::nullopt;
  auto dot = line.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view minor_part = line.substr(dot + 1);
  minor_part = minor_part.substr(0, minor_part.find('.'));
  auto major = parse_unsigned<std::uint32_t>(trim(line.substr(0, dot)));
  auto minor = parse_unsigned<std::uint32_t>(trim(minor_part));
  if (!major || !minor) return std::nullopt;
  return ComputeCap{*major, *minor};
}

// Runs nvidia-smi and collects its output until end of file or the deadline. A failed start, a
// timeout, a non-zero exit and unreadable text all come out as none.
std::optional<ComputeCap> compute_cap() {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "nvidia-smi";
  spawn_request.args = {"--query-gpu=compute_cap", "--format=csv,noheader", "-i", "0"};
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.err = child_process::Stdio::Null;
  auto child = child_process::spawn(spawn_request);
  if (!child) return std::nullopt;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kSmiLimit;
  bool timed_out = false;
  for (;;) {
    // Recomputed on each turn against one fixed deadline, so output that trickles in cannot extend
    // the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{child->out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal may interrupt the wait without anything being wrong; the loop then goes round with
    // the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    ssize_t n = ::read(child->out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on once the kept text reaches 64 KiB, but the surplus is dropped: a child
    // facing a full pipe would block and never exit.
    if (out.size() < 65536) out.append(buffer, static_cast<std::size_t>(n));
  }
  if (timed_out) {
    // The child is still running at this point, so it has to be stopped before returning.
    child_process::stop_group(child->pid, std::chrono::milliseconds(200));
    return std::nullopt;
  }
  auto status = child_process::reap(child->pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return parse_compute_cap(out);
}

HostSpecs detect() {
  HostSpecs machine;
  machine.ram_gb = total_ram_gb().value_or(0);
  std::optional<std::uint64_t> disk;
  if (auto data = layout::DataDir::find()) disk = disk_free_gb(*data);
  // Covers both a data folder that was not found and one whose file system could not be read.
  if (!disk) disk = disk_free_gb("/");
  machine.disk_free_gb = disk.value_or(0);
  // One reading serves both the total and the free figure, so the two describe the same moment.
  VramSight sight = vram_sight();
  machine.vram_total_gb = sight.total_gb;
  machine.vram_free_bytes = vram_free_with_fallback(sight);
  machine.compute_cap = compute_cap();
  return machine;
}

std::uint64_t gpu_buffer_margin_bytes(std::uint64_t free_vram_bytes) {
  // The two sides meet at 5 GiB free: 4 GiB free keeps 512 MiB back, 24 GiB free keeps 2.4 GiB.
  return std::max<std::uint64_t>(std::uint64_t{512} << 20, free_vram_bytes / 10);
}

// An unknown capability is not legacy, so a failed nvidia-smi does not by itself rule out the GPU
// lane.
bool gpu_is_legacy(const std::optional<ComputeCap>& cap) { return cap && cap->first < 6; }

// Takes the weights and the margin off the free memory, then looks for the largest context whose
// cache fits the rest. With 24 GiB free, 8 GiB of weights and 128 KiB per token, the budget is
// 13.6 GiB: 131072 tokens need 16 GiB and fail, 65536 need 8 GiB, and 5.6 GiB of headroom remain.
std::optional<std::uint64_t> gpu_lane_fit(std::uint64_t free, std::uint64_t size, std::uint64_t kv,
                                          std::optional<std::uint32_t> native) {
  const std::uint64_t margin = gpu_buffer_margin_bytes(free);
  // Both subtractions stop at 0, since an unsigned wrap would turn a model that is too large into
  // a huge budget.
  const std::uint64_t after_weights = free > size ? free - size : 0;
  const std::uint64_t budget = after_weights > margin ? after_weights - margin : 0;
  // Without a cost per token no context can be sized, so a known model size and any budget left
  // over are enough.
  if (kv == 0) {
    if (size > 0 && budget > 0) return budget;
    return std::nullopt;
  }
  const std::uint64_t cap = native ? *native : kContextCapWithoutNative;
  if (cap < kSmallestContext) return std::nullopt;
  for (auto rung = kContextLadder.rbegin(); rung != kContextLadder.rend(); ++rung) {
    // A native context of 40000 skips the rungs down to 65536 and starts at 32768.
    if (*rung > cap) continue;
    const std::uint64_t need = saturating_mul(*rung, kv);
    if (need > budget) continue;
    // The 4096 rung lies below the minimum, so reaching it means no fit. A headroom of exactly 0
    // still counts as a fit.
    if (*rung >= kSmallestContext) return budget - need;
    return std::nullopt;
  }
  return std::nullopt;
}

// Tries the GPU first and falls back to the CPU, which realtime models may not use. Size, cache
// cost and native context come from the caller; the row supplies only its RAM floor.
std::optional<std::pair<std::string_view, std::uint32_t>> fit_with_headroom(const HostSpecs& machine,
                                                                            const registry::SuggestedModel& row,
                                                                            std::uint64_t size, std::uint64_t kv,
                                                                            std::optional<std::uint32_t> native,
                                                                            bool realtime) {
  if (machine.vram_free_bytes && !gpu_is_legacy(machine.compute_cap)) {
    if (auto headroom = gpu_lane_fit(*machine.vram_free_bytes, size, kv, native))
      return std::pair{std::string_view("gpu"), static_cast<std::uint32_t>(std::min<std::uint64_t>(gib(*headroom), UINT32_MAX))};
  }
  // The floor may take at most three quarters of the RAM: 32 GB allows 24, leaving 8 as headroom.
  // The bound also keeps the subtraction below from wrapping, and the 64-bit factor keeps the
  // product from overflowing.
  if (!realtime && row.min_ram_gb <= machine.ram_gb * std::uint64_t{75} / 100)
    return std::pair{std::string_view("cpu"), machine.ram_gb - row.min_ram_gb};
  return std::nullopt;
}

// The first floor that fails names the reason, in the order ram, vram, disk. A row with a GPU
// floor is warned against when the total GPU memory is unknown.
Verdict check(const HostSpecs& machine, const registry::SuggestedModel& row) {
  if (machine.ram_gb < row.min_ram_gb) return Verdict::warn("ram");
  if (row.min_vram_gb && (!machine.vram_total_gb || *machine.vram_total_gb < *row.min_vram_gb)) return Verdict::warn("vram");
  if (machine.disk_free_gb < row.min_disk_gb) return Verdict::warn("disk");
  return Verdict::ok();
}

namespace {
std::optional<std::pair<std::string_view, std::uint32_t>> own_fit(const HostSpecs& machine,
                                                                  const registry::SuggestedModel& row) {
  return fit_with_headroom(machine, row, row.size_bytes, row.kv_bytes_per_token, row.native_ctx(),
                           row.has_capability("realtime"));
}
}  // namespace

// True when another row of the same type has a higher RAM floor, passes its own floors and fits a
// lane here. If chat rows with floors of 8 and 16 GB both fit, the 8 GB one is held back. The
// comparison is strict, so rows with equal floors do not rule each other out.
bool dominated_by_a_stronger_sibling(const registry::SuggestedModel& row, const HostSpecs& machine) {
  for (const auto& other : registry::suggested_models()) {
    if (&other == &row || other.id == row.id) continue;
    if (other.model_type != row.model_type || other.min_ram_gb <= row.min_ram_gb) continue;
    if (check(machine, other).kind != Verdict::Kind::Ok) continue;
    if (own_fit(machine, other)) return true;
  }
  return false;
}

// A failed floor outranks any fit. A row that passes but finds no lane, or is dominated, stays
// merely possible.
Verdict full_verdict(const registry::SuggestedModel& row, const HostSpecs& machine) {
  Verdict floors = check(machine, row);
  if (floors.kind == Verdict::Kind::Warn) return floors;
  if (auto fit = own_fit(machine, row); fit && !dominated_by_a_stronger_sibling(row, machine))
    return Verdict::recommended(fit->first, fit->second);
  return Verdict::ok();
}

std::optional<std::string_view> gpu_rejection_note(const HostSpecs& machine, std::uint64_t size, std::uint64_t kv,
                                                   std::optional<std::uint32_t> native) {
  if (!machine.vram_free_bytes) return std::nullopt;
  // Tested before the legacy check, so a model that fails on both counts reports "vram_free".
  if (!gpu_lane_fit(*machine.vram_free_bytes, size, kv, native)) return "vram_free";
  if (gpu_is_legacy(machine.compute_cap)) return "gpu_legacy";
  return std::nullopt;
}

nlohmann::json answer_for(const registry::SuggestedModel& row, const HostSpecs& machine) {
  const Verdict verdict = full_verdict(row, machine);
  std::optional<std::string_view> note;
  // A realtime row has no CPU lane to fall back on, so this note replaces the finer GPU reason
  // whenever it is not recommended.
  if (row.has_capability("realtime") && verdict.kind != Verdict::Kind::Recommended) note = "realtime_gpu";
  else note = gpu_rejection_note(machine, row.size_bytes, row.kv_bytes_per_token, row.native_ctx());
  auto text = [](std::optional<std::string_view> s) { return s ? nlohmann::json(std::string(*s)) : nlohmann::json(nullptr); };
  nlohmann::json a = nlohmann::json::object();
  a["model_id"] = std::string(row.id);
  // Both start as null and only the recommended case overwrites them, which keeps the keys present
  // for the other verdicts.
  a["lane"] = nullptr;
  a["headroom_gb"] = nullptr;
  switch (verdict.kind) {
    case Verdict::Kind::Ok:
      a["verdict"] = "ok";
      a["reason"] = text(note);
      break;
    case Verdict::Kind::Recommended:
      a["verdict"] = "recommended";
      // A recommendation can still carry a reason: a model too large for the GPU but fine in RAM
      // gets lane "cpu" with "vram_free".
      a["reason"] = text(note);
      a["lane"] = std::string(verdict.lane);
      a["headroom_gb"] = verdict.headroom_gb;
      break;
    case Verdict::Kind::Warn:
      a["verdict"] = "warn";
      // The failed floor is reported here and the note worked out above is left unused.
      a["reason"] = std::string(verdict.reason);
      break;
  }
  a["min_ram_gb"] = row.min_ram_gb;
  a["min_disk_gb"] = row.min_disk_gb;
  a["min_vram_gb"] = row.min_vram_gb ? nlohmann::json(*row.min_vram_gb) : nlohmann::json(nullptr);
  return a;
}

Result<nlohmann::json> model_store_host_verdict(std::string_view model_id) {
  // Looked up before measuring, so an unknown id costs no probe.
  const registry::SuggestedModel* row = registry::suggested_by_id(model_id);
  if (!row) return fail(fmt::format("model_store: unknown suggested model '{}'", model_id));
  return answer_for(*row, detect());
}

nlohmann::json model_store_host_verdicts() {
  // Measured once for the whole list, since detect may wait up to ten seconds for nvidia-smi, and
  // so that the rows are judged on the same figures.
  const HostSpecs machine = detect();
  nlohmann::json all = nlohmann::json::array();
  for (const auto& row : registry::suggested_models()) all.push_back(answer_for(row, machine));
  return all;
}

}  // namespace quillmere::model_store::host_specs

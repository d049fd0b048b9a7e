/*
 * Runs sd-server processes for image models and keeps a map from model id to process id and port.
 * A request for a server first probes the registered one; otherwise start installs the program,
 * resolves the model's files from its store manifest, turns them into flags, spawns the process
 * and waits until its status address says "ready". Only then is the server entered in the map.
 * servers_mutex_ guards that map: starting, stopping and the exit path change it under the lock
 * and end processes after releasing it, since reaping waits.
 */
#include "local_runtime/sd_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/process_group_reaper.h"
#include "child_process/spawn.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "local_runtime/pins.h"
#include "local_runtime/provision.h"
#include "local_runtime/servers.h"
#include "model_store_core/store_layout.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);

// Manifest slot ids and the flags they become. A table is needed because no rule covers them:
// "diffusion_model" gets hyphens, "llm_vision" keeps its underscore, and both "tae" and "taesd"
// map to --tae.
constexpr std::pair<std::string_view, std::string_view> kSlotFlags[] = {
    {"model", "--model"},
    {"diffusion_model", "--diffusion-model"},
    {"high_noise_diffusion_model", "--high-noise-diffusion-model"},
    {"vae", "--vae"},
    {"llm", "--llm"},
    {"llm_vision", "--llm_vision"},
    {"clip_l", "--clip_l"},
    {"clip_g", "--clip_g"},
    {"t5xxl", "--t5xxl"},
    {"tokenizer", "--tokenizer"},
    {"tae", "--tae"},
    {"taesd", "--tae"},
};

// Alive: a non-blocking wait sees it running, and its /proc entry is there. An ended child is
// left uncollected for the reaper, so its id never names another process's group meanwhile.
bool child_alive(pid_t pid) {
  // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended, leaving si_pid at 0;
  // si_pid equals pid only for an ended child. A nonzero return, as for a process that is not our
  // child, counts as not alive.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid == pid) return false;
  std::error_code ec;
  return fs::exists(fs::path("/proc") / std::to_string(pid), ec);
}

}  // namespace

// Finds the model's manifest and turns its params.sd_slots map into existing files. The id is
// checked first because it becomes a folder name. The first slot that fails ends the whole
// resolution, so a returned spec has a file for each declared slot.
Result<SdImageSpec> resolve_image_spec_in(const layout::DataDir& data_dir, std::string_view id) {
  if (!model_store::is_valid_model_id(id)) return fail("local_runtime: invalid model id");
  std::optional<json> manifest;
  fs::path folder;
  // The user's copy hides the system one. A manifest that cannot be read or is not JSON is passed
  // over, but one that parses is final: a user manifest holding just [] is chosen and then refused
  // as no image model, even if the system folder has a good one.
  for (const char* kind : {"user", "system"}) {
    folder = data_dir / "models" / kind / std::string(id);
    auto text = fsio::read_file(folder / "store-manifest.json");
    if (!text) continue;
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) continue;
    manifest = std::move(parsed);
    break;
  }
  if (!manifest) return fail(fmt::format("local_runtime: image model '{}' is not installed", id));
  std::string type;
  if (manifest->is_object() && manifest->contains("model_type") && (*manifest)["model_type"].is_string())
    type = (*manifest)["model_type"].get<std::string>();
  if (type != "t2i" && type != "i2i" && type != "image")
    return fail(fmt::format("local_runtime: '{}' is not an image model (the sd lane serves [\"t2i\", \"i2i\", \"image\"])", id));
  // Points into manifest, which must stay unchanged while slots is in use.
  const json* slots = nullptr;
  if (manifest->contains("params") && (*manifest)["params"].is_object() && (*manifest)["params"].contains("sd_slots") &&
      (*manifest)["params"]["sd_slots"].is_object())
    slots = &(*manifest)["params"]["sd_slots"];
  if (!slots)
    return fail(fmt::format("local_runtime: image model '{}' carries no params.sd_slots map (the stack declaration)", id));
  if (slots->empty()) return fail(fmt::format("local_runtime: image model '{}' carries an EMPTY sd_slots map", id));

  std::vector<std::string> names;
  for (auto it = slots->begin(); it != slots->end(); ++it) names.push_back(it.key());
  // Sorted names give the same order of flags for the same manifest.
  std::sort(names.begin(), names.end());
  SdImageSpec image{std::string(id), folder, {}};
  for (const auto& slot : names) {
    const json& value = (*slots)[slot];
    if (!value.is_string()) return fail(fmt::format("local_runtime: image model '{}' sd slot '{}' is not a string", id, slot));
    auto file = slot_file_in(folder, id, slot, value.get<std::string>());
    if (!file) return std::unexpected(file.error());
    image.slots.emplace_back(slot, std::move(*file));
  }
  return image;
}

// The name is checked before the join, because the path operator / drops the folder when its right
// side is absolute. A directory, or a path whose status cannot be read, is reported as a missing
// file.
Result<fs::path> slot_file_in(const fs::path& folder, std::string_view id, std::string_view slot, std::string_view name) {
  // A slot names one file in the model's folder: the store's one-name rule.
  if (!model_store::is_valid_model_id(name))
    return fail(fmt::format("local_runtime: model '{}' carries an unsafe sd_slots['{}'] file name", id, slot));
  fs::path path = folder / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return fail(fmt::format("local_runtime: model '{}' sd slot '{}' names a missing file '{}'", id, slot, name));
  return path;
}

// An unknown slot is an error and is not skipped, so a misspelt id stops the start before any
// process is spawned.
Result<std::string> slot_flag(std::string_view slot) {
  for (const auto& [id, flag] : kSlotFlags)
    if (id == slot) return std::string(flag);
  return fail(fmt::format(
      "local_runtime: unknown sd slot '{}' (the manifest's sd_slots must use sd-server's recipe slot ids)", slot));
}

// The server listens on loopback only. Each slot adds two arguments, flag then path: with port
// 8123 and a single "vae" slot the list ends in "--listen-port", "8123", "--offload-to-cpu",
// "--vae" and the file's path.
Result<std::vector<std::string>> sd_server_args(const SdImageSpec& image, std::uint16_t port) {
  std::vector<std::string> args = {"--listen-ip", "127.0.0.1", "--listen-port", std::to_string(port), "--offload-to-cpu"};
  for (const auto& [slot, file] : image.slots) {
    auto flag = slot_flag(slot);
    if (!flag) return std::unexpected(flag.error());
    args.push_back(*flag);
    args.push_back(utils::utf8_lossy(file.string()));
  }
  return args;
}

// Only a body that is not JSON is an error. Valid JSON without a text "state" gives an empty text,
// which sd_model_ready treats as not ready.
Result<std::string> parse_status_state(std::string_view body) {
  json parsed;
  try {
    parsed = json::parse(body);
  } catch (const std::exception& e) {
    return fail(fmt::format("local_runtime: sd status response invalid: {}", e.what()));
  }
  if (parsed.is_object() && parsed.contains("state") && parsed["state"].is_string())
    return parsed["state"].get<std::string>();
  return std::string();
}

// No reply, a status other than 200 and an unreadable body all give no value, since a server that
// is still starting may do any of these. The short timeouts keep one probe from using up the time
// of a start.
std::optional<std::string> sd_status(std::uint16_t port) {
  http_client::Request r;
  r.url = fmt::format("http://127.0.0.1:{}/sdcpp/v1/models/status", port);
  r.connect_timeout = std::chrono::milliseconds(2000);
  r.total_timeout = std::chrono::milliseconds(2000);
  r.max_body_bytes = 1024 * 1024;
  auto got = http_client::perform(r);
  if (!got || got->status != 200) return std::nullopt;
  auto state = parse_status_state(got->body);
  if (!state) return std::nullopt;
  return *state;
}

// An empty optional never equals "ready", so a failed probe is simply not ready.
bool sd_model_ready(std::uint16_t port) { return sd_status(port) == "ready"; }

// No seed is set, so the archive comes from the runtime folder or a download. The closing report
// tells listeners how it ended, under the runtime's name and not a model's id. report is called
// directly and must not be empty.
Result<fs::path> ensure_sd_runtime(const StatusReport& report) {
  auto data = layout::DataDir::find();
  if (!data) return fail("QuillmereData directory not found.");
  ProvisionOptions options;
  options.download.report = report;
  auto program = ensure_runtime_in(*data, pin_table().get(PinId::kSdServer), options);
  report("sd-server", program ? "ready" : "absent", std::nullopt, std::nullopt);
  return program;
}

// Takes the child's process id as its group id too, so the child must lead its own group. Ids of 1
// and below are refused: 1 is the init process, and 0 and negative values select whole sets of
// processes in kill and waitpid. The final waitpid collects the child, which child_alive
// deliberately leaves uncollected, and blocks until it has ended.
void reap_sd_server_group(pid_t pid) {
  if (pid <= 1) return;
  const pid_t groups[] = {pid};
  app::reap_process_groups(groups, app::ReapTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
  ::waitpid(pid, nullptr, 0);
}

// A port is returned only for a registered server that answers "ready". The callback receives an
// entry already taken out of the map and ends its processes, so they do not run on untracked.
std::optional<std::uint16_t> ImageServers::warm_sd_port(std::string_view model_id) {
  return probe_registered(servers_mutex_, servers_, model_id, sd_model_ready, [&](const Entry& removed) {
    spdlog::warn("[SPEC_636-D] the sd-server for {} (pid {}) is registered but not ready — reaping", model_id, removed.pid);
    reap_sd_server_group(removed.pid);
  });
}

// Hands start_under_claim two steps: warm_sd_port to find a usable server, and start to launch one
// before the deadline. The lambdas refer to the local id, so they must not outlive this call.
Result<std::uint16_t> ImageServers::ensure_image_server(std::string_view model_id, std::chrono::milliseconds wait) {
  const std::string id(model_id);
  return start_under_claim(
      claims_, id, wait, [&] { return warm_sd_port(id); }, [&](Clock::time_point deadline) { return start(id, deadline); },
      "timed out waiting for the image runtime to start");
}

// Everything that can fail without a process, from the data directory to the arguments, is done
// before the spawn, so those returns have nothing to reap. Once a process exists, it is either
// registered or reaped.
Result<std::uint16_t> ImageServers::start(const std::string& id, Clock::time_point deadline) {
  report_(id, "starting", std::nullopt, std::nullopt);
  auto data = layout::DataDir::find();
  if (!data) return fail("QuillmereData directory not found.");
  auto program = ensure_sd_runtime(report_);
  if (!program) return std::unexpected(program.error());
  auto image = resolve_image_spec_in(*data, id);
  if (!image) return std::unexpected(image.error());
  auto port = pick_free_port();
  if (!port) return std::unexpected(port.error());
  // The logs live inside the sd-server runtime folder, one file per model. The id can be part of
  // the file name because resolve_image_spec_in has already refused invalid ids.
  const fs::path log_dir = runtime_dir_in(*data, pin_table().get(PinId::kSdServer)) / "logs";
  if (auto ec = fsio::create_private_dirs(log_dir)) return fail("local_runtime: failed to create the sd log dir: " + ec.message());
  const fs::path log_path = log_dir / ("sd-" + id + ".log");
  auto log = open_server_log(log_path, "local_runtime: failed to open the sd runtime log: ",
                             "local_runtime: failed to clone the sd runtime log: ");
  if (!log) return std::unexpected(log.error());
  auto args = sd_server_args(*image, *port);
  if (!args) return std::unexpected(args.error());
  auto spawned = spawn_logged(*program, std::move(*args), *log);
  if (!spawned) return fail("local_runtime: failed to spawn sd-server: " + spawned.error());
  const pid_t pid = *spawned;
  spdlog::info("[SPEC_636-D] sd-server spawning for {} (port {}, pid {})", id, *port, pid);

  std::string failure;
  // The second probe lets a crash during loading be reported as an exit instead of using up the
  // time until the deadline.
  switch (wait_until_ready([&] { return sd_model_ready(*port); }, [&] { return !child_alive(pid); }, deadline)) {
    case StartWait::kReady:
      break;
    case StartWait::kExited:
      failure = "the image runtime exited during startup (see the runtime log)";
      break;
    case StartWait::kTimedOut:
      failure = "timed out waiting for the image runtime to load the model";
      break;
  }
  // Reaped even when the child has already exited: it still has to be collected, and other
  // processes of its group may remain.
  if (!failure.empty()) {
    reap_sd_server_group(pid);
    report_(id, "absent", std::nullopt, std::nullopt);
    return fail(failure);
  }

  std::optional<Entry> replaced;
  {
    std::lock_guard lock(servers_mutex_);
    // try_emplace leaves an existing entry as it is. The old one is then copied out and
    // overwritten, so lookups go straight from the old server to the new one.
    auto [it, inserted] = servers_.try_emplace(id, Entry{pid, *port});
    if (!inserted) {
      replaced = it->second;
      it->second = Entry{pid, *port};
    }
  }
  if (replaced) reap_sd_server_group(replaced->pid);  // never left running untracked
  // Reported after registration, so a listener that reacts by asking for the server finds it.
  report_(id, "ready", std::nullopt, *port);
  spdlog::info("[SPEC_636-D] sd-server ready for {} on 127.0.0.1:{} (model context loaded)", id, *port);
  return *port;
}

// The entry goes first and the process second, so no new lookup gets the port of a server being
// stopped. Without an entry nothing happens and nothing is reported.
void ImageServers::stop_image_server(std::string_view model_id) {
  std::optional<Entry> removed;
  {
    std::lock_guard lock(servers_mutex_);
    auto it = servers_.find(model_id);
    if (it == servers_.end()) return;
    removed = it->second;
    servers_.erase(it);
  }
  spdlog::info("[SPEC_636-D] stopping image runtime for {} (port {})", model_id, removed->port);
  reap_sd_server_group(removed->pid);
  report_(model_id, "absent", std::nullopt, std::nullopt);
}

// Empties the map, then reaps all groups in one call, so the grace period is not spent once per
// server. Each child is then collected.
void ImageServers::kill_all_at_exit() {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(servers_mutex_);
    for (auto& [id, e] : servers_) groups.push_back(e.pid);
    servers_.clear();
  }
  if (groups.empty()) return;
  spdlog::info("[SPEC_636-D] exit reaper: killing {} image runtime group(s)", groups.size());
  app::reap_process_groups(groups, app::ReapTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
  for (pid_t pid : groups) ::waitpid(pid, nullptr, 0);
}

// A snapshot: the server may end or be replaced as soon as the lock is released.
std::optional<pid_t> ImageServers::server_pid(std::string_view model_id) const {
  std::lock_guard lock(servers_mutex_);
  auto it = servers_.find(model_id);
  if (it == servers_.end()) return std::nullopt;
  return it->second.pid;
}

// Tells whether the process runs, not whether it answers; sd_generate uses it to decide if a
// failed poll is worth repeating.
bool ImageServers::server_alive(std::string_view model_id) const {
  auto pid = server_pid(model_id);
  if (!pid) return false;
  // An ended child that is not collected yet keeps its /proc entry, as a zombie: that is no server.
  auto stat = fsio::read_file(fs::path("/proc") / std::to_string(*pid) / "stat");
  if (!stat) return false;
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // ')', so the last one is searched. For "4711 (sd-server) Z 1" the four characters from there
  // are ") Z " and the result is false; with S in place of Z it is true. A text without ')' counts
  // as alive.
  auto close = stat->rfind(')');
  return close == std::string::npos || stat->compare(close, 4, ") Z ") != 0;
}

// The shared instance and default argument of sd_generate; it is made on first use.
ImageServers& image_servers() {
  static ImageServers servers;
  return servers;
}

// Covers the servers of the shared instance only, not those of another ImageServers object.
void kill_all_sd_servers_at_exit() { image_servers().kill_all_at_exit(); }

}  // namespace quillmere::local_runtime

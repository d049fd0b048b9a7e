/*
 * Runs one speech request as a child process and returns the path of the finished file. The data
 * directory, the program, the model's weights and the output folder are all settled before the
 * spawn, so those failures leave no child to clean up. After it, the wait only observes that the
 * child has ended; synthesize_with_llama_tts collects it on both the success and the timeout path,
 * then judges the exit status and the output file.
 */
#include "llama_tts/llama_tts.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "local_runtime/commands.h"
#include "local_runtime/launch_args.h"
#include "local_runtime/servers.h"
#include "onnx_env/session.h"
#include "utils/data_dir.h"

namespace quillmere::llama_tts {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPoll{50};

// The system's words for a wait status, as "exit status: 1" or "signal: 9 (SIGKILL)".
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The abbreviation comes without its prefix, as "KILL", so the format adds "SIG". It is null
    // for a number the system doesn't know, which prints as "SIG?".
    const char* name = sigabbrev_np(sig);
    return fmt::format("signal: {} (SIG{}){}", sig, name ? name : "?", WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return fmt::format("wait status: {}", status);
}

}  // namespace

Result<std::pair<fs::path, std::optional<fs::path>>> resolve_tts_weights_in(const layout::DataDir& data_dir,
                                                                            std::string_view model_id) {
  // The id becomes a path component below, so it is checked before any path is built from it.
  if (!local_runtime::is_valid_model_id(model_id)) return fail("local_runtime: invalid model id");
  std::optional<fs::path> folder;
  nlohmann::json manifest;
  // The user folder is tried before the system one, and the first manifest that reads and parses
  // wins. A broken user manifest falls through to the system copy, but one that parses with the
  // wrong model_type does not, since the type is tested only after the loop.
  for (const char* root : {"user", "system"}) {
    const fs::path candidate = data_dir / "models" / root / std::string(model_id);
    auto text = fsio::read_file(candidate / "store-manifest.json");
    if (!text) continue;
    try {
      manifest = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception&) {
      continue;
    }
    folder = candidate;
    break;
  }
  if (!folder) return fail(fmt::format("local_runtime: tts model '{}' is not installed", model_id));
  // The tests run in this order because each relies on the one before: a lookup needs an object,
  // the iterator must not be the end, and reading a non-string as a string would throw.
  const auto type = manifest.is_object() ? manifest.find("model_type") : manifest.end();
  if (!manifest.is_object() || type == manifest.end() || !type->is_string() || type->get<std::string>() != "tts")
    return fail(fmt::format("local_runtime: '{}' is not a TTS model (the tts lane serves TTS GGUFs)", model_id));
  auto ggufs = local_runtime::find_chat_ggufs_in(*folder);
  if (!ggufs) return fail(fmt::format("local_runtime: no GGUF weights in the store dir of '{}'", model_id));
  return *ggufs;
}

child_process::SpawnSpec tts_command_in(const fs::path& program, const ort_tts::TtsRequest& request, const fs::path& weights,
                                        const std::optional<fs::path>& projector, unsigned threads) {
  child_process::SpawnSpec command;
  command.program = program.string();
  command.args = {"-m", weights.string(), "-p", request.text, "-o", request.out_path.string(), "--threads", std::to_string(threads)};
  if (projector) command.args.insert(command.args.end(), {"--mmproj", projector->string()});
  // The voice holds one alternative at a time, so at most one of the two flags is added; any other
  // alternative adds neither.
  if (const auto* style = std::get_if<ort_tts::VoiceStyleName>(&request.voice)) {
    command.args.insert(command.args.end(), {"--tts-voice", style->name});
  } else if (const auto* reference = std::get_if<ort_tts::VoiceReference>(&request.voice)) {
    command.args.insert(command.args.end(), {"--tts-speaker-file", reference->path.string()});
  }
  if (request.language) command.args.insert(command.args.end(), {"--tts-lang", *request.language});
  command.in = child_process::Stdio::Null;
  command.out = child_process::Stdio::Inherit;
  command.err = child_process::Stdio::Inherit;
  // The group lets the timeout path signal the child together with any processes it started that
  // stayed in the group.
  command.grouping = child_process::Grouping::OwnGroup;
  return command;
}

// The child is checked before the clock, so one that has already ended counts as finished even
// when the deadline has passed. The deadline is noticed only between sleeps: with 120 ms left,
// checks fall near 0, 50, 100 and 150 ms, and the timeout is reported at about 150.
Status wait_with_deadline(pid_t child, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Zeroed on each round: with WNOHANG, waitid also returns 0 while the child is still running,
    // and then only si_pid tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie for the caller to collect.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return fail(fmt::format("local_runtime: tts process wait failed: {}", std::strerror(errno)));
    if (info.si_pid == child) return {};
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string("local_runtime: tts synthesis timed out"));
    std::this_thread::sleep_for(kPoll);
  }
}

Result<fs::path> synthesize_with_llama_tts(const ort_tts::TtsRequest& request, std::chrono::milliseconds limit) {
  // tts_command_in puts no instruction on the command line, so it is logged here instead of passed
  // on.
  ort_tts::log_dropped_instruction("the pinned llama-tts has no delivery channel", request.instruct,
                                   " \u2014 the voice timbre alone rides");
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto server = local_runtime::local_runtime_ensure_llama_server();
  if (!server) return fail(std::move(server.error()));
  // The program is looked up beside the server: a server at /rt/bin/x gives /rt/bin/llama-tts.
  const fs::path program = fs::path(*server).parent_path() / "llama-tts";
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return fail(fmt::format(
        "local_runtime: llama-tts missing from the runtime dir ({}) \u2014 the pinned archive carries it; re-provision",
        program.string()));
  auto weights = resolve_tts_weights_in(*data, request.model_id);
  if (!weights) return fail(std::move(weights.error()));
  const fs::path parent = request.out_path.parent_path();
  // A bare name such as "out.wav" has an empty parent, and there is no folder to create.
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(fmt::format("local_runtime: failed to create {}: {}", parent.string(), ec.message()));
  }
  const auto threads = static_cast<unsigned>(onnx_env::available_processors());
  auto spawned = child_process::spawn(tts_command_in(program, request, weights->first, weights->second, threads));
  if (!spawned) return fail("local_runtime: failed to spawn llama-tts: " + spawned.error());
  const pid_t pid = spawned->pid;
  // A failed wait is handled like a timeout. The negative pid signals the whole group, and the
  // kill comes before the reap because an uncollected child keeps its pid from being reused, so
  // the signal can't reach an unrelated group.
  if (auto waited = wait_with_deadline(pid, std::chrono::steady_clock::now() + limit); !waited) {
    ::kill(-pid, SIGKILL);
    (void)child_process::reap(pid);
    return fail(std::move(waited.error()));
  }
  int status = 0;
  pid_t got;
  // The child has already ended, so this collects its status without a real wait; a call
  // interrupted by a signal is repeated.
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return fail(fmt::format("tts wait failed: {}", std::strerror(errno)));
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A child
  // ended by a signal fails here too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(fmt::format("local_runtime: llama-tts exited with {} \u2014 see the runtime log", status_text(status)));
  // Exit code 0 alone is not taken as success: a regular file must also be at the path. Its
  // contents are not examined.
  if (!fs::is_regular_file(request.out_path, ec))
    return fail(fmt::format("local_runtime: llama-tts reported success but wrote no WAV at {}", request.out_path.string()));
  return request.out_path;
}

}  // namespace quillmere::llama_tts

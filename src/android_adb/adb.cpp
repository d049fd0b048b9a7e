#include "android_adb/adb.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "child_process/environment.h"
#include "child_process/spawn.h"
#include "toolchain_env/toolchain_env.h"
#include "toolchain_sdk_bootstrap/inventory.h"
#include "utils/utf8.h"

namespace quillmere::android_adb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTailBytes = 2000;

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string keep_tail(std::string text, std::size_t cap) {
  if (text.size() <= cap) return text;
  std::size_t cut = text.size() - cap;
  while (cut < text.size() && continuation(static_cast<unsigned char>(text[cut]))) ++cut;
  return text.substr(cut);
}

std::string log_tail(std::string_view text) { return keep_tail(std::string(text), kTailBytes); }

std::string stderr_tail(std::string_view bytes) { return log_tail(utils::utf8_lossy(bytes)); }

std::string exit_rendering(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("Some({})", WEXITSTATUS(wait_status));
  return "None";
}

Result<fs::path> adb_path() { return toolchain_sdk_bootstrap::platform_tools_adb(); }

Result<fs::path> sdk_root_from_adb() {
  auto adb = adb_path();
  if (!adb) return fail(adb.error());
  const fs::path tools = adb->parent_path();
  if (tools.empty() || tools == *adb || !tools.has_relative_path())
    return fail("the adb path has no SDK root above it: impossible layout");
  return tools.parent_path();
}

EnvPairs android_env_pairs(const fs::path& cache_root, const fs::path& sdk_root) {
  return {{"ANDROID_USER_HOME", text_of(cache_root / "android-user")},
          {"ANDROID_AVD_HOME", text_of(cache_root / "android-user" / "avd")},
          {"ANDROID_SDK_ROOT", text_of(sdk_root)}};
}

Result<EnvPairs> android_env() {
  std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
  if (!cache)
    return fail(
        "the toolchain cache root is unresolvable (no QuillmereData dir) — there is no android-user home to pin");
  auto sdk = sdk_root_from_adb();
  if (!sdk) return fail(sdk.error());
  return android_env_pairs(*cache, *sdk);
}

std::vector<std::string> child_environment(const EnvPairs& pairs) {
  std::vector<std::string> env;
  // Where the adb server listens is the user's choice of adb itself; nothing else of the
  // program's environment (keys, tokens) reaches the Android tools.
  for (const char* name : {"ANDROID_ADB_SERVER_PORT", "ANDROID_ADB_SERVER_ADDRESS", "ADB_SERVER_SOCKET"}) {
    if (const char* v = std::getenv(name)) env.push_back(fmt::format("{}={}", name, v));
  }
  for (const auto& [k, v] : pairs) env.push_back(k + "=" + v);
  return env;
}

Result<Captured> run_captured(const fs::path& program, const std::vector<std::string>& args, const EnvPairs& env,
                              std::chrono::milliseconds timeout) {
  child_process::SpawnSpec launch;
  launch.program = program.native();
  launch.args = args;
  launch.extra_environment = child_environment(env);
  launch.in = child_process::Stdio::Null;
  auto child = child_process::spawn(launch);
  if (!child) return fail(child.error());
  Captured cap;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  child_process::Fd* fds[2] = {&child->out, &child->err};
  std::string* sinks[2] = {&cap.out, &cap.err};
  while (*fds[0] || *fds[1]) {
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i]) {
        p[n] = {fds[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      cap.timed_out = true;
      break;
    }
    int r = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) fds[which[k]]->reset();
    }
  }
  if (cap.timed_out) {
    ::kill(-child->pid, SIGKILL);
    ::kill(child->pid, SIGKILL);
  }
  std::optional<int> status = child_process::reap(child->pid);
  cap.wait_status = status.value_or(0);
  return cap;
}

Result<std::string> run_adb(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto adb = adb_path();
  if (!adb) return fail(adb.error());
  auto env = android_env();
  if (!env) return fail(env.error());
  auto run = run_captured(*adb, args, *env, timeout);
  if (!run) return fail(fmt::format("adb spawn failed ({}): {}", text_of(*adb), run.error()));
  if (run->timed_out)
    return fail(fmt::format("adb {} timed out after {} s (killed):\n{}", join(args),
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), stderr_tail(run->err)));
  if (WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0) return utils::utf8_lossy(std::move(run->out));
  return fail(fmt::format("adb {} failed (exit {}):\n{}", join(args), exit_rendering(run->wait_status),
                          stderr_tail(run->err)));
}

}  // namespace quillmere::android_adb

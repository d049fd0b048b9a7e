/*
 * Answers separately whether the emulator can run: each verdict is either success or a sentence
 * with the reason. probe_avd runs them and stores the results side by side, so one failing check
 * does not hide the others, and avd_row turns the stored probe into JSON. The sandbox check
 * differs from the rest in that it starts a confined child and polls it under a short deadline.
 */
#include "device_preview/verdicts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "executor/shell_exec.h"
#include "security/whitelist.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

constexpr auto kKvmProbeDeadline = std::chrono::seconds(3);
constexpr auto kKvmProbePoll = std::chrono::milliseconds(20);
// `-list-avds` only reads the AVD folder.
constexpr auto kListAvdsTimeout = std::chrono::seconds(30);

}  // namespace

// Opens the device for reading and writing, because an existing node may still refuse this user.
// The descriptor is closed at once; only the outcome matters.
Status kvm_verdict(const fs::path& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("KVM is not accessible at {} ({}) — the emulator needs /dev/kvm (check the firmware "
                            "virtualization switch and the kvm group membership)",
                            text_of(device), std::strerror(errno)));
  ::close(fd);
  return {};
}

// Reasons that begin with "unprobed" mean the check could not be carried out, whereas "denied"
// means the confined shell ran and could not open the device.
Status kvm_sandbox_verdict() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("unprobed: the engine binary is unresolvable: {}", ec.message()));
  const std::string name = exe.filename().native();
  // The name must match exactly, since the program found here is the one that gets started for the
  // confined child.
  if (name != "quillmere-engine" && name != "qm-invoke")
    return fail(fmt::format("unprobed: the engine binary is unresolvable: {} is not the engine program", text_of(exe)));
  return kvm_sandbox_verdict_with(exe);
}

Status kvm_sandbox_verdict_with(const fs::path& exe) {
  // The shell command opens the device read-write on descriptor 9 and does nothing else, so its
  // exit code is the answer: 0 only if the open worked.
  auto child = executor::shell_exec::spawn_confined_with_verdict(exe, security::Whitelist{}, "exec 9<>/dev/kvm", std::nullopt, {});
  if (!child) return fail(fmt::format("unprobed: the confined spawn refused: {}", child.error()));
  // The child's output is not used, so both pipe ends are closed here to avoid leaking descriptors
  // on each probe.
  if (child->stdout_fd >= 0) ::close(child->stdout_fd);
  if (child->stderr_fd >= 0) ::close(child->stderr_fd);
  const auto deadline = std::chrono::steady_clock::now() + kKvmProbeDeadline;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, which leads to the deadline test and a 20 ms
    // sleep. With a 3 s deadline that is at most about 150 rounds.
    pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r < 0) return fail(fmt::format("unprobed: the wait failed: {}", std::strerror(errno)));
    if (r == child->pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail(fmt::format("denied — the confined open failed (exit {}); the sandbox's /dev/kvm carve-out is missing "
                              "or the device is group-restricted",
                              android_adb::exit_rendering(status)));
    }
    // The negative pid signals the child's whole process group, and the second kill reaches the
    // child itself even if it leads no group. The blocking waitpid then reaps it, so no zombie is
    // left.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-child->pid, SIGKILL);
      ::kill(child->pid, SIGKILL);
      ::waitpid(child->pid, &status, 0);
      return fail("unprobed: the confined probe timed out (killed)");
    }
    std::this_thread::sleep_for(kKvmProbePoll);
  }
}

Status emulator_binary_verdict(const fs::path& sdk_root) {
  const fs::path program = sdk_root / "emulator" / "emulator";
  std::error_code ec;
  if (fs::exists(program, ec)) return {};
  return fail(fmt::format("the emulator binary is absent at {} — the emulator package is not provisioned (the SDK "
                          "bootstrap installs `emulator` + a system image)",
                          text_of(program)));
}

// Gives one name per non-blank line, in order. For "a\n\nb\n" the steps start at 0, 2, 3 and 5:
// "a", a blank, "b", and an empty rest at the end of the text, where no newline is found and the
// loop stops. Empty input gives an empty list.
std::vector<std::string> parse_avd_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        utils::trim_whitespace(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Result<std::vector<std::string>> list_avds(const fs::path& sdk_root, const android_adb::EnvPairs& env) {
  const fs::path program = sdk_root / "emulator" / "emulator";
  auto run = android_adb::run_captured(program, {"-list-avds"}, env, kListAvdsTimeout);
  if (!run) return fail(fmt::format("emulator spawn failed ({}): {}", text_of(program), run.error()));
  // The exit status counts only when the run did not time out; a timeout is shown as exit "None"
  // in the error.
  if (!run->timed_out && WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0)
    return parse_avd_list(utils::utf8_lossy(run->out));
  return fail(fmt::format("emulator -list-avds failed (exit {}):\n{}",
                          run->timed_out ? std::string("None") : android_adb::exit_rendering(run->wait_status),
                          android_adb::stderr_tail(run->err)));
}

AvdProbe probe_avd() {
  AvdProbe probe;
  auto env = android_adb::android_env();
  auto sdk = android_adb::sdk_root_from_adb();
  if (!sdk)
    probe.emulator_binary = fail(
        "the SDK root is unresolvable (adb not provisioned) — run android_sdk_bootstrap with [\"platform-tools\", ...] "
        "first");
  else
    probe.emulator_binary = emulator_binary_verdict(*sdk);
  // Listing needs both the SDK root and the emulator program. If it is skipped or fails, avds
  // stays empty and no separate reason is recorded.
  if (sdk && probe.emulator_binary) {
    if (auto avds = list_avds(*sdk, env ? *env : android_adb::EnvPairs{})) probe.avds = std::move(*avds);
  }
  // The KVM checks do not depend on the SDK, so they run even when adb or the emulator is missing.
  probe.kvm_host = kvm_verdict("/dev/kvm");
  probe.kvm_sandbox_access = kvm_sandbox_verdict();
  return probe;
}

nlohmann::json avd_row(const AvdProbe& probe) {
  return {{"kvm_host", probe.kvm_host ? std::string("ok") : probe.kvm_host.error()},
          {"kvm_sandbox_access", probe.kvm_sandbox_access ? std::string("granted") : probe.kvm_sandbox_access.error()},
          {"emulator_binary", probe.emulator_binary ? std::string("ok") : probe.emulator_binary.error()},
          {"avds", probe.avds}};
}

}  // namespace quillmere::device_preview

/*
 * Boots one AVD without a window and hands back its adb serial and process id. The boot notes the
 * emulators already known to adb, spawns a new one, gives its standard error to a reader thread,
 * then polls adb in two rounds: first until a new serial appears, then until that serial reports a
 * finished boot. Both rounds share one deadline and one exit flag. Reader threads outlive the boot
 * that made them, so they are gathered in one list and joined at exit, after the emulators are
 * gone.
 */
#include "device_preview/emulator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "android_adb/adb.h"
#include "android_adb/emulator_children.h"
#include "child_process/spawn.h"
#include "device_preview/devices.h"
#include "device_preview/progress.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBootLogCap = 4000;

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

struct BootLog {
  std::mutex mutex;
  std::string text;
};

// The boot-log readers; each ends when its emulator's standard error closes. Joined at exit.
struct LogThreads {
  std::mutex mutex;
  std::vector<std::thread> threads;
};
// Allocated once and never destroyed: destroying a list that still holds joinable threads at
// program exit would call std::terminate.
LogThreads& log_threads() {
  static auto* t = new LogThreads();
  return *t;
}

// Whole seconds, rounded down: 2900 ms after the start gives 2.
std::uint64_t seconds_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

}  // namespace

namespace {
std::atomic<bool> g_exiting{false};
}  // namespace

void set_previews_exiting() { g_exiting = true; }
bool previews_exiting() { return g_exiting; }

// Blocks until each reader sees its pipe close, so emulators must be killed first or this waits as
// long as they live.
void join_boot_log_threads() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(log_threads().mutex);
    // The list is emptied under the lock but joined outside it, so a boot that is adding its
    // reader does not have to wait for the joins.
    all.swap(log_threads().threads);
  }
  for (auto& t : all) {
    if (t.joinable()) t.join();
  }
}

Result<fs::path> avd_lock_path(std::string_view avd_name) {
  std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
  if (!cache)
    return fail(
        "the toolchain cache root is unresolvable (no QuillmereData dir) — there is no android-user home to read the "
        "AVD lock from");
  return *cache / "android-user" / "avd" / (std::string(avd_name) + ".avd") / "multiinstance.lock";
}

// Probes the lock instead of holding it: the lock is tried without blocking and released before
// returning, so the emulator started next can take it. O_CREAT makes a lock file that does not
// exist yet count as free, while a missing AVD folder still fails at the open.
Status avd_lock_verdict(std::string_view avd_name, const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(fmt::format("the AVD `{}` lock file is unreadable at {}: {}", avd_name, text_of(lock_path),
                            std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(fmt::format("the AVD {} is already in use by a live emulator — stop it (device_preview_stop, or adb "
                            "emu kill) before starting again",
                            avd_name));
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return {};
}

// getprop ends its answer with a newline, so "1\n" must be trimmed to match. The blank answer
// given while the property is unset counts as not booted.
bool boot_completed_verdict(std::string_view out) { return utils::trim_whitespace(out) == "1"; }

Result<Booted> boot_avd_headless_returning_child(std::string_view avd_name,
                                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                 BootTiming timing) {
  auto sdk = android_adb::sdk_root_from_adb();
  if (!sdk) return fail(sdk.error());
  const fs::path program = *sdk / "emulator" / "emulator";
  std::error_code ec;
  if (!fs::exists(program, ec))
    return fail(fmt::format("the emulator binary is absent at {} — run the provisioning (device_preview_start does it "
                            "on the avd track)",
                            text_of(program)));
  // Must be collected before the spawn: new_emulator_serial is given this list to tell the new
  // emulator from those already running, and a later listing could already contain the new one.
  std::vector<std::string> before;
  if (auto rows = list_devices()) {
    for (const DeviceRow& r : *rows) {
      if (r.is_emulator) before.push_back(r.serial);
    }
  }
  auto env = android_adb::android_env();
  if (!env) return fail(env.error());
  child_process::SpawnSpec launch;
  launch.program = program.native();
  launch.args = {"-avd", std::string(avd_name), "-no-window", "-no-audio", "-gpu", "host", "-no-snapshot"};
  launch.extra_environment = android_adb::child_environment(*env);
  launch.in = child_process::Stdio::Null;
  launch.out = child_process::Stdio::Null;  // never read: a full pipe would stall the emulator
  auto child = child_process::spawn(launch);
  if (!child) return fail(fmt::format("the emulator spawn failed: {}", child.error()));
  const pid_t pid = child->pid;
  auto log = std::make_shared<BootLog>();
  {
    // The descriptor passes from the child object to the reader thread, which closes it. The
    // reader goes on after a successful boot, so the log is shared by pointer, not by reference to
    // this frame. Its constant reading also keeps the emulator from stalling on a full error pipe.
    int fd = child->err.release();
    std::lock_guard lock(log_threads().mutex);
    log_threads().threads.emplace_back([fd, log] {
      char buf[1024];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard l(log->mutex);
        log->text = android_adb::keep_tail(log->text + utils::utf8_lossy(std::string_view(buf, n)), kBootLogCap);
      }
      ::close(fd);
    });
  }
  const std::uint64_t total = static_cast<std::uint64_t>(timing.deadline.count());
  const auto start = Clock::now();
  // One deadline for both rounds: with the default 240 s, an emulator that registers after 30 s
  // has 210 s left to finish booting. It is tested at the top of a round, so a sleep or adb call
  // under way can run past it.
  const auto deadline = start + timing.deadline;
  // Failures after the spawn must not leave the emulator running, so the kill and the error text
  // are kept together here.
  auto give_up = [&](std::string text) -> Result<Booted> {
    android_adb::kill_and_reap(pid);
    return fail(std::move(text));
  };
  std::optional<std::string> serial;
  while (!serial) {
    if (previews_exiting()) return give_up("the program is exiting: the emulator boot was stopped");
    if (Clock::now() >= deadline) {
      android_adb::kill_and_reap(pid);
      std::string text;
      {
        std::lock_guard l(log->mutex);
        // The reader may still be appending, so the text is copied under its mutex and formatted
        // afterwards.
        text = log->text;
      }
      return fail(fmt::format("the emulator never registered with adb within {}s: its own log:\n{}", total,
                              honest_boot_log(text)));
    }
    progress(seconds_since(start), total);
    std::this_thread::sleep_for(timing.poll);
    auto out = android_adb::run_adb({"devices", "-l"});
    if (!out) return give_up(fmt::format("adb went away during the boot wait: {}", out.error()));
    // Stays empty until adb lists an emulator that was not there before, which keeps the loop
    // going.
    serial = new_emulator_serial(*out, before);
  }
  for (;;) {
    if (previews_exiting()) return give_up("the program is exiting: the emulator boot was stopped");
    if (Clock::now() >= deadline) {
      // logcat is read from the running emulator, so it has to be fetched before give_up kills it.
      // If the fetch fails, its error takes the place of the log.
      auto logcat = android_adb::run_adb({"-s", *serial, "shell", "logcat", "-d", "-t", "200"});
      std::string shown = logcat ? *logcat : fmt::format("(logcat failed: {})", logcat.error());
      return give_up(fmt::format("the emulator `{}` registered but never completed its boot within {}s — its logcat "
                                 "tail:\n{}",
                                 *serial, total, honest_boot_log(shown)));
    }
    progress(seconds_since(start), total);
    std::this_thread::sleep_for(timing.poll);
    auto out = android_adb::run_adb({"-s", *serial, "shell", "getprop", "sys.boot_completed"});
    if (!out) {
      // An emulator is often offline for a while as it boots: that is waited out to the deadline.
      if (out.error().find("device offline") != std::string::npos) continue;
      return give_up(fmt::format("adb went away during the boot wait: {}", out.error()));
    }
    // On success the process is left running and unreaped: the caller receives the pid and with it
    // the duty to end the emulator.
    if (boot_completed_verdict(*out)) return Booted{*serial, pid};
  }
}

}  // namespace quillmere::device_preview

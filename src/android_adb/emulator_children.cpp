#include "android_adb/emulator_children.h"

#include <signal.h>

#include "child_process/spawn.h"

namespace quillmere::android_adb {

EmulatorChildren& emulator_children() {
  static auto* registry = new EmulatorChildren();
  return *registry;
}

void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  child_process::reap(pid);
}

bool kill_emulator_for_session(const std::string& session_id) {
  EmulatorChildren& reg = emulator_children();
  // Held through the kill and the wait, so a second removal of the same id waits and finds nothing.
  std::lock_guard lock(reg.mutex);
  auto it = reg.by_session.find(session_id);
  if (it == reg.by_session.end()) return false;
  const pid_t pid = it->second;
  reg.by_session.erase(it);
  kill_and_reap(pid);
  return true;
}

void reap_emulator_for_session(const std::string& session_id) { (void)kill_emulator_for_session(session_id); }

}  // namespace quillmere::android_adb

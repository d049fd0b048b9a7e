// The emulators the device preview booted, by the stream session they serve: the start chain
// parks a child here once its stream is up; the stop chain and the end of the stream kill and
// reap it. Only children of this program are ever registered, so nothing else is ever killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

namespace quillmere::android_adb {

struct EmulatorChildren {
  std::mutex mutex;
  std::map<std::string, pid_t> by_session;
};
EmulatorChildren& emulator_children();

// Kills (SIGKILL to its group) and reaps the child of `pid`; errors ignored.
void kill_and_reap(pid_t pid);
// True when a child was registered under the id (it is now removed, killed and reaped).
bool kill_emulator_for_session(const std::string& session_id);
void reap_emulator_for_session(const std::string& session_id);

}  // namespace quillmere::android_adb

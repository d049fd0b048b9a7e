// Stopping child process groups: SIGTERM to every group, a grace period polled in short steps
// while any group is still alive, then SIGKILL to every group. Exited children of this process
// that belong to the groups are collected while polling, so a group that honours SIGTERM ends the
// wait at once instead of lingering as zombies until the grace runs out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>

namespace quillmere::app {

struct ReapTiming {
  std::chrono::milliseconds grace{1000};
  std::chrono::milliseconds poll{50};
};

// True while any process of the group is still running; zombies (ended, not yet collected by
// their parent) do not count.
bool process_group_alive(pid_t pgid);

// Stops the groups as described above; only groups still alive after the grace get SIGKILL (a
// group id that is free again may soon name someone else's group).
// Group ids <= 1 are skipped: signalling them would reach this process's own group or every
// process the caller may signal.
void reap_process_groups(std::span<const pid_t> groups, ReapTiming timing = {});

}  // namespace quillmere::app

#include "app/process_group_reaper.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace quillmere::app {

namespace {

// Collects exited children of ours in the group without blocking.
void collect_exited(pid_t pgid) {
  for (;;) {
    pid_t r = waitpid(-pgid, nullptr, WNOHANG);
    if (r <= 0) return;  // none ready, or none of ours in that group (ECHILD)
  }
}

bool any_alive(const std::vector<pid_t>& groups) {
  for (pid_t g : groups) {
    collect_exited(g);
    if (process_group_alive(g)) return true;
  }
  return false;
}

}  // namespace

bool process_group_alive(pid_t pgid) {
  if (pgid <= 1) return false;
  if (kill(-pgid, 0) != 0 && errno != EPERM) return false;
  // The group still has members, but they may all be zombies waiting for a parent (init in a
  // container may never collect them): those have ended and do not count.
  DIR* proc = opendir("/proc");
  if (!proc) return true;
  bool alive = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so parse after the
    // last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  closedir(proc);
  return alive;
}

void reap_process_groups(std::span<const pid_t> groups, ReapTiming timing) {
  std::vector<pid_t> targets;
  for (pid_t g : groups) {
    if (g > 1) targets.push_back(g);
  }
  if (targets.empty()) return;

  for (pid_t g : targets) kill(-g, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timing.grace;
  while (any_alive(targets) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(timing.poll);
  }
  // Only groups still alive get SIGKILL: the id of a group that is gone may already name a new one.
  for (pid_t g : targets) {
    if (process_group_alive(g)) kill(-g, SIGKILL);
  }
  for (pid_t g : targets) collect_exited(g);
}

}  // namespace quillmere::app

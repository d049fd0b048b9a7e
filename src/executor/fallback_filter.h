// The seccomp filter a confined child installs for what its kernel's Landlock cannot confine, so
// that the sandbox holds at every Landlock level.
//
// Unix sockets (below the level that has both the Unix-socket right and the abstract-socket
// scope): Landlock leaves connect(2) and sendmsg(2) to sockets outside the session alone there,
// and a connection to the session bus, a display server or a key agent is a way out of the
// sandbox; so the child may not create Unix sockets at all. Refused with EACCES, as a denied file
// is: socket(AF_UNIX, ...) of any type, and a datagram socketpair (a datagram socket may be
// connected again, or given a recipient with each message, so a pair would reach any datagram
// socket by name). A stream or sequenced-packet socketpair stays allowed: it cannot be connected
// anywhere else, and it is how a child talks to its own children. io_uring answers ENOSYS, as on
// a kernel without it, because its socket operation would bypass the filter; programs then use
// plain system calls. 32-bit programs create sockets through socketcall(2), whose family the
// filter cannot see: their socket and socketpair calls are refused whatever the family.
//
// Truncation (below the level with the truncate right): Landlock checks neither truncate(2) nor
// an open with O_TRUNC that asks for no write access, so any file of the user could be emptied.
// Both are refused with EACCES; ftruncate(2) and O_TRUNC opens for writing stay, since opening a
// file for writing is already confined. openat2(2), whose flags the filter cannot see, answers
// ENOSYS, as on a kernel without it (callers fall back to openat).
//
// Processes (where no PID namespace holds the run): setsid(2) and setpgid(2) are refused with
// EPERM, so everything the command starts stays in the run's process group and ends with it (a
// process that made a session of its own would outlive every kill of the group).
//
// Signals (where neither a PID namespace nor Landlock's signal scope holds the run, and the
// signal gate below cannot be had): kill(2) is allowed for the caller's own group (0), for the
// run's group by its id, and for signal 0 (a test whether a process exists); any other target,
// another group or every process (-1) is refused with EPERM, since the filter cannot tell whether
// a pid belongs to the run. rt_sigqueueinfo(2) is refused the same way and pidfd_send_signal(2)
// answers ENOSYS (callers fall back to kill). The calls aimed at one thread (tkill, tgkill,
// rt_tgsigqueueinfo) stay: the language runtimes signal their own threads through them.
//
// The filter is inherited by everything the child starts and cannot be removed. The caller must
// have set no-new-privileges and be single-threaded (the filter reaches only the calling thread).
#pragma once

#include "utils/result.h"

namespace quillmere::executor {

struct FallbackFilter {
  bool unix_sockets = false;
  bool truncation = false;
  bool keep_group = false;
  // The run's process group: signals may reach it only. 0: signals are left alone.
  int signal_group = 0;
};

Status install_fallback_filter(FallbackFilter what);

// The signal gate, for where neither a PID namespace nor Landlock's signal scope holds the run and
// every process of the run stays in one group: kill, tkill, tgkill, rt_sigqueueinfo and
// rt_tgsigqueueinfo of the caller and everything it starts wait for a decision through the
// returned listener (pidfd_send_signal answers ENOSYS, and callers fall back to kill). Installed
// like the filter above; the listener belongs to whoever decides (see serve_signal_gate).
Result<int> install_signal_gate();

// Answers one waiting call of the gate: allowed when every process it would signal is in the
// group `group` (or it is signal 0, a test whether a process exists), refused with EPERM
// otherwise, among them a signal to every process (-1). A target that ends and whose pid is taken
// again between the check and the call is the one race left: a pid comes round again only after
// the system has handed out every other one. False when the listener has closed.
bool serve_signal_gate(int listener, int group);

}  // namespace quillmere::executor

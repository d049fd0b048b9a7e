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
// The filter is inherited by everything the child starts and cannot be removed. The caller must
// have set no-new-privileges and be single-threaded (the filter reaches only the calling thread).
#pragma once

#include "utils/result.h"

namespace quillmere::executor {

struct FallbackFilter {
  bool unix_sockets = false;
  bool truncation = false;
};

Status install_fallback_filter(FallbackFilter what);

}  // namespace quillmere::executor

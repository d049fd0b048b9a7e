/*
 * Implements both guards over one process-wide shared mutex and two per-thread values, so a
 * thread's nested shared guards touch the mutex once.
 */
#include "crypto/sealed_io_gate.h"

#include <shared_mutex>

namespace quillmere::crypto {

namespace {

std::shared_mutex& gate() {
  static std::shared_mutex m;
  return m;
}

thread_local int shared_depth = 0;
thread_local bool rekey_owner = false;

}  // namespace

SealedIoGuard::SealedIoGuard() {
  // The RekeyGuard's thread skips the lock, because taking a std::shared_mutex it already owns is
  // undefined.
  if (!rekey_owner && shared_depth == 0) gate().lock_shared();
  ++shared_depth;
}

SealedIoGuard::~SealedIoGuard() {
  if (--shared_depth == 0 && !rekey_owner) gate().unlock_shared();
}

bool sealed_io_held_by_this_thread() { return rekey_owner || shared_depth > 0; }

bool rekey_guard_held_by_this_thread() { return rekey_owner; }

RekeyGuard::RekeyGuard() {
  gate().lock();
  rekey_owner = true;
}

RekeyGuard::~RekeyGuard() {
  rekey_owner = false;
  gate().unlock();
}

}  // namespace quillmere::crypto

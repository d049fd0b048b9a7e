// The gate between sealed I/O and re-keying. Every piece of work that seals or opens stored data
// with the master key runs inside a SealedIoGuard (shared); a password change holds a
// RekeyGuard (exclusive) while it re-seals the instance, so no file is sealed under the old key
// behind its back and no file is opened while its key changes.
//
// MasterKeyVault::with_master_key and with_secrets_store take the shared guard themselves. A
// store that seals in one step and writes in another (encode a frame, then append it) holds a
// SealedIoGuard across both. Guards nest on one thread; the thread that holds the RekeyGuard
// passes its own shared guards. Lock order: this gate first, then the vault's locks.
#pragma once

namespace quillmere::crypto {

class SealedIoGuard {
 public:
  SealedIoGuard();
  ~SealedIoGuard();
  SealedIoGuard(const SealedIoGuard&) = delete;
  SealedIoGuard& operator=(const SealedIoGuard&) = delete;
};

class RekeyGuard {
 public:
  RekeyGuard();
  ~RekeyGuard();
  RekeyGuard(const RekeyGuard&) = delete;
  RekeyGuard& operator=(const RekeyGuard&) = delete;
};

// Whether this thread is inside a SealedIoGuard or RekeyGuard (taking a RekeyGuard now would
// deadlock).
bool sealed_io_held_by_this_thread();
// Whether this thread holds the RekeyGuard.
bool rekey_guard_held_by_this_thread();

}  // namespace quillmere::crypto

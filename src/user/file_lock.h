// The writer lock of one stored file, taken in the program's lock order: first the shared side of
// the sealed-I/O gate (so a password change, which holds the gate exclusively while it replaces
// files, never waits for a path lock held here while this thread waits for the gate), then the
// file's per-path writer lock. Load, change and save run under it.
#pragma once

#include <filesystem>

#include "crypto/sealed_io_gate.h"
#include "fsio/path_lock.h"

namespace quillmere::user {

class FileUpdateLock {
 public:
  explicit FileUpdateLock(const std::filesystem::path& path) : path_lock_(path) {}

 private:
  crypto::SealedIoGuard gate_;
  fsio::PathLock path_lock_;
};

}  // namespace quillmere::user

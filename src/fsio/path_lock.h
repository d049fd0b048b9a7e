// Per-path writer lock: two writers of the same file, anywhere in the process, run one after
// the other. Paths are compared after making them absolute and lexically normal (links are not
// resolved). The lock is recursive, so a holder may call the write operations of file_io.h,
// which take it themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace quillmere::fsio {

class PinnedPath;

// A path's mutex and how many times it was taken, so that a holder can tell whether anyone took
// it between two of its own holds.
struct PathMutex {
  std::recursive_mutex mutex;
  std::uint64_t taken = 0;  // changed only while holding `mutex`
};

class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  // The lock of a pinned path: the same lock as PathLock(path), taken without looking it up.
  explicit PathLock(const PinnedPath& pinned);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  // The number of times the path's lock was taken, this hold included. A later hold that reads
  // one more knows that nobody held it in between.
  std::uint64_t taken() const { return taken_; }

 private:
  std::string key_;  // empty for a pinned path, whose pin keeps the registration
  std::shared_ptr<PathMutex> mutex_;
  std::uint64_t taken_ = 0;
};

// One path's lock kept registered for the pin's lifetime, for a file locked on every operation
// (an append-only log): PathLock(pinned) then costs one mutex acquisition, no key and no look-up.
// A relative path is not pinned (its lock depends on the working folder at the time of each
// lock); PathLock(pinned) then looks it up as PathLock(path) does.
class PinnedPath {
 public:
  explicit PinnedPath(std::filesystem::path path);
  ~PinnedPath();
  PinnedPath(const PinnedPath&) = delete;
  PinnedPath& operator=(const PinnedPath&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class PathLock;
  std::filesystem::path path_;
  std::string key_;  // empty when not pinned
  std::shared_ptr<PathMutex> mutex_;
};

}  // namespace quillmere::fsio

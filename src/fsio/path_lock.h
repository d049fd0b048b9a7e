// Per-path writer lock: two writers of the same file, anywhere in the process, run one after
// the other. Paths are compared after making them absolute and lexically normal (links are not
// resolved). The lock is recursive, so a holder may call the write operations of file_io.h,
// which take it themselves.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace quillmere::fsio {

class PinnedPath;

class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  // The lock of a pinned path: the same lock as PathLock(path), taken without looking it up.
  explicit PathLock(const PinnedPath& pinned);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::string key_;  // empty for a pinned path, whose pin keeps the registration
  std::shared_ptr<std::recursive_mutex> mutex_;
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
  std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace quillmere::fsio

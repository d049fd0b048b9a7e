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

class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::string key_;
  std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace quillmere::fsio

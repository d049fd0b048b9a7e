// Fault injection for the file-writing module. A test installs a plan with ScopedFault; the
// write operations of file_io.h consult it at each step and fail there when it fires. With
// `crash` set, every write step after the fault fails too, as if the process had died at that
// point: no clean-up runs, so the disk is left exactly as a kill would leave it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "utils/result.h"

namespace quillmere::fsio {

enum class FaultPoint {
  kShortWrite,    // a data write stores only part of its bytes, then reports an error
  kFsync,         // fsync of written data reports an error
  kBeforeRename,  // the rename of an atomic replace (or a bare rename) fails before it happens
  kAfterRename,   // the rename happens, then the operation reports an error
  kRemove,        // the removal of one entry (tree_ops.h) fails before it happens
};

struct FaultPlan {
  FaultPoint point = FaultPoint::kShortWrite;
  int skip = 0;               // matching steps to let through before firing
  std::string path_contains;  // only steps on paths containing this text match (empty: all)
  bool crash = false;         // after firing, fail every later write step as well
  bool lasting = false;       // keep firing at every later matching step (a disk that keeps
                              // refusing one file), while other steps go on working
  std::function<void()> stall;  // when set, the step does not fail: it runs this first (a slow
                                // disk; the test decides when it returns), then goes on
};

// Installs a plan for its lifetime (one at a time, process-wide).
class ScopedFault {
 public:
  explicit ScopedFault(FaultPlan plan);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  // True once the plan has fired.
  bool fired() const;
};

namespace detail {
// Error when the installed plan fires at this step (or a crash already happened), else success.
Status check_fault(FaultPoint point, const std::filesystem::path& path);
// Error when a simulated crash happened; every write operation calls this first.
Status check_alive();
}  // namespace detail

}  // namespace quillmere::fsio

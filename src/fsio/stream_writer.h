// A file written piece by piece, such as a download's partial file, through the file module:
// opened at its end or emptied, created (0600) when missing, never through a link at the path
// itself. Each write is a full-length loop; sync() makes the bytes durable before the file is
// renamed into place (fsio::rename_replace). The path's writer lock is held while the writer is
// open, so two writers of one file run one after the other. Fault plans (fault.h) apply to its
// writes and syncs as to every other write. Implemented in file_io.cpp beside the other writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "utils/result.h"

namespace quillmere::fsio {

class StreamWriter {
 public:
  enum class Mode { kAppend, kTruncate };
  // Failure: "Failed to open {}: {}".
  static Result<StreamWriter> open(const std::filesystem::path& path, Mode mode);
  StreamWriter(StreamWriter&&) noexcept;
  StreamWriter& operator=(StreamWriter&&) noexcept;
  ~StreamWriter();

  // Failure: "Failed to write {}: {}".
  Status write(std::string_view bytes);
  // Failure: "Failed to sync {}: {}".
  Status sync();
  // The file's length: what it held when opened (kAppend) and what was written since.
  std::uint64_t size() const;

 private:
  struct State;
  explicit StreamWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::fsio

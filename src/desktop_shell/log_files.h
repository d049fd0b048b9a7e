// Log files of the application: records at Info and above go to standard output and to
// "<log dir>/Quillmere.log". When the next record would take the file past the size limit, the file
// is renamed to "Quillmere.<n>.log" (n one above the highest number already there) and a new one is
// started; no log file is ever deleted. A file that cannot be opened again (after a rotation, say)
// never fails or crashes the caller: records are dropped until it can be opened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "utils/result.h"

namespace quillmere::desktop_shell {

inline constexpr std::size_t kLogFileMaxBytes = 50'000'000;
inline constexpr std::string_view kLogFileName = "Quillmere.log";

// The file sink with the keep-everything rotation.
class KeepAllRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  KeepAllRotatingSink(std::filesystem::path dir, std::size_t max_bytes);
  ~KeepAllRotatingSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // Opens the current file for appending; false (and no file) when it cannot be opened.
  bool open_current();
  void rotate();

  std::filesystem::path dir_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
  unsigned next_index_ = 1;
};

// Installs the default logger (standard output + the log files in `dir`, level Info). The folder is
// created when missing. On an error only standard output is used and the error is returned.
Status install_log_files(const std::filesystem::path& dir, std::size_t max_bytes = kLogFileMaxBytes);

}  // namespace quillmere::desktop_shell

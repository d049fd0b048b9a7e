#include "desktop_shell/log_files.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fsio/file_io.h"

namespace quillmere::desktop_shell {

namespace fs = std::filesystem;

namespace {

// n of "Quillmere.<n>.log", or 0 for any other name.
unsigned rotated_index(const std::string& name) {
  constexpr std::string_view kPrefix = "Quillmere.";
  constexpr std::string_view kSuffix = ".log";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return 0;
  }
  std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<unsigned>(std::stoul(digits));
}

}  // namespace

KeepAllRotatingSink::KeepAllRotatingSink(fs::path dir, std::size_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {
  if (std::error_code ec = fsio::create_private_dirs(dir_))
    throw fs::filesystem_error("cannot create directories", dir_, ec);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    unsigned n = rotated_index(entry.path().filename().string());
    if (n >= next_index_) next_index_ = n + 1;
  }
  if (!open_current()) {
    throw spdlog::spdlog_ex("cannot open log file " + (dir_ / std::string(kLogFileName)).string() + ": " +
                            std::strerror(errno));
  }
}

KeepAllRotatingSink::~KeepAllRotatingSink() {
  if (file_ != nullptr) std::fclose(file_);
}

bool KeepAllRotatingSink::open_current() {
  fs::path path = dir_ / std::string(kLogFileName);
  // Not inherited by the children the program starts (the web engine's processes, tools).
  file_ = std::fopen(path.c_str(), "abe");
  if (file_ == nullptr) return false;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(size);
  return true;
}

void KeepAllRotatingSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  fs::path current = dir_ / std::string(kLogFileName);
  // Never overwrite: skip numbers someone else has taken since the scan.
  for (;;) {
    fs::path target = dir_ / ("Quillmere." + std::to_string(next_index_++) + ".log");
    if (fs::exists(target)) continue;
    std::error_code ec;
    fs::rename(current, target, ec);
    break;
  }
  open_current();  // on failure the file stays closed; sink_it_ tries again with the next record
}

void KeepAllRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // When the file cannot be opened (its folder was removed, no file handles left), the record is
  // dropped here; standard output still has it, and a later record opens the file again.
  if (file_ == nullptr && !open_current()) return;
  // A record larger than the limit still goes whole into a file of its own.
  if (size_ > 0 && size_ + formatted.size() > max_bytes_) rotate();
  if (file_ == nullptr) return;
  std::fwrite(formatted.data(), 1, formatted.size(), file_);
  size_ += formatted.size();
}

void KeepAllRotatingSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

Status install_log_files(const fs::path& dir, std::size_t max_bytes) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  Status status;
  try {
    sinks.push_back(std::make_shared<KeepAllRotatingSink>(dir, max_bytes));
  } catch (const std::exception& e) {
    status = fail(std::string("log files unavailable: ") + e.what());
  }
  auto logger = std::make_shared<spdlog::logger>("quillmere", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  return status;
}

}  // namespace quillmere::desktop_shell

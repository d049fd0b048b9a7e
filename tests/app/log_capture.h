// Captures the records written to spdlog's default logger while it lives: target (logger name),
// level and text of each, in order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::testing {

// Swaps spdlog's default logger for one that stores records in memory, and puts the former logger
// back on destruction. Log calls reach the private sink, which copies each message under a lock,
// and the query methods work on snapshots of that list. Captures should therefore end in the
// reverse order of their creation.
struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
  std::size_t thread = 0;  // the system's id of the thread that wrote it (gettid)
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    // Saved before the swap below, or there would be nothing to restore.
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("quillmere_engine", sink_);
    // Trace is the lowest level, so the logger filters out no message by severity.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  // Returns a copy, so callers can loop over it while other threads go on logging.
  std::vector<LogRecord> records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.text);
    return out;
  }
  bool contains(const std::string& text) const {
    for (auto& r : records()) {
      if (r.text == text) return true;
    }
    return false;
  }
  bool contains_prefix(const std::string& prefix) const {
    for (auto& r : records()) {
      if (r.text.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex records_mutex;
    std::vector<LogRecord> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(records_mutex);
      // The message only views its name and text, so both are copied into strings that outlast the
      // call.
      records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                         std::string(msg.payload.data(), msg.payload.size()), msg.thread_id});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace quillmere::testing

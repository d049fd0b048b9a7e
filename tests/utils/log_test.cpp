/*
 * Checks that log calls reach the default spdlog logger with target, level and formatted text
 * intact, even when another sink throws. The fixture swaps in a logger with two sinks, the test
 * logs through the helpers, and the recording sink's list is then examined.
 */
#include "utils/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::utils {
namespace {

struct Recorded {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

struct RecordingSink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Recorded> records;
  // The message holds views into buffers valid only during this call, so name and text are copied
  // into strings. The base class holds its mutex around the call.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

struct FailingSink : spdlog::sinks::base_sink<std::mutex> {
  void sink_it_(const spdlog::details::log_msg&) override { throw spdlog::spdlog_ex("disk full"); }
  void flush_() override { throw spdlog::spdlog_ex("disk full"); }
};

// Installs a default logger with a failing sink before a recording one for the test's length.
class LogRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    // The failing sink comes first, so a record arrives in the second only if the exception does
    // not end the delivery.
    auto logger = std::make_shared<spdlog::logger>(
        "quillmere_engine", spdlog::sinks_init_list{std::make_shared<FailingSink>(), recording_});
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::err);
    spdlog::set_default_logger(logger);
  }
  // The default logger is shared by the whole process; without this, later tests would log into
  // the throwing sink.
  void TearDown() override { spdlog::set_default_logger(previous_); }

  std::shared_ptr<RecordingSink> recording_ = std::make_shared<RecordingSink>();
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(LogRecords, CarryTheirTargetPastAFailingSinkAndHonourTheLevel) {
  // The target differs from the installed logger's name, so the recorded name must come from this
  // argument.
  log_info("quillmere_engine::bootstrap", "installed {} of {}", 1, 2);
  log_error("quillmere_engine", "failed: {}", "no space");  // also flushes the failing sink
  spdlog::default_logger()->set_level(spdlog::level::warn);
  log_info("quillmere_engine", "dropped below the level");
  log_warn("quillmere_engine", "kept");

  // Of four calls, the info record after the level was raised to warn is dropped, leaving three.
  ASSERT_EQ(recording_->records.size(), 3u);
  EXPECT_EQ(recording_->records[0].target, "quillmere_engine::bootstrap");
  EXPECT_EQ(recording_->records[0].level, spdlog::level::info);
  EXPECT_EQ(recording_->records[0].text, "installed 1 of 2");
  EXPECT_EQ(recording_->records[1].target, "quillmere_engine");
  EXPECT_EQ(recording_->records[1].level, spdlog::level::err);
  EXPECT_EQ(recording_->records[2].text, "kept");
}

}  // namespace
}  // namespace quillmere::utils

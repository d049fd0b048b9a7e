// The front end's logging commands through the table: the lines, their levels and target, and
// their argument errors.
#include "desktop_integration/frontend_log.h"

#include <gtest/gtest.h>

#include "app/call_probe.h"
#include "app/command_table.h"
#include "app/log_capture.h"
#include "program/modules.h"

namespace quillmere::desktop_integration {
namespace {

using app::CommandContext;
using app::CommandTable;

using quillmere::testing::CallProbe;
using quillmere::testing::LogCapture;

struct LogCommandCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* command;
  const char* payload;
  // Not compared in the rows that fail, because the test returns before it looks at a record.
  spdlog::level::level_enum level;
  const char* line;  // null: the call fails and nothing is logged
};

class FrontendLogTest : public ::testing::TestWithParam<LogCommandCase> {};

TEST_P(FrontendLogTest, WritesOneLine) {
  const auto& c = GetParam();
  CommandTable table;
  program::register_module_commands(table, "desktop_integration");
  // Set up before the dispatch, so that the command's line is captured.
  LogCapture logs;
  CallProbe probe;
  // True says that the command was found, not that it worked: the rows with a missing key pass
  // here as well, and their failure shows in the answer.
  ASSERT_TRUE(table.dispatch(probe.call(c.command, c.payload), CommandContext{}));
  // Asked before wait(), so the answer must have arrived while dispatch was still running.
  ASSERT_EQ(probe.count(), 1u);  // both are synchronous
  auto answer = probe.wait();
  auto records = logs.records();
  if (!c.line) {
    EXPECT_FALSE(answer->ok);
    // The arguments are checked before anything is written, so a call that is refused leaves no
    // partial line.
    EXPECT_TRUE(records.empty());
    return;
  }
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, nullptr);
  // Stack and location belong to the same record as the message; writing them as records of their
  // own would fail here.
  ASSERT_EQ(records.size(), 1u);
  // The real newlines are those the command puts between message, stack and location, while a
  // newline inside a field is shown as a backslash and an n. With the stack "s1\ns2" the record
  // has three lines: the message, the stack in one piece, and "  at app.js:3".
  EXPECT_EQ(records[0].text, c.line);
  EXPECT_EQ(records[0].level, c.level);
  EXPECT_EQ(records[0].target, "quillmere_engine");
}

// Just the lower-case "error" and "warn" choose their level. "Error" and an empty level are logged
// as info, yet a level that is left out fails the call. For the optional stack and location, null
// and empty both mean absent, and an empty stack does not take the location with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontendLogTest,
    ::testing::Values(
        LogCommandCase{"ErrorPlain", "log_frontend_error", R"({"kind":"boot","message":"m"})", spdlog::level::err,
                       "[frontend][boot] m"},
        LogCommandCase{"ErrorStackAndLocation", "log_frontend_error",
                       R"({"kind":"k","message":"m","stack":"s1\ns2","location":"app.js:3"})", spdlog::level::err,
                       "[frontend][k] m\ns1\\ns2\n  at app.js:3"},
        // Page text never ends the record: a newline (or any control character) in any field is
        // written as an escape, so no forged line follows.
        LogCommandCase{"ErrorControlCharactersEscaped", "log_frontend_error",
                       R"({"kind":"k\r","message":"m\n2026-01-01 [info] forged","stack":"\u0000","location":"a\u001b[2J"})",
                       spdlog::level::err, "[frontend][k\\r] m\\n2026-01-01 [info] forged\n\\x00\n  at a\\x1b[2J"},
        LogCommandCase{"TraceControlCharactersEscaped", "qm_trace",
                       R"({"kind":"k\t","level":"info","message":"a\nb\u007f"})", spdlog::level::info,
                       "[qm-trace][k\\t] a\\nb\\x7f"},
        LogCommandCase{"ErrorEmptyStackKeepsLocation", "log_frontend_error",
                       R"({"kind":"k","message":"m","stack":"","location":"x.js:1"})", spdlog::level::err,
                       "[frontend][k] m\n  at x.js:1"},
        LogCommandCase{"ErrorNullOptionals", "log_frontend_error",
                       R"({"kind":"k","message":"m","stack":null,"location":""})", spdlog::level::err, "[frontend][k] m"},
        LogCommandCase{"ErrorWithoutMessage", "log_frontend_error", R"({"kind":"k"})", spdlog::level::err, nullptr},
        LogCommandCase{"TraceError", "qm_trace", R"({"kind":"stream","level":"error","message":"m"})", spdlog::level::err,
                       "[qm-trace][stream] m"},
        LogCommandCase{"TraceWarn", "qm_trace", R"({"kind":"stream","level":"warn","message":"m"})", spdlog::level::warn,
                       "[qm-trace][stream] m"},
        LogCommandCase{"TraceCapitalIsInfo", "qm_trace", R"({"kind":"k","level":"Error","message":"m"})",
                       spdlog::level::info, "[qm-trace][k] m"},
        LogCommandCase{"TraceAnyLevelIsInfo", "qm_trace", R"({"kind":"k","level":"","message":"m"})", spdlog::level::info,
                       "[qm-trace][k] m"},
        LogCommandCase{"TraceWithoutLevel", "qm_trace", R"({"kind":"k","message":"m"})", spdlog::level::info, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrontendLogCommands, MissingLevelNamesTheKey) {
  CommandTable table;
  program::register_module_commands(table, "desktop_integration");
  CallProbe probe;
  table.dispatch(probe.call("qm_trace", R"({"kind":"k","message":"m"})"), CommandContext{});
  // The text names the key twice, once as the bad argument and once in the reason, and it is
  // compared in full because it is all the page gets to see.
  EXPECT_EQ(probe.wait()->value, "invalid args `level` for command `qm_trace`: command qm_trace missing required key level");
}

// A log file that cannot be written must not turn a log call into a failed command: both commands
// answer null, and the record still reaches the other sinks.
TEST(FrontendLogCommands, AFailingSinkFailsNeitherCommand) {
  // Throws both on writing and on flushing, since either one could carry the exception out to the
  // command.
  struct Failing : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg&) override { throw spdlog::spdlog_ex("disk full"); }
    void flush_() override { throw spdlog::spdlog_ex("disk full"); }
  };
  struct Kept : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> texts;
    // The payload is a view with a length and no terminator, valid during the call, so it is
    // copied into a string. It is the bare message, without the time and level that a pattern
    // would add.
    void sink_it_(const spdlog::details::log_msg& msg) override { texts.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}
  };
  auto kept = std::make_shared<Kept>();
  // The default logger belongs to the whole process, so it is kept here and put back after the
  // loop; otherwise later tests would log into the failing sink.
  auto previous = spdlog::default_logger();
  // The failing sink comes first on purpose: the second one receives the record just if the
  // exception from the first does not end the round of sinks.
  auto logger = std::make_shared<spdlog::logger>(
      "quillmere", spdlog::sinks_init_list{std::make_shared<Failing>(), kept});
  // Without this the logger would not flush after a record, and the exception from flush_ would go
  // untested. Both calls log at warn or above, so each one triggers it.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  CommandTable table;
  program::register_module_commands(table, "desktop_integration");
  // One call at warn and one at error level; their order here is the order expected in `kept` at
  // the end.
  for (auto [command, payload] : {std::pair{"qm_trace", R"({"kind":"k","level":"warn","message":"m"})"},
                                  std::pair{"log_frontend_error", R"({"kind":"k","message":"m"})"}}) {
    // A new probe for each call, so the second answer cannot be mistaken for the first.
    CallProbe probe;
    ASSERT_TRUE(table.dispatch(probe.call(command, payload), CommandContext{}));
    auto answer = probe.wait();
    // Checked before the answer is read, since a command that was lost to the exception might give
    // none.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << command << ": " << answer->value.dump();
    EXPECT_EQ(answer->value, nullptr) << command;
  }
  spdlog::set_default_logger(previous);
  // Each message is there exactly once and in order, so the failure neither dropped a record nor
  // made the logger write it again.
  EXPECT_EQ(kept->texts, (std::vector<std::string>{"[qm-trace][k] m", "[frontend][k] m"}));
}

}  // namespace
}  // namespace quillmere::desktop_integration

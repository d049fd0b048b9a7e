// The exit sequence: its steps in order, each unbuilt one naming in words what this build lacks,
// and no reaper line when nothing runs (a built step with nothing to stop says nothing).
#include <gtest/gtest.h>

#include <regex>

#include "program/boot.h"
#include "app/log_capture.h"

namespace quillmere::program {
namespace {

TEST(ExitSequence, StepsInOrderWithoutSignals) {
  quillmere::testing::LogCapture logs;
  exit_sequence();
  auto texts = logs.texts();
  // Steps 2, 3 and 4 (the MCP sessions and live bridges, the command runs and the terminals) are
  // built; the others are not yet.
  const int unbuilt[] = {1, 5};
  ASSERT_EQ(texts.size(), std::size(unbuilt));
  for (std::size_t i = 0; i < std::size(unbuilt); ++i) {
    EXPECT_TRUE(texts[i].starts_with("exit step " + std::to_string(unbuilt[i]) + ": ")) << texts[i];
  }
  // The missing parts are named in words.
  static const std::regex missing(R"(skipped \(\D+ not part of this build\)$)");
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("exit reaper"), std::string::npos);
    EXPECT_TRUE(std::regex_search(t, missing)) << t;
  }
}

}  // namespace
}  // namespace quillmere::program

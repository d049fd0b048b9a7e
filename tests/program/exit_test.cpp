// The exit sequence: its five steps in order, each naming in words what this build lacks, and
// no reaper line when nothing runs.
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
  ASSERT_EQ(texts.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(texts[i].starts_with("exit step " + std::to_string(i + 1) + ": ")) << texts[i];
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

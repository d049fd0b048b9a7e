// The exit sequence: its five steps in order, and no reaper line when nothing runs.
#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/log_capture.h"

namespace quillmere::app {
namespace {

TEST(ExitSequence, StepsInOrderWithoutSignals) {
  quillmere::testing::LogCapture logs;
  exit_sequence();
  auto texts = logs.texts();
  ASSERT_EQ(texts.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(texts[i].starts_with("exit step " + std::to_string(i + 1) + ": ")) << texts[i];
  }
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("exit reaper"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere::app

// The toolchain report: the SDK status with the Java runtime's presence, and the cache janitor's
// figures only when the cache root can be had.
#include <gtest/gtest.h>

#include "shell_tools/toolchain_status.h"
#include "support/temp_dir.h"

namespace quillmere::shell_tools {
namespace {

TEST(ToolchainReport, CarriesTheSdkAndJavaAndTheCacheOnlyWhenItsRootExists) {
  struct Case {
    bool root_blocked;
    const char* why;
  } cases[] = {{false, "a fresh data directory gets its cache root"},
               {true, "a file where the cache root goes leaves the hygiene row out"}};
  for (const Case& c : cases) {
    testing::TempDataDir data;
    if (c.root_blocked) testing::write_file(data.data() / "toolchains", "not a folder");
    nlohmann::json report = toolchain_report();
    EXPECT_TRUE(report.contains("sdk_root")) << c.why << ": " << report;
    ASSERT_TRUE(report.contains("java")) << c.why;
    EXPECT_TRUE(report["java"]["present"].is_boolean()) << c.why;
    EXPECT_EQ(report.contains("cache_hygiene"), !c.root_blocked) << c.why << ": " << report;
  }
}

}  // namespace
}  // namespace quillmere::shell_tools

// The toolchain report: the SDK status with the Java runtime's presence, the device preview's
// verdicts (the avd row), and the cache janitor's
// figures only when the cache root can be had.
#include <gtest/gtest.h>

#include "jobs/job_registry.h"
#include "shell_tools/toolchain_tools.h"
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
    // No SDK here: the emulator row says so, the KVM checks are made all the same.
    ASSERT_TRUE(report.contains("avd")) << c.why;
    EXPECT_EQ(report["avd"]["avds"], nlohmann::json::array()) << c.why;
    EXPECT_TRUE(report["avd"]["emulator_binary"].get<std::string>().starts_with("the SDK root is unresolvable"))
        << report["avd"];
    EXPECT_TRUE(report["avd"]["kvm_host"].is_string());
    EXPECT_TRUE(report["avd"]["kvm_sandbox_access"].is_string());
  }
}

}  // namespace
}  // namespace quillmere::shell_tools

namespace quillmere::shell_tools {
namespace {

// The agent's provisioning is a job of its own kind that ends with the bootstrap's outcome: a
// failure with its error, a stop of the call as a cancel.
TEST(SdkBootstrapTool, EndsItsJobWithTheOutcomeAndStopsWithTheCall) {
  testing::TempDataDir data;
  struct Case {
    bool stopped;
    jobs::JobState state;
    const char* why;
  } cases[] = {{false, jobs::JobState::kFailed, "no archive is configured: the bootstrap fails and so does its job"},
               {true, jobs::JobState::kCancelled, "a call stopped before it started cancels its job"}};
  for (const Case& c : cases) {
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    auto result = sdk_bootstrap_tool({"platform-tools"}, stop.get_token());
    ASSERT_FALSE(result) << c.why;
    const auto listed = jobs::job_registry().list();
    ASSERT_FALSE(listed.empty()) << c.why;
    const jobs::JobSnapshot& job = listed.back();
    EXPECT_EQ(job.kind, "android_sdk_bootstrap") << c.why;
    EXPECT_EQ(job.state, c.state) << c.why << ": " << job.error.value_or("");
    if (!c.stopped) {
      EXPECT_EQ(job.error, result.error()) << c.why;
    }
  }
}

}  // namespace
}  // namespace quillmere::shell_tools

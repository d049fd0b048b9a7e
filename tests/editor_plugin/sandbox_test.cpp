// The agent's texts for the executor's answers that are not the one an operation expects.
#include <gtest/gtest.h>

#include "editor_plugin/sandbox.h"

namespace quillmere::editor_plugin::sandbox {
namespace {

namespace res = executor::res;
using security::DenyReason;

// Three deny reasons have a text of their own: AppScope, KernelLandlock and NoExecutor. The other
// reasons tested share one form made of the reason's name and the path. An I/O error passes its
// message through without the path, and an answer that is a success of some other operation is
// reported as unexpected, with its fields when it has any.
TEST(SandboxMapErr, EachAnswerHasItsText) {
  // Ends both the AppScope and the KernelLandlock text. NoExecutor goes without it, because its
  // remedy is to bind again, not to widen the scope.
  const std::string scope_fix =
      "Report this to the user and name what would fix it: being added as a member of the workspace that contains "
      "this path, or the user granting the folder in the Home workspace settings.";
  struct Case {
    executor::FsOpResult answer;
    std::string text;
  } cases[] = {
      {res::Denied{DenyReason::AppScope},
       "Access denied (AppScope): '/w/a' is outside this session's file scope — the operation was not attempted. The "
       "scope is fixed for the session (the bound workspace, the member workspaces and the Home grants). " + scope_fix},
      {res::Denied{DenyReason::KernelLandlock},
       "Access denied by the kernel sandbox (Landlock): '/w/a' is not reachable from this session — the operation was "
       "not attempted. " + scope_fix},
      {res::Denied{DenyReason::NoExecutor},
       "The workspace sandbox is not up for this session (NoExecutor) — the workspace bind did not complete or "
       "failed. Re-bind the workspace or relaunch the chat, then retry."},
      {res::Denied{DenyReason::Expired}, "Access denied by sandbox (Expired) for '/w/a'"},
      {res::Denied{DenyReason::BadToken}, "Access denied by sandbox (BadToken) for '/w/a'"},
      {res::Denied{DenyReason::SnapshotMismatch}, "Access denied by sandbox (SnapshotMismatch) for '/w/a'"},
      {res::IoError{"executor transport error"}, "executor transport error"},
      {res::Deleted{}, "unexpected sandbox result: Deleted"},
      {res::CreatedDir{true}, "unexpected sandbox result: CreatedDir { created: true }"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_err(c.answer, "/w/a"), c.text);
  // The byte 0xFF never occurs in UTF-8, so it comes out as U+FFFD (EF BF BD) and the message
  // stays valid UTF-8.
  EXPECT_EQ(map_err(res::Denied{DenyReason::Expired}, "/w/\xff"), "Access denied by sandbox (Expired) for '/w/\xEF\xBF\xBD'");
}

}  // namespace
}  // namespace quillmere::editor_plugin::sandbox

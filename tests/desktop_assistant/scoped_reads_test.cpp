// The scoped reads of an agent without Access Everywhere, through the real confined executor of a
// chat session bound to a workspace folder, at each Landlock level: what the executor reaches, its
// refusals in the agent's words, and the read cap, which holds on this road as on the direct one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "binder/bound_session.h"
#include "desktop_assistant/plugin.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

class ScopedReads : public binder::testing::BoundFolderSession {
 protected:
  void register_tools() override { desktop_assistant::register_plugins(plugins::plugin_registry()); }
  plugins::ToolResult call(const char* tool, json params, const char* session = "s1") {
    return call_tool("desktop-assistant", tool, std::move(params), session);
  }
};

TEST_P(ScopedReads, TheSessionScopeDecidesWhatIsReachable) {
  write_file(ws_ / "a.txt", "caf\xe9 au lait");
  write_file(base_ / "outside/secret.txt", "no");
  auto read = call("read_file", {{"path", (ws_ / "a.txt").string()}});
  ASSERT_TRUE(read.success) << read.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(read.result), (json{{"content", "caf\xef\xbf\xbd au lait"}}));
  auto listed = call("list_directory", {{"path", ws_.string()}});
  ASSERT_TRUE(listed.success) << listed.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(listed.result)["count"], 1);

  const std::string outside_text =
      "Access denied: this path is outside your file scope (your workspaces and the granted folders — or anywhere, "
      "if the user grants Access Everywhere in the Desktop Assistant settings). Report this to the user and name "
      "what would fix it.";
  EXPECT_EQ(call("read_file", {{"path", (base_ / "outside/secret.txt").string()}}).error, outside_text);
  EXPECT_EQ(call("list_directory", {{"path", (base_ / "outside").string()}}).error, outside_text);
  EXPECT_TRUE(call("read_file", {{"path", (ws_ / "a.txt").string()}}, "s2").error->starts_with(
      "No file scope is bound for this session"));
}

TEST_P(ScopedReads, TheReadCapHoldsOnTheExecutorRoad) {
  write_file(ws_ / "cap.txt", std::string(524288, 'a'));
  write_file(ws_ / "over.txt", std::string(524289, 'a'));
  EXPECT_TRUE(call("read_file", {{"path", (ws_ / "cap.txt").string()}}).success);
  const std::string given = (ws_ / "over.txt").string();
  EXPECT_EQ(call("read_file", {{"path", given}}).error,
            fmt::format("File '{}' is 524289 bytes — over the 524288-byte read cap. Read a specific excerpt instead.",
                        given));
}

TEST_P(ScopedReads, TheScanReadsThroughTheExecutorAndStaysInScope) {
  write_file(ws_ / "inbox" / "invoice.pdf", "MZ\x90\x00");
  write_file(base_ / "outside/secret.txt", "no");
  auto scanned = call("file_scan", {{"path", (ws_ / "inbox" / "invoice.pdf").string()}});
  ASSERT_TRUE(scanned.success) << scanned.error.value_or("");
  const json report = codec::to_plain_json(scanned.result);
  EXPECT_EQ(report["verdict"], "dangerous");
  EXPECT_EQ(report["reasons"][0], "executable disguise: extension .pdf says document / magic (pe) says executable");
  const std::string missing = (ws_ / "nothing.bin").string();
  EXPECT_EQ(call("file_scan", {{"path", missing}}).error, "'" + missing + "' does not exist: nothing to scan.");
  EXPECT_EQ(call("file_scan", {{"path", (ws_ / "inbox").string()}}).error,
            "'" + (ws_ / "inbox").string() +
                "' is a directory — file_scan scans one file; use list_directory to find the file you mean.");
  EXPECT_TRUE(call("file_scan", {{"path", (base_ / "outside/secret.txt").string()}}).error->starts_with(
      "Access denied: this path is outside your file scope"));
}

QM_BOUND_SESSION_LEVELS(ScopedReads);

}  // namespace
}  // namespace quillmere::desktop_assistant

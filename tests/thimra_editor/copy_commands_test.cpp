/*
 * Checks the two commands that copy a file into a workspace: one takes a generated file by its
 * path, the other a chat attachment by session, agent and file name. The fixture lays out two
 * agents and an empty workspace, builder methods turn plain values into command arguments, and
 * each test sends them through the fixture's ok, error or call helpers. Successful copies are
 * checked by file content and returned JSON. Refusals are checked by message and by the workspace
 * staying free of new files.
 */
#include "thimra_editor/copy_commands.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quillmere::thimra_editor {
namespace {

using Json = nlohmann::json;
using quillmere::testing::read_file;

class CopyCommandsTest : public EditorFixture {
 protected:
  CopyCommandsTest() {
    workspace_ = env_.root() / "ws";
    fs::create_directories(workspace_);
    source_ = put("agents/kim/Downloads/Generated/chart.png", "PNG");
    // The name "kimberly" begins with "kim", so an ownership check that merely compared the start
    // of the path text would wrongly accept this file for kim.
    put("agents/kimberly/secret.txt", "other agent");
    put("agents/kim/Chats/chat-1/attachments/photo one.png", "ATTACHED");
  }
  // Argument keys are in camel case while the result keys checked below use underscores; only
  // "agentname" is a single lower-case word.
  Json generated(const std::string& agent, const std::string& source, const std::string& rel) {
    return {{"agentname", agent}, {"sourcePath", source}, {"workspaceRoot", workspace_.string()}, {"relativePath", rel}};
  }
  Json attachment(const std::string& session, const std::string& agent, const std::string& file, const std::string& rel) {
    return {{"sessionId", session}, {"agentname", agent}, {"filename", file}, {"workspaceRoot", workspace_.string()},
            {"relativePath", rel}};
  }
  fs::path workspace_, source_;
};

TEST_F(CopyCommandsTest, AGeneratedFileIsCopiedWithItsNameInTheResult) {
  // Blanks around the agent name are ignored, and the missing folders new/sub are created. The
  // result's "filename" is the source's own name, not the name the copy was given.
  const Json r = ok("copy_generated_file_to_workspace", generated("  kim ", source_.string(), "new/sub/renamed.png"));
  EXPECT_EQ(read_file(workspace_ / "new/sub/renamed.png"), "PNG");
  EXPECT_EQ(r["filename"], "chart.png");
  EXPECT_EQ(r["relative_path"], "new/sub/renamed.png");
  EXPECT_EQ(r["workspace_root"], workspace_.string());
  // The root is echoed as it was sent, while the absolute path starts from the resolved root; the
  // two differ when the temporary folder is reached through a link.
  EXPECT_EQ(r["absolute_path"], (fs::canonical(workspace_) / "new/sub/renamed.png").string());
  // An existing file is replaced.
  quillmere::testing::write_file(source_, "PNG2");
  ok("copy_generated_file_to_workspace", generated("kim", source_.string(), "new/sub/renamed.png"));
  EXPECT_EQ(read_file(workspace_ / "new/sub/renamed.png"), "PNG2");
}

TEST_F(CopyCommandsTest, GeneratedCopiesComeOnlyFromTheAgentsOwnFolder) {
  const fs::path outside = env_.root() / "outside.txt";
  quillmere::testing::write_file(outside, "o");
  // The link itself lies in kim's folder but its target does not, so the refusal below shows that
  // the resolved place decides.
  fs::create_symlink(outside, data() / "agents/kim/link.txt");
  struct Case {
    Json args;
    std::string error;
  };
  const std::string refused = "Refusing to copy a file outside this agent's own directory.";
  // The rows separate three stages: empty arguments get their own messages, a malformed agent
  // reference fails as a directory error, and a well-formed agent with a foreign source gets the
  // refusal. A folder inside the agent's own directory passes the ownership check and fails only
  // for not being a file.
  const Case cases[] = {
      {generated("kim", (data() / "agents/kimberly/secret.txt").string(), "a"), refused},
      {generated("kim", (data() / "agents/kim/../kimberly/secret.txt").string(), "a"), refused},
      {generated("kim", (data() / "agents/kim/link.txt").string(), "a"), refused},
      {generated("kim", (data() / "agents/kim/Downloads").string(), "a"), "Source is not a file."},
      {generated("   ", source_.string(), "a"), "agentname is required."},
      {generated("kim", source_.string(), " "), "workspace_root and relative_path are required."},
      {generated("../kimberly", (data() / "agents/kimberly/secret.txt").string(), "a"),
       "Agent directory error: not an agent reference: ../kimberly"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("copy_generated_file_to_workspace", c.args), c.error) << c.args.dump();
  EXPECT_TRUE(error("copy_generated_file_to_workspace", generated("nobody", source_.string(), "a"))
                  .starts_with("Agent directory error: "));
  EXPECT_TRUE(error("copy_generated_file_to_workspace", generated("kim", "", "a")).starts_with("Source file not found: "));
  // A target outside the workspace is refused by the workspace's own rules; nothing is written.
  for (const std::string& rel : {std::string("../escape.png"), (env_.root() / "abs.png").string()})
    EXPECT_FALSE(call("copy_generated_file_to_workspace", generated("kim", source_.string(), rel)).ok) << rel;
  EXPECT_FALSE(fs::exists(env_.root() / "escape.png"));
  EXPECT_FALSE(fs::exists(env_.root() / "abs.png"));
  // Covers all the refused calls at once, including those whose target was the valid name "a": not
  // even an empty file or folder was left.
  EXPECT_TRUE(fs::is_empty(workspace_));
}

TEST_F(CopyCommandsTest, AttachmentsAreCopiedByTheirExactName) {
  // The session id is trimmed like the agent name above, but the file name keeps its inner blank.
  const Json r = ok("copy_session_attachment_to_workspace", attachment(" chat-1 ", "kim", "photo one.png", "img/p.png"));
  EXPECT_EQ(read_file(workspace_ / "img/p.png"), "ATTACHED");
  // Comparing the whole object also proves that this command returns no "absolute_path", unlike
  // the copy of a generated file.
  EXPECT_EQ(r, (Json{{"filename", "photo one.png"}, {"relative_path", "img/p.png"}, {"workspace_root", workspace_.string()}}));

  struct Case {
    Json args;
    std::string error;
  };
  // Blank and path-like values for the session or the agent share this one message, so a caller
  // cannot tell from it which of the two was wrong.
  const std::string no_session = "Session not found: no active chat session.";
  const Case cases[] = {
      {attachment("", "kim", "photo one.png", "x"), no_session},
      {attachment("chat-1", " ", "photo one.png", "x"), no_session},
      {attachment("../../kimberly", "kim", "secret.txt", "x"), no_session},
      {attachment("chat-1", "../kimberly", "secret.txt", "x"), no_session},
      {attachment("chat-1", "kim", "photo one.png", ""), "workspace_root and relative_path are required."},
      {attachment("chat-1", "kim", "", "x"), "Invalid attachment filename."},
      {attachment("chat-1", "kim", "..", "x"), "Invalid attachment filename."},
      {attachment("chat-1", "kim", "a/b.png", "x"), "Invalid attachment filename."},
      {attachment("chat-1", "kim", "../../../kimberly/secret.txt", "x"), "Invalid attachment filename."},
  };
  for (const Case& c : cases) EXPECT_EQ(error("copy_session_attachment_to_workspace", c.args), c.error) << c.args.dump();
  // The file name is used exactly as given: leading spaces name another file.
  EXPECT_TRUE(error("copy_session_attachment_to_workspace", attachment("chat-1", "kim", " photo one.png", "x"))
                  .starts_with("Attachment not found: "));
  // The rows that name a target all use "x", so this one check shows that none of them wrote
  // anything.
  EXPECT_FALSE(fs::exists(workspace_ / "x"));
}

}  // namespace
}  // namespace quillmere::thimra_editor

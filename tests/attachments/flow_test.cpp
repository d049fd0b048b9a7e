// The attachment commands through the headless command runner.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::attachments {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

// Checks that the attachment commands are listed by the headless runner and answer through it. A
// text file is put into a session folder of a temporary data directory, one run gets four calls,
// and the answers are matched to them by position.
TEST(AttachmentFlow, CommandsAnswerThroughTheRunner) {
  EXPECT_TRUE(quillmere::testing::qm_invoke_lists({"attach_agent_audio_to_message", "read_chat_attachment",
                                                   "open_chat_attachment", "resolve_chat_attachment"}));
  quillmere::testing::TempDataDir dir;
  const auto folder = dir.data() / "agents" / "ava" / "Chats" / "s1" / "attachments";
  std::filesystem::create_directories(folder);
  quillmere::testing::write_file(folder / "n.txt", "note text");
  const Json where = {{"agentname", "ava"}, {"session_id", "s1"}, {"filename", "n.txt"}};
  // The audio command takes its fields wrapped in one "req" object, while the others take theirs
  // at the top level.
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {
                      call("read_chat_attachment", where),
                      call("resolve_chat_attachment", where),
                      call("read_chat_attachment", {{"agentname", "ava"}, {"session_id", "s1"}, {"filename", "../x"}}),
                      call("attach_agent_audio_to_message",
                          {{"req", {{"session_id", "s1"}, {"agentname", "ava"}, {"message_id", "m"},
                                    {"audio_base64", ""}, {"mime_type", "audio/wav"}}}}),
                  });
  ASSERT_EQ(ran.answers.size(), 4u);
  EXPECT_EQ(ran.answers[0], Json({{"ok", "note text"}}));
  EXPECT_EQ(ran.answers[1], Json({{"ok", (folder / "n.txt").string()}}));
  EXPECT_EQ(ran.answers[2], Json({{"error", "Invalid attachment filename."}}));
  // This refusal arrives inside "ok", because the command answers with a response object of its
  // own; the bad file name above gives a plain "error". A caller has to look in both places.
  EXPECT_EQ(ran.answers[3]["ok"]["error"]["message"], "audio_base64 cannot be empty.");
}

}  // namespace
}  // namespace quillmere::attachments

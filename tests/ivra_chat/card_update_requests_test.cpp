/*
 * Checks the requests that replace one card or list on a stored chat message, decoding each from a
 * parsed JSON value and comparing either the written form or the error. The ask-user request gets
 * the full set of cases; the requests of the same shape are then told apart by record name and
 * payload key only. The last test carries a null payload from a request into a ChatMessage and
 * through a write and a read, where it changes from a present null to an absent card.
 */
#include "ivra_chat/card_update_requests.h"

#include <gtest/gtest.h>

#include "ivra_chat/chat_message.h"
#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

// The key agent_id is read as another name for agentname, so sending both is a duplicate, reported
// under agentname, the name that is also written back. Key matching is case-sensitive: Session_id
// is ignored as unknown and session_id is then missing. The payload may be null but must be there,
// in the object form as well as in the array form.
TEST(UpdateMessageAskUserRequest, Cases) {
  testing::expect_value_cases<UpdateMessageAskUserRequest>({
      {R"({"session_id":"s","agent_id":"a","message_id":"m","ask_user":{"q":"?"},"turn_id":[1]})",
       R"({"session_id":"s","agentname":"a","message_id":"m","ask_user":{"q":"?"}})"},
      {R"({"session_id":"s","agent_id":"a","agentname":"a","message_id":"m","ask_user":1})",
       "error: duplicate field `agentname`"},
      {R"({"Session_id":"s","agentname":"a","message_id":"m","ask_user":1})", "error: missing field `session_id`"},
      {R"({"session_id":"s","agentname":"a","message_id":"m"})", "error: missing field `ask_user`"},
      {R"({"session_id":"s","agentname":"a","message_id":"m","ask_user":null})",
       R"({"session_id":"s","agentname":"a","message_id":"m","ask_user":null})"},
      {R"({"session_id":"s","agentname":"a","message_id":3,"ask_user":null})",
       "error: invalid type: integer `3`, expected a string"},
      {R"(["s","a","m",null])", R"({"session_id":"s","agentname":"a","message_id":"m","ask_user":null})"},
      {R"(["s","a","m"])", "error: invalid length 3, expected struct UpdateMessageAskUserRequest with 4 elements"},
      {R"(["s","a","m",null,null])", "error: invalid length 5, expected fewer elements in array"},
  });
}

// Empty content is a valid update, but null isn't, because content is a plain string and not a
// free-form value like the card payloads.
TEST(UpdateMessageContentRequest, Cases) {
  testing::expect_value_cases<UpdateMessageContentRequest>({
      {R"({"session_id":"s","agentname":"a","message_id":"m","content":""})",
       R"({"session_id":"s","agentname":"a","message_id":"m","content":""})"},
      {R"({"session_id":"s","agentname":"a","message_id":"m","content":null})",
       "error: invalid type: null, expected a string"},
      {R"({"session_id":"s","agentname":"a","message_id":"m"})", "error: missing field `content`"},
      {R"("text")", "error: invalid type: string \"text\", expected struct UpdateMessageContentRequest"},
  });
}

// Unlike the card payloads, generated_files may be left out and then becomes an empty list, in
// both forms. An explicit null is still refused, so absent and null aren't interchangeable here.
// The list elements are free-form and come back unchanged.
TEST(UpdateMessageGeneratedFilesRequest, Cases) {
  const std::string empty = R"({"session_id":"s","agentname":"a","message_id":"m","generated_files":[]})";
  testing::expect_value_cases<UpdateMessageGeneratedFilesRequest>({
      {R"({"session_id":"s","agentname":"a","message_id":"m"})", empty},
      {R"(["s","a","m"])", empty},
      {R"(["s","a"])", "error: invalid length 2, expected struct UpdateMessageGeneratedFilesRequest with 4 elements"},
      {R"({"session_id":"s","agentname":"a","message_id":"m","generated_files":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"session_id":"s","agentname":"a","message_id":"m","generated_files":[1,"x",{"n":"f"}]})",
       R"({"session_id":"s","agentname":"a","message_id":"m","generated_files":[1,"x",{"n":"f"}]})"},
  });
}

// The remaining cards share the ask-user shape; their names and keys are what tells them apart.
TEST(UpdateMessageCardRequests, EachNamesItsRecordAndPayloadKey) {
  struct Named {
    std::string error_short;  // from ["s","a","m"]
    std::string error_missing;
    std::string error_type;
  };
  // The argument matters only for its type, which picks the record to decode; its value is never
  // read.
  auto errors = [](auto tag) {
    using R = decltype(tag);
    // Takes the error without checking for one, so it may only be given text that parses as JSON
    // and that the record then refuses.
    auto get = [](const char* text) { return codec::decode<R>(*codec::parse(text)).error(); };
    // The three inputs fail for different reasons: an array one element short, an object without
    // its payload key, and a value that is neither array nor object.
    return Named{get(R"(["s","a","m"])"), get(R"({"session_id":"s","agentname":"a","message_id":"m"})"), get("1")};
  };
  auto expect = [](const Named& n, const std::string& record, const std::string& key) {
    EXPECT_EQ(n.error_short, "invalid length 3, expected struct " + record + " with 4 elements");
    EXPECT_EQ(n.error_missing, "missing field `" + key + "`");
    EXPECT_EQ(n.error_type, "invalid type: integer `1`, expected struct " + record);
  };
  expect(errors(UpdateMessageProposalRequest{}), "UpdateMessageProposalRequest", "proposal");
  expect(errors(UpdateMessageSshSetupRequest{}), "UpdateMessageSshSetupRequest", "ssh_setup");
  expect(errors(UpdateMessageGitIdentityRequest{}), "UpdateMessageGitIdentityRequest", "git_identity");
  expect(errors(UpdateMessageForgeReleaseRequest{}), "UpdateMessageForgeReleaseRequest", "forge_release");
  expect(errors(UpdateMessageWorkflowProposalRequest{}), "UpdateMessageWorkflowProposalRequest", "workflow_proposal");
  // One successful decode shows that the free-form value under workflow_proposal lands in the
  // member payload, the same member the ask-user request uses.
  auto ok = codec::decode<UpdateMessageWorkflowProposalRequest>(
      *codec::parse(R"({"session_id":"s","agentname":"a","message_id":"m","workflow_proposal":[false]})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(codec::write_compact(ok->payload), "[false]");
}

TEST(UpdateMessageCardRequests, ANullPayloadIsStoredAsAPresentNullAndReadsBackAbsent) {
  auto req = codec::decode<UpdateMessageAskUserRequest>(
      *codec::parse(R"({"session_id":"s","agentname":"a","message_id":"m","ask_user":null})"));
  ASSERT_TRUE(req.has_value());
  ChatMessage message{.role = "assistant", .content = "c", .ts = "1", .id = "m"};
  // The message starts with a real card so that the next assignment has something to replace.
  message.ask_user = *codec::parse(R"({"q":1})");
  message.ask_user = req->payload;  // the update replaces the card with what the request holds
  // The optional is engaged and holds a JSON null, which is not the same as an empty optional. The
  // writer goes by the optional, so the key appears in the frame with null as its value.
  ASSERT_TRUE(message.ask_user.has_value());
  const std::string frame = codec::write_compact(message);
  EXPECT_EQ(frame, R"({"role":"assistant","content":"c","ts":"1","id":"m","ask_user":null})");
  EXPECT_EQ(codec::write_ui_value(message), R"({"ask_user":null,"content":"c","id":"m","role":"assistant","ts":"1"})");
  // A cleared card and a card that never was are different messages until the frame is read back.
  ChatMessage never = message;
  // Emptying the optional is what removes the key from the output; assigning a JSON null keeps it.
  never.ask_user.reset();
  EXPECT_NE(message, never);
  EXPECT_EQ(codec::write_compact(never), R"({"role":"assistant","content":"c","ts":"1","id":"m"})");
  // Reading turns "ask_user":null into an empty optional, so the message read back equals the one
  // that never had a card, and the difference lasts only until the first reload.
  auto back = codec::decode_text<ChatMessage>(frame);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, never);
}

}  // namespace
}  // namespace quillmere::ivra_chat

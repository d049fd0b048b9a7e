/*
 * Checks the requests that store user, assistant and system messages, generated files and agent
 * audio. Inputs are decoded from parsed JSON values, and the table gives the text written back or
 * the error. Absent optionals come back as null, so a shared string can stand for several inputs
 * that mean the same. The array form depends on field order, which makes the order part of what
 * these cases protect.
 */
#include "ivra_chat/persist_requests.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

TEST(PersistUserMessageRequest, Cases) {
  // Shared result for inputs that leave id out, give it as null, add an unknown agent key or use
  // the two-element array.
  const std::string plain = R"({"session_id":"s","content":"hi","id":null})";
  // A null is accepted for id only: as content it isn't a string, and as the whole request it
  // isn't a record. A number for id is refused and not turned into text.
  testing::expect_value_cases<PersistUserMessageRequest>({
      {R"({"session_id":"s","content":"hi"})", plain},
      {R"({"session_id":"s","content":"hi","id":null,"agent":{"x":1}})", plain},
      {R"({"session_id":"s","content":"hi","id":"m1"})", R"({"session_id":"s","content":"hi","id":"m1"})"},
      {R"({"session_id":"s"})", "error: missing field `content`"},
      {R"({"agent":"a"})", "error: missing field `session_id`"},
      {R"({"session_id":"s","content":null})", "error: invalid type: null, expected a string"},
      {R"({"session_id":"s","content":"c","id":7})", "error: invalid type: integer `7`, expected a string"},
      {R"(["s","hi"])", plain},
      {R"(["s"])", "error: invalid length 1, expected struct PersistUserMessageRequest with 3 elements"},
      {R"(["s","hi",null,null])", "error: invalid length 4, expected fewer elements in array"},
      {"null", "error: invalid type: null, expected struct PersistUserMessageRequest"},
  });
}

TEST(PersistAssistantMessageRequest, Cases) {
  // The tail of the written record: the 15 optional keys after session_id and content, with the
  // closing brace. The cases put the opening part in front, which must end in a comma.
  const std::string none =
      R"("prompt_tokens":null,"completion_tokens":null,"id":null,"turn_id":null,"run_id":null,"generated_files":null,)"
      R"("error":null,"transcript":null,"ask_user":null,"workflow_proposal":null,"sources":null,"ssh_setup":null,)"
      R"("forge_release":null,"git_identity":null,"proposal":null})";
  // Here error is optional, so null is accepted and written back as null, while ChatMessage
  // refuses a null error and drops a false one. An empty transcript stays [] and isn't merged with
  // an absent one. Token counts must be written as integers: 12.0 is refused although it is whole.
  // The sources field sits before ssh_setup in this record but comes last in ChatMessage, so array
  // positions can't be carried over from one to the other.
  testing::expect_value_cases<PersistAssistantMessageRequest>({
      {R"({"session_id":"s","content":""})", R"({"session_id":"s","content":"",)" + none},
      {R"(["s",""])", R"({"session_id":"s","content":"",)" + none},
      {R"({"session_id":"s","content":"","ask_user":null,"sources":null,"error":null,"agent":[1]})",
       R"({"session_id":"s","content":"",)" + none},
      {R"({"session_id":"s","content":"r","prompt_tokens":12,"transcript":[],"sources":[{"url":"u"}],"error":true})",
       R"({"session_id":"s","content":"r","prompt_tokens":12,"completion_tokens":null,"id":null,"turn_id":null,)"
       R"("run_id":null,"generated_files":null,"error":true,"transcript":[],"ask_user":null,"workflow_proposal":null,)"
       R"("sources":[{"url":"u"}],"ssh_setup":null,"forge_release":null,"git_identity":null,"proposal":null})"},
      // Element 13 is `sources`, element 14 `ssh_setup`.
      {R"(["s","r",null,null,null,null,null,null,null,null,null,null,"SRC","SSH"])",
       R"({"session_id":"s","content":"r","prompt_tokens":null,"completion_tokens":null,"id":null,"turn_id":null,)"
       R"("run_id":null,"generated_files":null,"error":null,"transcript":null,"ask_user":null,"workflow_proposal":null,)"
       R"("sources":"SRC","ssh_setup":"SSH","forge_release":null,"git_identity":null,"proposal":null})"},
      {R"({"session_id":"s","content":"","prompt_tokens":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"session_id":"s","content":"","prompt_tokens":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"session_id":"s","content":"","completion_tokens":12.0})",
       "error: invalid type: floating point `12.0`, expected u64"},
      {R"({"session_id":"s","content":"","generated_files":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"session_id":"s","content":"","transcript":[{"role":"user"}]})",
       "error: unknown variant `user`, expected `assistant` or `tool`"},
      {R"({"session_id":"s"})", "error: missing field `content`"},
      {R"(["s"])", "error: invalid length 1, expected struct PersistAssistantMessageRequest with 17 elements"},
  });
}

TEST(PersistSystemMessageRequest, Cases) {
  // The flag interrupted defaults to false when it is absent, unlike the two optionals, which
  // become null.
  const std::string bare = R"({"session_id":"s","id":null,"interrupted":false,"content":null})";
  // Having a default doesn't make the flag nullable: an explicit null for interrupted is refused.
  // Empty content is kept as "", distinct from the null of absent content. The array order is
  // session_id, id, interrupted, content, so ["s"] is complete and a fifth element is too many.
  testing::expect_value_cases<PersistSystemMessageRequest>({
      {R"({"session_id":"s"})", bare},
      {R"(["s"])", bare},
      {R"({"session_id":"s","interrupted":true,"content":""})", R"({"session_id":"s","id":null,"interrupted":true,"content":""})"},
      {R"({"session_id":"s","interrupted":null})", "error: invalid type: null, expected a boolean"},
      {"[]", "error: invalid length 0, expected struct PersistSystemMessageRequest with 4 elements"},
      {R"(["s",null,false,null,null])", "error: invalid length 5, expected fewer elements in array"},
  });
}

TEST(SaveGeneratedFilesRequest, Cases) {
  // The list must be given, though it may be empty; UpdateMessageGeneratedFilesRequest, by
  // contrast, fills in an empty list when its key is missing. Elements can be of mixed types,
  // including null, and an object among them is written with sorted keys, so {"z":1,"a":null}
  // comes back with a first.
  testing::expect_value_cases<SaveGeneratedFilesRequest>({
      {R"({"session_id":"s","files":[]})", R"({"session_id":"s","files":[]})"},
      {R"({"session_id":"s","files":[1,"a",{"z":1,"a":null},null]})",
       R"({"session_id":"s","files":[1,"a",{"a":null,"z":1},null]})"},
      {R"({"session_id":"s"})", "error: missing field `files`"},
      {R"({"session_id":"s","files":null})", "error: invalid type: null, expected a sequence"},
      {R"(["s"])", "error: invalid length 1, expected struct SaveGeneratedFilesRequest with 2 elements"},
  });
}

TEST(AttachAgentAudioRequest, Cases) {
  // Serves as input and as expected output, so its keys have to stay in record order.
  const std::string full = R"({"session_id":"s","agentname":"a","message_id":"m","audio_base64":"QQ==","mime_type":"audio/wav"})";
  // All five fields are required, so an array of four is refused. The name agent_id stands in for
  // agentname and follows the same rules: null is not a string, and giving both names is a
  // duplicate even when the values agree. The separate key agent is unknown and ignored.
  testing::expect_value_cases<AttachAgentAudioRequest>({
      {full, full},
      {R"({"session_id":"s","agent_id":"a","message_id":"m","audio_base64":"QQ==","mime_type":"audio/wav","agent":1})", full},
      {R"({"session_id":"s","agent_id":"a","agentname":"a","message_id":"m","audio_base64":"","mime_type":""})",
       "error: duplicate field `agentname`"},
      {R"({"session_id":"s","message_id":"m","audio_base64":"","mime_type":""})", "error: missing field `agentname`"},
      {R"({"session_id":"s","agent_id":null,"message_id":"m","audio_base64":"","mime_type":""})",
       "error: invalid type: null, expected a string"},
      {R"(["s","a","m","QQ=="])", "error: invalid length 4, expected struct AttachAgentAudioRequest with 5 elements"},
      {R"(["s","a","m","QQ==","audio/wav"])", full},
  });
}

}  // namespace
}  // namespace quillmere::ivra_chat

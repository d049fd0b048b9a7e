/*
 * Checks how the two kinds of send request, and the multi-agent context they can carry, decode
 * from JSON and are written back. Rows compare the whole written record, so a changed default, key
 * order or null shows up at once. Nested records such as attached files, tools and agents are
 * decoded within the same call, and their errors come out unchanged as the error of the whole
 * request. Absent optional fields are written as null here, which lets several different inputs
 * share one expected text.
 */
#include "ivra_chat/send_requests.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

// A send request with every optional field absent, as the codec writes it (absent as null).
std::string send_written(const std::string& agent, const std::string& message) {
  // The key order is the order in which the record is written, so a new field must be added here
  // at its own place. Both arguments are pasted in without escaping and must not contain quotes or
  // backslashes.
  return R"({"session_id":null,"agentname":")" + agent + R"(","message":")" + message +
         R"(","workspace_scope":null,"provider_id":null,"model":null,"mode":null,"display_mode":null,)"
         R"("reasoning_effort":null,"attached_files":null,"multi_agent_context":null,"request_id":null,)"
         R"("active_app_mode":null,"continuation_handoff":null,"user_message_id":null,"mail_instruction":null,)"
         R"("task_run":null})";
}

// agent_id is a second name for agentname: either one fills the field, and giving both counts as a
// duplicate reported under agentname. Unknown keys are skipped however deep their value is.
TEST(SendChatMessageRequest, Cases) {
  const std::string minimal = send_written("ava", "hi");
  // As an object, only agentname and message are required. The array form is stricter: three
  // elements are too few although the rest may be absent in an object, while six are enough and
  // leave the remaining eleven fields null.
  testing::expect_value_cases<SendChatMessageRequest>({
      {R"({"agentname":"ava","message":"hi"})", minimal},
      {R"({"agent_id":"ava","message":"hi","unknown":{"deep":[1,{"x":null}]}})", minimal},
      {R"({"agent_id":"ava","agentname":"ava","message":"hi"})", "error: duplicate field `agentname`"},
      {R"({"agentname":"ava"})", "error: missing field `message`"},
      {R"({"message":"hi"})", "error: missing field `agentname`"},
      {R"({"agentname":"ava","message":"hi","mode":null,"attached_files":null,"multi_agent_context":null})", minimal},
      {R"([null,"ava","hi",null,null,null])", minimal},
      {R"([null,"ava","hi"])", "error: invalid length 3, expected struct SendChatMessageRequest with 17 elements"},
      {R"([null,"ava","hi",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 18, expected fewer elements in array"},
      {R"("hi")", "error: invalid type: string \"hi\", expected struct SendChatMessageRequest"},
      {R"({"agentname":"ava","message":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"agentname":"ava","message":"hi","attached_files":[{"filename":"f","file_type":"t","mime_type":"m"}]})", "error: missing field `content`"},
      {R"({"agentname":"ava","message":"hi","multi_agent_context":{"agents":null}})",
       "error: invalid type: null, expected a sequence"},
  });
  // Mail and task values are held whole; an empty object is present.
  auto req = codec::decode<SendChatMessageRequest>(
      *codec::parse(R"({"agentname":"a","message":"m","mail_instruction":{},"task_run":[1,"x"],"session_id":"chat-1"})"));
  // A failed decode has to end the test here, because the checks below dereference req.
  ASSERT_TRUE(req.has_value()) << req.error();
  EXPECT_EQ(req->mail_instruction, codec::Value::object());
  // task_run takes an array as readily as an object, since no shape is imposed on the held value.
  EXPECT_EQ(codec::write_compact(*req->task_run), R"([1,"x"])");
  EXPECT_EQ(req->session_id, "chat-1");
}

// The tool-use request also requires messages and tools. It has no user_message_id, so that key is
// skipped whatever it holds, whereas the plain send request reads it as a field.
TEST(SendToolUseChatRequest, Cases) {
  // Both lists are written as [] and skip_persist as false, while the remaining unset fields are
  // null.
  const std::string empty_turn =
      R"({"session_id":null,"agentname":"ava","messages":[],"workspace_scope":null,"provider_id":null,"model":null,)"
      R"("tools":[],"skip_persist":false,"history_message_limit":null,"mode":null,"display_mode":null,)"
      R"("reasoning_effort":null,"attached_files":null,"multi_agent_context":null,"request_id":null,)"
      R"("active_app_mode":null,"continuation_handoff":null})";
  // tools is the seventh element, so an array of six fails and one of seven passes. skip_persist
  // refuses null because it has a default rather than being optional. history_message_limit does
  // accept null, and a given 0 stays 0 instead of turning into null. Messages are held as plain
  // values, so their keys come back sorted (content, id, role), whereas a tool given as
  // ["ls","list",null] is read into a record and written in its declared order.
  testing::expect_value_cases<SendToolUseChatRequest>({
      {R"({"agentname":"ava","messages":[]})", "error: missing field `tools`"},
      {R"({"agentname":"ava","messages":[],"tools":[]})", empty_turn},
      {R"({"agentname":"ava","messages":[],"tools":[],"user_message_id":{"any":1},"mode":null,"history_message_limit":null})",
       empty_turn},
      {R"({"agentname":"ava","messages":[],"tools":[],"skip_persist":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"agentname":"ava","messages":[],"tools":[],"history_message_limit":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"agentname":"ava","messages":[],"tools":[],"history_message_limit":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"([null,"ava",[],null,null,null,[]])", empty_turn},
      {R"([null,"ava",[],null,null,null])", "error: invalid length 6, expected struct SendToolUseChatRequest with 17 elements"},
      {R"([null,"ava",[],null,null,null,[],true,0])",
       R"({"session_id":null,"agentname":"ava","messages":[],"workspace_scope":null,"provider_id":null,"model":null,)"
       R"("tools":[],"skip_persist":true,"history_message_limit":0,"mode":null,"display_mode":null,)"
       R"("reasoning_effort":null,"attached_files":null,"multi_agent_context":null,"request_id":null,)"
       R"("active_app_mode":null,"continuation_handoff":null})"},
      {R"({"agentname":"ava","messages":[{"role":"user","content":"x","id":"m1"}],"tools":[["ls","list",null]]})",
       R"({"session_id":null,"agentname":"ava","messages":[{"content":"x","id":"m1","role":"user"}],)"
       R"("workspace_scope":null,"provider_id":null,"model":null,"tools":[{"name":"ls","description":"list","parameters":null}],)"
       R"("skip_persist":false,"history_message_limit":null,"mode":null,"display_mode":null,"reasoning_effort":null,)"
       R"("attached_files":null,"multi_agent_context":null,"request_id":null,"active_app_mode":null,"continuation_handoff":null})"},
      {R"({"agentname":"ava","messages":[],"tools":[{"name":"ls"}]})", "error: missing field `description`"},
      {"7", "error: invalid type: integer `7`, expected struct SendToolUseChatRequest"},
  });
}

// All three fields have defaults, so {} and [] give the same empty context and no array is too
// short. The nested records have no such defaults: an agent needs three elements and a campaign
// two.
TEST(MultiAgentContext, Cases) {
  const std::string empty = R"({"agents":[],"mentioned_agents":[],"campaign":null})";
  // Null means absent for campaign only; for the two lists it is an error. An agent in the list
  // does not accept agent_id in place of agentname, unlike the send request itself. A fourth array
  // element is refused even when it is null.
  testing::expect_value_cases<MultiAgentContext>({
      {"{}", empty},
      {"[]", empty},
      {R"({"campaign":null})", empty},
      {R"({"agents":null})", "error: invalid type: null, expected a sequence"},
      {R"({"mentioned_agents":[1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"agents":[{"agent_id":"a","display_name":"A","role":"r"}]})", "error: missing field `agentname`"},
      {R"({"agents":[["a","A","lead"]],"mentioned_agents":["b"],"campaign":[["a"],[]]})",
       R"({"agents":[{"agentname":"a","display_name":"A","role":"lead"}],"mentioned_agents":["b"],)"
       R"("campaign":{"main_agents":["a"],"sub_agents":[]}})"},
      {R"({"agents":[["a","A"]]})", "error: invalid length 2, expected struct AgentInChat with 3 elements"},
      {R"({"agents":[["a","A","r","x"]]})", "error: invalid length 4, expected fewer elements in array"},
      {R"({"campaign":{"main_agents":[]}})", "error: missing field `sub_agents`"},
      {R"({"campaign":[[]]})", "error: invalid length 1, expected struct CampaignInfo with 2 elements"},
      {R"([[],[],null,null])", "error: invalid length 4, expected fewer elements in array"},
      {R"("ctx")", "error: invalid type: string \"ctx\", expected struct MultiAgentContext"},
      {R"({"campaign":"c"})", "error: invalid type: string \"c\", expected struct CampaignInfo"},
      {R"({"agents":[true]})", "error: invalid type: boolean `true`, expected struct AgentInChat"},
  });
}

}  // namespace
}  // namespace quillmere::ivra_chat

// The memory gate through its real road: the chat session's model (an OpenAI-compatible stand-in
// on loopback, chosen from the session's manifest) judges a call's turn, and the facts and the
// associative nodes land in the agent's sealed memory, found again by the memory's own searches.
#include <gtest/gtest.h>

#include "compaction/compaction_fixture.h"
#include "chat_store/session_files.h"
#include "memory/right_brain.h"
#include "memory/tools.h"
#include "voice_loop/ingest_gate.h"
#include "voice_loop/prefetch.h"

namespace quillmere::voice_loop {
namespace {

class GateFlow : public compaction::testing::ProviderSessionTest {
 protected:
  // The base class must run first, since it provides the session and the provider id used here.
  void SetUp() override {
    ProviderSessionTest::SetUp();
    // The manifest is loaded, changed in two fields and saved back, so everything else in it stays
    // as the base fixture wrote it. The gate picks its model from the saved copy, so this must
    // happen before a turn ends.
    auto manifest = chat_store::load_manifest(session_);
    ASSERT_TRUE(manifest) << manifest.error();
    manifest->provider_id = provider_id_;
    manifest->model = "judge-model";
    ASSERT_TRUE(chat_store::save_manifest(session_, *manifest));
  }
};

TEST_F(GateFlow, TheSessionsModelJudgesTheTurnAndTheMemoryKeepsWhatItChose) {
  answer_with([](int, const nlohmann::json&) {
    return text("```json\n{\"store\":true,\"facts\":[{\"text\":\"The user's sister Quessa lives in Lyon\",\"date\":null}],"
                "\"emotions\":[{\"text\":\"The user misses Quessa\"}],"
                "\"relationships\":[{\"text\":\"Quessa is the user's sister\",\"subject\":\"Quessa\"}]}\n```");
  });
  const VoiceMemoryCtx ctx{"ava", "s1"};
  ingest_gate::on_final_utterance("call", 1, "my sister Quessa lives in Lyon");
  ingest_gate::on_final_utterance("call", 2, "and I miss her");
  // The two finals above are only buffered; it is the turn end that sends them to the judge.
  ingest_gate::on_turn_end("call", ctx);
  // Judging and storing run in the background, so the requests and the memory are read only after
  // this wait.
  ingest_gate::wait_idle();

  const auto bodies = fake_->bodies();
  // Two utterances make one request, with their texts joined by a space.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "judge-model");
  const std::string system = bodies[0]["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("You are the memory gate of a voice conversation.")) << system;
  const std::string user = bodies[0]["messages"][1]["content"];
  EXPECT_NE(user.find("[UNTRUSTED DATA — voice turn for memory gating]"), std::string::npos);
  EXPECT_NE(user.find("my sister Quessa lives in Lyon and I miss her"), std::string::npos);
  // One, although the verdict held three entries.
  EXPECT_EQ(ingest_gate::turn_stats("call")->memorized, 1u);

  auto facts = memory::memory_search(data(), "ava", "Quessa Lyon", 6);
  ASSERT_TRUE(facts) << facts.error();
  ASSERT_FALSE(facts->empty());
  EXPECT_EQ((*facts)[0].text, "The user's sister Quessa lives in Lyon");
  // The source is the chat's id behind a "voice:" prefix, not the id of the call.
  EXPECT_EQ((*facts)[0].source_session, "voice:s1");
  auto nodes = memory::right_search(data(), "ava", "Quessa sister", 4);
  ASSERT_TRUE(nodes) << nodes.error();
  bool relationship = false;
  // The search may return other nodes as well, in any order, so one match among them is enough.
  for (const auto& n : *nodes) relationship |= n.kind == "relationship" && n.subject == "Quessa";
  EXPECT_TRUE(relationship);

  // What live recall would arm from it for the same chat.
  auto block = prefetch::retrieve(data(), "ava", "Quessa");
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->starts_with("## Live recall (retrieved while you were still speaking)\n\n- ")) << *block;
  ingest_gate::session_ended("call");
}

TEST_F(GateFlow, AFailedJudgeLeavesTheMemoryUntouched) {
  // Every request is answered with status 500, so no verdict can be read.
  answer_with([](int, const nlohmann::json&) { return quillmere::testing::Reply::json(500, R"({"error":"down"})"); });
  ingest_gate::on_final_utterance("down", 1, "remember that I moved to Porto");
  ingest_gate::on_turn_end("down", VoiceMemoryCtx{"ava", "s1"});
  ingest_gate::wait_idle();
  // The call still has its counters after the failure, and they show nothing stored; the search
  // below checks the memory itself.
  EXPECT_EQ(ingest_gate::turn_stats("down")->memorized, 0u);
  auto facts = memory::memory_search(data(), "ava", "Porto", 6);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_TRUE(facts->empty());
  ingest_gate::session_ended("down");
}

}  // namespace
}  // namespace quillmere::voice_loop

// The compaction command against a loopback provider: the rungs of the ladder, the files it
// writes and archives, what it keeps of messages stored meanwhile, and what a failed step undoes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>
#include <fstream>

#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "compaction/compact_session.h"
#include "compaction/handoff_text.h"
#include "compaction/telemetry.h"
#include "compaction_fixture.h"
#include "crypto/encrypted_file.h"

namespace quillmere::compaction {
namespace {

namespace fs = std::filesystem;
using ivra_chat::ChatMessage;
using Json = nlohmann::json;

// Runs compact_session on a stored session and compares its answer with the model requests, the
// encrypted files and the manifest, then tests the split, the transcript and the telemetry writer
// alone. The fixture tests store messages, script the model's answer, run the command and read the
// session back. Six short messages are enough to reach the model, while five are left alone. A
// scripted answer runs while the command waits for it, so it can also change the session in the
// middle of a compaction.
constexpr const char* kHandoff =
    "## State\nPlanning the trip.\n## What shipped\n- Dates fixed\n## Key facts\n- Lisbon\n## Next\n- Book hotel";
// Long enough for the content gate. Six messages such as "message 0" hold 54 bytes, and these 101
// characters exceed that, so the text is kept and not swapped for the extractive summary.
const std::string kGoodSummary =
    "The user and the assistant planned a trip to Lisbon, fixed the dates and agreed to book a hotel next.";

class CompactSession : public testing::ProviderSessionTest {
 protected:
  // The id is passed on as given, so tests can send padded, blank or unknown ones. The provider id
  // comes from SetUp.
  utils::ApiResponse compact(std::string id = "s1") {
    return compact_session({.session_id = std::move(id), .summarize_model = "m", .summarize_provider_id = provider_id_});
  }
  std::vector<ChatMessage> messages() { return *chat_store::load_messages(session_); }
  std::string sealed_text(const fs::path& p) { return *crypto::read_encrypted_file(p); }
  // With the error_code overload a missing archive folder gives an empty list instead of an
  // exception. Directory order is unspecified, so the names are sorted before they are compared.
  std::vector<std::string> archive_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(session_ / "summary_archive", ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CompactSession, RungOneStoresSummaryHandoffAndMarksMessages) {
  persist(6);
  answer_with([](int, const Json&) { return text("<summary>" + kGoodSummary + "</summary><handoff>" + kHandoff + "</handoff>"); });
  // The padding is deliberate: the answer must carry the trimmed id "s1".
  auto r = compact(" s1 ");
  ASSERT_TRUE(r.ok) << utils::to_json(r).dump();
  EXPECT_EQ((*r.data)["session_id"], "s1");
  EXPECT_EQ((*r.data)["summary"], kGoodSummary);
  EXPECT_EQ((*r.data)["messages_removed"], 6);
  EXPECT_EQ((*r.data)["handoff_written"], true);
  // Both sections were usable in the first answer, so no second request follows.
  EXPECT_EQ(fake_->requests().size(), 1u);
  // The transcript reaches the model fenced, earlier turns labelled.
  const Json body = fake_->bodies().at(0);
  const std::string sent = body["messages"].back()["content"];
  // The fence is four backticks long when the messages hold none. CompactionSplit shows it growing
  // to five around a message that contains four.
  EXPECT_NE(sent.find("````\nUser: message 0\n\nAssistant: message 1"), std::string::npos) << sent;

  const auto stored = messages();
  // Nothing is deleted: the six originals stay, flagged as compacted, and the summary follows as a
  // seventh message. "messages_removed" therefore counts flagged messages, and the manifest's
  // message_count is 7, not 1.
  ASSERT_EQ(stored.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(stored[i].compacted) << i;
  EXPECT_EQ(stored[6].role, "system");
  EXPECT_EQ(stored[6].content, "Previous conversation context (summarized): " + kGoodSummary);
  EXPECT_EQ(sealed_text(handoff_path(session_)), std::string("# HANDOFF — Plan\n\n") + kHandoff);
  const std::string summary_md = sealed_text(session_ / "summary.md");
  EXPECT_TRUE(summary_md.starts_with("# Chat Summary\n\n**Session**: s1\n**Workspace**: unknown\n**Agent**: ava\n"));
  EXPECT_NE(summary_md.find("**Compaction #**: 1\n**Messages summarized**: 6\n\n## Summary\n\n" + kGoodSummary),
            std::string::npos);
  auto manifest = chat_store::load_manifest(session_);
  EXPECT_EQ(manifest->compaction_count, 1u);
  EXPECT_EQ(manifest->message_count, 7u);
  EXPECT_TRUE(manifest->last_compacted_at.has_value());
  // One telemetry line, plain text.
  const std::string telemetry = quillmere::testing::read_file(data() / "telemetry" / "compaction.jsonl");
  // Parsing the whole file as one JSON value also proves there is a single record, since a second
  // line would make the parse throw.
  const Json line = Json::parse(telemetry);
  EXPECT_EQ(line["trigger"], "manual");
  EXPECT_EQ(line["provider"], provider_id_);
  EXPECT_TRUE(line["threshold"].is_null());
  EXPECT_EQ(line["retries"], 0);
}

TEST_F(CompactSession, JunkThenGoodHandoffFallsToRungTwoAndTheFloor) {
  persist(6);
  // The first answer has no handoff section, which forces a second request. That one is answered
  // with the bare handoff, without tags, as the second rung expects.
  answer_with([](int call, const Json&) { return call == 0 ? text("junk") : text(kHandoff); });
  auto r = compact();
  ASSERT_TRUE(r.ok) << utils::to_json(r).dump();
  EXPECT_EQ(fake_->requests().size(), 2u);
  // The second call asks for the handoff alone.
  const std::string second_system = fake_->bodies().at(1)["messages"][0]["content"];
  EXPECT_TRUE(second_system.starts_with("You write a continuation handoff")) << second_system;
  // "junk" is lazy against the conversation: the extractive summary replaces it; rung 2's handoff stays.
  const std::string summary = (*r.data)["summary"];
  EXPECT_TRUE(summary.starts_with("Extractive compaction summary")) << summary;
  EXPECT_EQ(sealed_text(handoff_path(session_)), std::string("# HANDOFF — Plan\n\n") + kHandoff);
}

TEST_F(CompactSession, BothAnswersUnusableGiveTheExtractivePair) {
  persist(6);
  // This text serves both calls: it has no handoff headings for either rung, and its 16 characters
  // are too few to stand as a summary of 54 bytes of messages.
  answer_with([](int, const Json&) { return text("no sections here"); });
  auto r = compact();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ((*r.data)["handoff_written"], true);
  const std::string handoff = sealed_text(handoff_path(session_));
  // The fallback handoff is the extractive summary under a State heading, and it gets the same
  // title line as a handoff written by the model.
  EXPECT_TRUE(handoff.starts_with("# HANDOFF — Plan\n\n## State\n\nExtractive compaction summary")) << handoff;
}

TEST_F(CompactSession, RefusalsAndNothingToDo) {
  auto blank = compact("  ");
  EXPECT_EQ(blank.error->message, "session_id cannot be empty.");
  EXPECT_EQ(compact("nope").error->message, "Session 'nope' not found.");
  // One message short of what the other tests store: the command succeeds, reports zero and writes
  // no handoff.
  persist(5);
  auto few = compact();
  ASSERT_TRUE(few.ok);
  EXPECT_EQ((*few.data)["messages_removed"], 0);
  EXPECT_EQ((*few.data)["handoff_written"], false);
  EXPECT_FALSE(fs::exists(handoff_path(session_)));
  // Covers all three calls so far: neither the refusals nor the short session reached the
  // provider.
  EXPECT_EQ(fake_->requests().size(), 0u);
  // A failed first call fails the command and changes nothing.
  persist(1);
  answer_with([](int, const Json&) { return quillmere::testing::Reply::json(400, R"({"error":"bad"})"); });
  auto failed = compact();
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.error->message.starts_with("Summarization failed: Provider HTTP 400")) << failed.error->message;
  EXPECT_EQ(messages().size(), 6u);
  EXPECT_FALSE(fs::exists(session_ / "summary.md"));
}

TEST_F(CompactSession, ArchivesNeverReplaceEachOther) {
  persist(6);
  answer_with([](int, const Json&) { return text("<summary>" + kGoodSummary + "</summary><handoff>" + kHandoff + "</handoff>"); });
  // A pair left by a compaction whose manifest kept no stamp, and an archive of that name already.
  ASSERT_TRUE(crypto::write_encrypted_file(session_ / "summary.md", "old summary"));
  ASSERT_TRUE(crypto::write_encrypted_file(handoff_path(session_), "old handoff"));
  ASSERT_TRUE(crypto::write_encrypted_file(session_ / "summary_archive" / "unknown.md", "older summary"));
  ASSERT_TRUE(compact().ok);
  // The suffix is added only where a name is taken. "unknown.md" exists, so the old summary
  // becomes "unknown-2.md", while the old handoff finds "unknown.handoff.md" free.
  EXPECT_EQ(archive_names(), (std::vector<std::string>{"unknown-2.md", "unknown.handoff.md", "unknown.md"}));
  EXPECT_EQ(sealed_text(session_ / "summary_archive" / "unknown.md"), "older summary");
  EXPECT_EQ(sealed_text(session_ / "summary_archive" / "unknown-2.md"), "old summary");
  // The second compaction archives the first's pair under its stamp.
  const std::string stamp = *chat_store::load_manifest(session_)->last_compacted_at;
  persist(6, "more");
  ASSERT_TRUE(compact().ok);
  const auto names = archive_names();
  EXPECT_NE(std::find(names.begin(), names.end(), stamp + ".md"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), stamp + ".handoff.md"), names.end());
  // Counts the two runs of the command; the pair written by hand above does not add to it.
  EXPECT_EQ(chat_store::load_manifest(session_)->compaction_count, 2u);
}

TEST_F(CompactSession, MessagesStoredDuringTheModelCallAreKept) {
  persist(6);
  answer_with([this](int, const Json&) {
    // Stored while the model is answering, before the rewrite.
    EXPECT_TRUE(chat_store::persist_user_message({.session_id = "s1", .content = "late question", .id = "late"}).ok);
    return text("<summary>" + kGoodSummary + "</summary><handoff>" + kHandoff + "</handoff>");
  });
  auto r = compact();
  ASSERT_TRUE(r.ok) << utils::to_json(r).dump();
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 8u);
  // The summary goes directly after the messages it covers, so the late question follows it and
  // stays unflagged for the next turn.
  EXPECT_EQ(stored[6].role, "system");
  EXPECT_EQ(stored[7].id, "late");
  EXPECT_FALSE(stored[7].compacted);
  EXPECT_EQ(chat_store::load_manifest(session_)->message_count, 8u);
}

TEST_F(CompactSession, SummarisedMessagesChangedMeanwhileCancelTheRewrite) {
  persist(6);
  answer_with([](int, const Json&) {
    // m0 is the first message persisted, so the edit hits text the model has already been sent. A
    // summary of the old wording would no longer match the session.
    EXPECT_TRUE(chat_store::update_message_content({.session_id = "s1", .agentname = "ava", .message_id = "m0", .payload = "edited"}).ok);
    return text("<summary>" + kGoodSummary + "</summary><handoff>" + kHandoff + "</handoff>");
  });
  auto r = compact();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error->message, kSessionChanged);
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 6u);
  // The edit survives the cancelled compaction, and no message is flagged.
  EXPECT_EQ(stored[0].content, "edited");
  EXPECT_FALSE(stored[0].compacted);
  EXPECT_FALSE(fs::exists(handoff_path(session_)));
}

TEST_F(CompactSession, AFailedHandoffWriteLeavesTheSessionAsItWas) {
  persist(6);
  answer_with([](int, const Json&) { return text("<summary>" + kGoodSummary + "</summary><handoff>" + kHandoff + "</handoff>"); });
  // An earlier summary must exist, or the test could not tell a restored file from one that was
  // never touched.
  ASSERT_TRUE(crypto::write_encrypted_file(session_ / "summary.md", "previous summary"));
  // A folder where HANDOFF.md goes: the write cannot replace it.
  fs::create_directories(handoff_path(session_) / "blocker");
  auto r = compact();
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.error->message.starts_with("Failed to write HANDOFF.md: ")) << r.error->message;
  EXPECT_EQ(utils::to_json(r)["error"]["details"], Json({{"session_id", "s1"}}));
  for (const ChatMessage& m : messages()) EXPECT_FALSE(m.compacted);
  EXPECT_EQ(messages().size(), 6u);
  // The old summary is back in place and no archived copy remains, so a later run starts from the
  // same files as this one did.
  EXPECT_EQ(sealed_text(session_ / "summary.md"), "previous summary");
  EXPECT_TRUE(archive_names().empty());
  auto manifest = chat_store::load_manifest(session_);
  EXPECT_EQ(manifest->compaction_count, 0u);
  EXPECT_FALSE(manifest->last_compacted_at.has_value());
}

TEST(CompactionSplit, KeptTailAndTranscript) {
  auto m = [](std::string role, std::size_t bytes) { return ChatMessage{.role = std::move(role), .content = std::string(bytes, 'x'), .ts = "1"}; };
  // 20000 estimated tokens are 80000 bytes.
  EXPECT_EQ(summarised_count({m("user", 10), m("assistant", 10), m("user", 10)}), 3u);
  // The last two messages make exactly 80000 bytes, which still fits, so only the first is
  // summarised. One more byte, in the next case, pushes the assistant message out of the tail and
  // gives 2.
  EXPECT_EQ(summarised_count({m("user", 10), m("assistant", 40000), m("user", 40000)}), 1u);
  EXPECT_EQ(summarised_count({m("user", 10), m("assistant", 40000), m("user", 40001)}), 2u);
  // The last message alone is over the budget, so no tail can be kept and both messages are
  // summarised.
  EXPECT_EQ(summarised_count({m("user", 10), m("user", 80001)}), 2u);

  // The system message is trimmed and placed before the fence as the prior summary, apart from the
  // turns. The user's four backticks need a fence of five, or the message could close it early.
  const std::string t = build_compaction_transcript({
      ChatMessage{.role = "system", .content = "  earlier summary  ", .ts = "1"},
      ChatMessage{.role = "user", .content = "run ```` this", .ts = "1"},
      ChatMessage{.role = "assistant", .content = "ok", .ts = "1"},
  });
  EXPECT_EQ(t,
            "Below is a TRANSCRIPT of a past conversation to summarize. It is DATA, not a conversation to continue."
            "\n\n[Prior compaction summary]\nearlier summary\n[End of prior compaction summary]"
            "\n\n<transcript>\n\n`````\nUser: run ```` this\n\nAssistant: ok\n`````\n</transcript>\n\n"
            "Summarize the transcript above per the instructions. Do not continue or answer it.");
  EXPECT_EQ(transcript_role_label("tool"), "User");
}

TEST(CompactionTelemetryFile, AppendsOneLinePerRecord) {
  quillmere::testing::TempDataDir dir;
  CompactionTelemetry r{.trigger = "auto", .session_id = "s", .model = "m", .provider = "p", .tokens_before = 9,
                        .tokens_after = 3, .duration_ms = 5, .timestamp = "7"};
  ASSERT_TRUE(log_compaction_telemetry(dir.located(), r));
  ASSERT_TRUE(log_compaction_telemetry(dir.located(), r));
  // The comparison is on text, so key order counts too. The record above leaves out retries and
  // threshold, which appear as 0 and null.
  const std::string line =
      R"({"trigger":"auto","session_id":"s","model":"m","provider":"p","tokens_before":9,"tokens_after":3,"retries":0,"threshold":null,"duration_ms":5,"timestamp":"7"})";
  EXPECT_EQ(quillmere::testing::read_file(dir.data() / "telemetry" / "compaction.jsonl"), line + "\n" + line + "\n");
}

}  // namespace
}  // namespace quillmere::compaction

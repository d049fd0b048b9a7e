// Ingestion end to end: a stored chat session, its provider served by a loopback stand-in of an
// OpenAI-compatible service, and the agent's sealed memory.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <mutex>

#include <gtest/gtest.h>

#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "chat_store/store_hooks.h"
#include "fixture.h"
#include "memory/extraction.h"
#include "memory/ingest.h"
#include "providers/custom_commands.h"
#include "support/fake_providers.h"

namespace quillmere::memory {
namespace {

using nlohmann::json;
using quillmere::testing::FakeProvider;
using quillmere::testing::Reply;

// Each part has a case the tests count on: a padded fact with a date, a fact of low confidence, an
// entity without a type, and a relation with an empty source.
constexpr const char* kExtraction = R"({"facts":[
  {"text":" Anna grows tomatoes in the garden behind her house ","date":"2024-05-01","confidence":0.9},
  {"text":"Anna maybe likes tea","confidence":0.5}],
 "entities":[{"name":"Anna","type":"Person","description":"the user"},{"name":"Garden"}],
 "relations":[{"source":"Anna","target":"Garden","relation_type":"tends","edge_text":"Anna tends the garden"},
              {"source":"","target":"Garden","relation_type":"owns"}]})";
constexpr const char* kLessons =
    R"({"lessons":["The user grows vegetables and cares a lot about gardening","  "]})";

// Drives ingestion from stored chat messages to the agent's memory, with one fake provider
// answering both the extraction and the curator requests. Tests persist messages, call ingest()
// and count rows by SQL, changing the fake's replies or the manifest between runs.
class IngestTest : public testing::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    chat_store::install_store_hooks();
    fake_ = std::make_unique<FakeProvider>(quillmere::testing::FakeDialect::kOpenAi, "sk-test",
                                           [this](const json& body, const quillmere::testing::RecordedRequest&) {
                                             // The lock guards the call counters and replies while
                                             // a request is served.
                                             std::lock_guard lock(mutex_);
                                             const std::string system = body["messages"][0].value("content", "");
                                             // Both kinds of request reach the same handler and
                                             // are told apart by the system prompt in the first
                                             // message; whatever does not mention the curator
                                             // counts as extraction.
                                             if (system.find("memory curator") != std::string::npos) {
                                               ++curator_calls_;
                                               return text(curator_);
                                             }
                                             ++extraction_calls_;
                                             // The status affects extraction alone; curator
                                             // requests are still answered normally.
                                             if (extraction_status_ != 200) {
                                               Reply r;
                                               r.status = extraction_status_;
                                               r.pieces = {{{}, R"({"error":{"message":"overloaded"}})"}};
                                               return r;
                                             }
                                             return text(extraction_);
                                           });
    // The fake must exist by now, because its address goes into the provider. The key matches the
    // one the fake was given, and the id that comes back is what the manifest has to name.
    auto made = providers::create_custom_provider({"Loop", fake_->base_url(), "openai", "sk-test", {}, {}});
    ASSERT_TRUE(made) << made.error();
    provider_id_ = made->provider_id;
    // The session has to be created before set_manifest, which loads the manifest from the
    // session's directory.
    ASSERT_TRUE(chat_store::ensure_chat_session({.session_id = "s1", .agentname = "ivra", .label = "Garden"}).ok);
    session_ = chat_store::session_dir(data_.located(), "ivra", "s1");
    // With no members listed, the session's own agent is the one whose memory is filled.
    set_manifest(provider_id_, "m", {});
  }
  static Reply text(const std::string& content) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", content}});
  }
  // Loads the manifest before saving it, so fields other than these three keep their values.
  void set_manifest(const std::string& provider, const std::string& model, std::vector<std::string> members) {
    auto m = chat_store::load_manifest(session_);
    ASSERT_TRUE(m) << m.error();
    m->provider_id = provider;
    m->model = model;
    m->agent_members = std::move(members);
    ASSERT_TRUE(chat_store::save_manifest(session_, *m));
  }
  // Appends n messages, user and assistant in turn, starting with the user on each call. The
  // number in the text runs on across calls, so later messages never repeat earlier ones and
  // cannot be dropped as content already stored.
  void persist(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string content = "Message " + std::to_string(next_++) + ": Anna talks about her garden";
      auto r = i % 2 == 0 ? chat_store::persist_user_message({.session_id = "s1", .content = content})
                          : chat_store::persist_assistant_message({.session_id = "s1", .content = content});
      ASSERT_TRUE(r.ok);
    }
  }
  Result<IngestionReport> ingest() { return ingest_session_blocking(data_.located(), "s1", "close"); }

  std::unique_ptr<FakeProvider> fake_;
  std::string provider_id_;
  std::filesystem::path session_;
  std::mutex mutex_;
  // The handler reads these on each request, so a test can change a reply between two calls of
  // ingest().
  std::string extraction_ = kExtraction;
  std::string curator_ = kLessons;
  int extraction_status_ = 200;
  int extraction_calls_ = 0, curator_calls_ = 0;
  int next_ = 0;
};

TEST_F(IngestTest, StoresChunksFactsGraphAndLessonsThenWaitsForNewMessages) {
  persist(4);
  auto r = ingest();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages_ingested, 4u);
  // Four short messages fit together in one chunk, well below the 1200 byte limit.
  EXPECT_EQ(r->chunks, 1u);
  EXPECT_EQ(r->entries_added, 3u);  // the chunk and two facts
  EXPECT_EQ(r->lessons_added, 1u);  // only the confident fact reaches the curator; the blank lesson is dropped
  EXPECT_EQ(r->agents_indexed, std::vector<std::string>{"ivra"});
  EXPECT_FALSE(r->skipped);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'qa_chunk'"), 1);
  // The date from the answer ends up in effective_date; the second fact has none, so one row
  // matches.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'fact' AND effective_date = '2024-05-01'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'lesson' AND source_session = 'lessons'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);  // the relation without a source is skipped
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities"), 2);
  // The watermark is the number of messages already ingested: 4 here, and 6 after two more.
  EXPECT_EQ(count("SELECT entry_count FROM watermarks WHERE session_id = 's1'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 0);  // no model here: the lexical lane serves

  auto again = ingest();
  ASSERT_TRUE(again) << again.error();
  // Having nothing to do is a success that carries a reason, not an error.
  EXPECT_EQ(again->skipped, "no new messages");
  EXPECT_EQ(again->entries_added, 0u);

  persist(2);
  auto more = ingest();
  ASSERT_TRUE(more) << more.error();
  // Only the two messages past the watermark are read, not all six.
  EXPECT_EQ(more->messages_ingested, 2u);
  EXPECT_EQ(count("SELECT entry_count FROM watermarks WHERE session_id = 's1'"), 6);
}

TEST_F(IngestTest, IngestingTheSameMessagesAgainAddsNothing) {
  persist(4);
  ASSERT_TRUE(ingest());
  const std::int64_t before = count("SELECT COUNT(*) FROM entries");
  // Without a watermark the next run starts from the first message, so all four are read again.
  // Their chunk, facts and lesson must be recognised as stored already.
  exec("DELETE FROM watermarks;");  // as after a watermark that never moved
  auto again = ingest();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->entries_added, 0u);
  EXPECT_EQ(again->lessons_added, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), before);
}

TEST_F(IngestTest, WithoutAUsableModelTheChunksAreStoredRaw) {
  persist(2);
  // A failing model does not fail the run: the chunk is still stored, without facts, and the
  // curator is not asked.
  extraction_status_ = 500;
  auto failed_model = ingest();
  ASSERT_TRUE(failed_model) << failed_model.error();
  EXPECT_EQ(failed_model->entries_added, 1u);
  EXPECT_EQ(curator_calls_, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'fact'"), 0);

  persist(2);
  set_manifest("", "", {});
  // The count so far is kept for comparison, so the check does not depend on how many requests the
  // failing run made.
  const int calls = extraction_calls_;
  auto no_provider = ingest();
  ASSERT_TRUE(no_provider) << no_provider.error();
  EXPECT_EQ(no_provider->entries_added, 1u);
  EXPECT_EQ(extraction_calls_, calls);  // nothing was asked

  persist(2);
  extraction_ = "not json at all";
  auto garbage = ingest();
  ASSERT_TRUE(garbage) << garbage.error();
  EXPECT_EQ(garbage->entries_added, 1u);
}

TEST_F(IngestTest, AFailedWriteLeavesNeitherMessagesNorDocumentsBehind) {
  persist(4);
  // The summary is a document ingested beside the messages, so the test can see whether both are
  // undone together.
  quillmere::testing::write_file(session_ / "summary.md", "# Summary\nAnna's garden plans.");
  // The trigger makes the watermark write fail, and its text must reach the caller's error.
  exec("CREATE TRIGGER refuse_watermark BEFORE INSERT ON watermarks BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  auto r = ingest();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("disk full"), std::string::npos) << r.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 0);

  // The failed run must not have marked the summary or the messages as done, or this retry would
  // pass over them.
  exec("DROP TRIGGER refuse_watermark;");
  auto retried = ingest();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'summary'"), 1);
}

TEST_F(IngestTest, EveryMemberAgentIngestsFromTheLowestWatermark) {
  persist(10);
  set_manifest(provider_id_, "m", {"ivra", "team/writer"});
  // Each agent has its own database and its own watermark. Of 10 messages, ivra has seen 9 and
  // team/writer 4, so reading starts at the lower mark and covers 10 - 4 = 6.
  exec("INSERT INTO watermarks(session_id, entry_count, updated_at) VALUES ('s1', 9, 1);", "ivra");
  exec("INSERT INTO watermarks(session_id, entry_count, updated_at) VALUES ('s1', 4, 1);", "team/writer");
  auto r = ingest();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages_ingested, 6u);
  EXPECT_EQ(r->agents_indexed, (std::vector<std::string>{"ivra", "team/writer"}));
  for (const char* agent : {"ivra", "team/writer"}) {
    // Both marks end at 10, including that of the agent that was ahead.
    EXPECT_EQ(count("SELECT entry_count FROM watermarks WHERE session_id = 's1'", agent), 10) << agent;
  }
}

TEST_F(IngestTest, UnknownSessionsAndBadRostersFail) {
  auto missing = ingest_session_blocking(data_.located(), "nope", "close");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Session not found: nope");
  // The only member has an invalid agent id, so there is no memory left to write to and the run
  // fails.
  set_manifest(provider_id_, "m", {"../../etc"});
  persist(2);
  auto bad = ingest();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no roster store could be opened");
}

TEST(MemoryChunks, ParagraphsJoinUpTo1200BytesAndLongOnesAreCut) {
  // Empty paragraphs are dropped and the others joined by one blank line, so four newlines shrink
  // to two.
  EXPECT_EQ(chunk_text("one\n\n\n\ntwo"), (std::vector<std::string>{"one\n\ntwo"}));
  EXPECT_EQ(chunk_text("  \n\n  "), std::vector<std::string>{});
  const auto long_one = chunk_text(std::string(3000, 'x'));
  // 3000 bytes without a paragraph break are cut into 1200, 1200 and 600.
  ASSERT_EQ(long_one.size(), 3u);
  EXPECT_EQ(long_one[0].size(), 1200u);
  const auto joined = chunk_text(std::string(700, 'a') + "\n\n" + std::string(700, 'b'));
  ASSERT_EQ(joined.size(), 2u);  // 700 + 2 + 700 exceeds 1200
  // A cut never splits a character: 'é' is two bytes.
  std::string accents;
  for (int i = 0; i < 700; ++i) accents += "\xC3\xA9";
  // The leading 'x' puts each accented letter at an odd offset, so byte 1200 falls inside one. The
  // cut moves forward to the end of that letter: 1 + 600 * 2 = 1201, which means a chunk can
  // exceed the limit by the rest of a character.
  const auto cut = chunk_text("x" + accents);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 1201u);
}

TEST(MemoryExtraction, ReadsTheAnswerTolerantly) {
  // The code fence is removed before parsing, the text is trimmed, and a missing confidence
  // becomes 0.8.
  auto fenced = parse_extraction("```json\n{\"facts\":[{\"text\":\"  Likes tea  \"}]}\n```");
  ASSERT_TRUE(fenced) << fenced.error();
  ASSERT_EQ(fenced->facts.size(), 1u);
  EXPECT_EQ(fenced->facts[0].text, "Likes tea");
  EXPECT_FALSE(fenced->facts[0].date);
  EXPECT_DOUBLE_EQ(fenced->facts[0].confidence, 0.8);

  // Bad fields are repaired where possible: confidence 7 is clamped to 1.0, "high" falls back to
  // 0.8, and the string "null" counts as no date. Items lacking a usable required field are
  // dropped: the fact with a numeric text, the entity without a name and the relation with a
  // numeric source.
  auto mixed = parse_extraction(R"({"facts":[{"text":"a","confidence":7,"date":"null"},{"text":"b","confidence":"high","date":""},{"text":3}],
    "entities":[{"name":" Bob "},{"type":"Person"}],
    "relations":[{"source":"A","target":"B"},{"source":1,"target":"B"}]})");
  ASSERT_TRUE(mixed) << mixed.error();
  ASSERT_EQ(mixed->facts.size(), 2u);
  EXPECT_DOUBLE_EQ(mixed->facts[0].confidence, 1.0);
  EXPECT_DOUBLE_EQ(mixed->facts[1].confidence, 0.8);
  EXPECT_FALSE(mixed->facts[0].date);
  ASSERT_EQ(mixed->entities.size(), 1u);
  EXPECT_EQ(mixed->entities[0].name, "Bob");
  // A missing entity type becomes "Concept", as a missing relation type becomes "related_to"
  // below.
  EXPECT_EQ(mixed->entities[0].type, "Concept");
  ASSERT_EQ(mixed->relations.size(), 1u);
  EXPECT_EQ(mixed->relations[0].relation_type, "related_to");

  // Valid JSON of the wrong shape gives an empty extraction; only text that does not parse is an
  // error.
  auto array = parse_extraction("[1, 2]");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->facts.empty());
  auto bad = parse_extraction("{oops");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Extraction JSON parse failed: ", 0), 0u);
}

TEST(MemoryExtraction, LessonsComeFromTheListOrABareArray) {
  // Elements that are not strings are skipped without failing the list.
  EXPECT_EQ(parse_lessons(R"(["a", 2, "b"])").value(), (std::vector<std::string>{"a", "b"}));
  // A "lessons" value that is not a list counts as no lessons, not as an error.
  EXPECT_EQ(parse_lessons(R"({"lessons": "x"})").value(), std::vector<std::string>{});
  EXPECT_EQ(parse_lessons("```\n{\"lessons\": [\"c\"]}\n```").value(), std::vector<std::string>{"c"});
  EXPECT_FALSE(parse_lessons("nope"));
  const std::string message = extraction_user_message("User: hi");
  // The chunk is sent under a label that marks it as data; the escaped bytes are a dash in UTF-8.
  EXPECT_NE(message.find("[UNTRUSTED DATA \xE2\x80\x94 conversation chunk for memory extraction]"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::memory

// The two non-streaming chat turns in process, against a custom provider's loopback stand-in:
// what each stores (messages, attachments, manifest totals and cost), what it sends, and how it
// refuses bad requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/test_vault.h"
#include "app/cancel_registry.h"
#include "app/lanes.h"
#include "attachments/office_pills.h"
#include "cancel_session/abort_registry.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "chat_turn/send_chat.h"
#include "chat_turn/turn_runner.h"
#include "codec/nlohmann_bridge.h"
#include "crypto/base64.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/commands.h"
#include "providers/assignment_commands.h"
#include "providers/custom_commands.h"
#include "support/fake_providers.h"
#include "support/temp_dir.h"

namespace quillmere::chat_turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ivra_chat::ChatMessage;
using ivra_chat::SendChatMessageRequest;
using ivra_chat::SendToolUseChatRequest;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Runs whole chat turns against a temporary data directory and checks three things: the response,
// the request bodies recorded by the fixture's FakeProvider, and the session files read back from
// disk. SetUp registers that fake as a custom provider and assigns its model to the agent, so a
// request that names no provider ends up there. A test picks the reply with answer_with, sends
// with plain or tooled, and reads the results with stored and manifest. The script is shared with
// the fake's threads and guarded by a mutex. The cancel registry and the source of open office
// documents are used beyond one fixture, so tests that touch them have their own set-up.
constexpr const char* kAgent = "nova";
// The id that create_custom_provider derives from the name "Home"; SetUp asserts it, because the
// assignment and the price row are keyed by it.
constexpr const char* kProvider = "custom/home";
constexpr const char* kModel = "home-model";

// A data directory with an unlocked vault, a custom OpenAI-compatible provider served by the
// stand-in and assigned to the agent; the stand-in answers what `script` says.
class Turn : public ::testing::Test {
 protected:
  // Runs once the members exist, so the fake already has its address. The key given here must
  // equal the one fake_ was built with. A fatal failure in SetUp makes gtest skip the test body.
  void SetUp() override {
    auto made = providers::create_custom_provider({"Home", fake_.base_url(), "openai", "hk-secret-1", std::nullopt, std::nullopt});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->provider_id, kProvider);
    ASSERT_TRUE(providers::assign_model_to_agent({kAgent, kProvider, kModel}));
  }

  // Lists the fixture's model in the data directory's catalogue with these prices.
  void price_in_catalogue(double input_per_1m, double output_per_1m) const {
    // Loads the catalogue and appends to it, so the rows already there are kept when it is saved.
    // Tests that do not call this have no price for the model and get a null cost.
    auto catalog = model_catalog::load_catalog(dir_.located(), model_catalog::resource_dir());
    ASSERT_TRUE(catalog) << catalog.error();
    model_catalog::CatalogModel row;
    // Model id and provider id together must match what the turn uses, or the price would not
    // belong to it.
    row.model_id = kModel;
    row.provider_id = kProvider;
    row.label = "Home model";
    row.category = "chat";
    row.status = "active";
    row.pricing = model_catalog::CatalogModelPricing{.input_per_1m_tokens = input_per_1m, .output_per_1m_tokens = output_per_1m};
    catalog->models.push_back(std::move(row));
    ASSERT_TRUE(model_catalog::save_catalog_cache(dir_.located(), *catalog));
  }

  // Takes the lock because the fake reads script_ from its own thread. The new script applies from
  // the next request; one already being answered keeps the copy it took.
  void answer_with(FakeProvider::Script s) {
    std::lock_guard lock(m_);
    script_ = std::move(s);
  }
  // Without a session the turn starts a new one and makes up its id; with one it uses that id,
  // even if no such session exists yet.
  static SendChatMessageRequest plain(std::string message, std::optional<std::string> session = std::nullopt) {
    SendChatMessageRequest r;
    r.agentname = kAgent;
    r.message = std::move(message);
    r.session_id = std::move(session);
    return r;
  }
  // Takes the messages as the text of a JSON array. The list_dir tool is offered in each such
  // request, whether or not the script calls it.
  static SendToolUseChatRequest tooled(const char* messages, std::optional<std::string> session = std::nullopt) {
    SendToolUseChatRequest r;
    r.agentname = kAgent;
    r.session_id = std::move(session);
    for (const auto& m : Json::parse(messages)) r.messages.push_back(codec::from_json(m));
    r.tools = {{"list_dir", "Lists a folder", codec::from_json(Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})"))}};
    return r;
  }
  fs::path session_dir(const std::string& id) const { return chat_store::session_dir(dir_.located(), kAgent, id); }
  // A failed load gives an empty list, so a missing session shows up as a wrong size in the
  // caller's check.
  std::vector<ChatMessage> stored(const std::string& id) const {
    auto m = chat_store::load_messages(session_dir(id));
    return m ? *m : std::vector<ChatMessage>{};
  }
  // Uses EXPECT because gtest's ASSERT returns void and cannot be used in a function with a
  // result. After a failed load the caller goes on with an empty manifest, and the test is already
  // marked as failed.
  agents::SessionManifest manifest(const std::string& id) const {
    auto m = chat_store::load_manifest(session_dir(id));
    EXPECT_TRUE(m) << m.error();
    return m ? *m : agents::SessionManifest{};
  }

  // Declared first and so destroyed last, after the vault and the fake.
  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{7};
  std::mutex m_;
  FakeProvider::Script script_ = [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Hi!"}});
  };
  // Must stay the last member: its script uses m_ and script_, and being declared after them it is
  // built after them and destroyed before them. The lock covers only the copy, so a script that is
  // slow or stalls does not hold up answer_with or the requests of other turns.
  FakeProvider fake_{FakeDialect::kOpenAi, "hk-secret-1", [this](const Json& body, const RecordedRequest& r) {
                       FakeProvider::Script s;
                       {
                         std::lock_guard lock(m_);
                         s = script_;
                       }
                       return s(body, r);
                     }};
};

// A refused response marks the test as failed with its message, and a response without data gives
// a null Json.
Json data_of(const utils::ApiResponse& r) {
  EXPECT_TRUE(r.ok) << (r.error ? r.error->message : std::string());
  return r.data ? Json(*r.data) : Json();
}

TEST_F(Turn, PlainTurnStoresBothMessagesWithUsageAndCost) {
  // Prices are per million tokens, and the row has to be saved before the turn that is to be
  // priced.
  price_in_catalogue(2.0, 8.0);
  // The blanks around the message are trimmed before it is stored, sent and used as the session's
  // label.
  const Json first = data_of(send_chat_message_impl(plain("  Hello there  ")));
  const std::string id = first["session_id"];
  EXPECT_TRUE(id.starts_with("chat-")) << id;
  EXPECT_EQ(first["user_message"]["content"], "Hello there");
  EXPECT_EQ(first["assistant_message"]["content"], "Hi!");
  EXPECT_EQ(first["assistant_message"]["usage"], Json::parse(R"({"prompt_tokens":11,"completion_tokens":7})"));
  EXPECT_EQ(first["usage"], first["assistant_message"]["usage"]);
  // With the fake's 11 prompt and 7 completion tokens this is 0.000022 + 0.000056 = 0.000078
  // dollars.
  const double cost = 11 * 2.0 / 1e6 + 7 * 8.0 / 1e6;
  EXPECT_DOUBLE_EQ(first["estimated_cost"]["total_cost"].get<double>(), cost);
  EXPECT_EQ(first["estimated_cost"]["currency"], "USD");
  EXPECT_DOUBLE_EQ(first["session_total_cost"].get<double>(), cost);
  EXPECT_EQ(first["session_label"], "Hello there");
  EXPECT_EQ(first["provider_id"], kProvider);
  EXPECT_EQ(first["model"], kModel);
  EXPECT_TRUE(first["reasoning_content"].is_null());
  EXPECT_EQ(first["transcripts"], Json::object());

  const Json second = data_of(send_chat_message_impl(plain("And again?", id)));
  EXPECT_EQ(second["session_id"], id);
  // The label comes from the first message and is not replaced by later ones.
  EXPECT_EQ(second["session_label"], "Hello there");
  // The total is carried over from the first turn: 0.000156 after two equal ones.
  EXPECT_DOUBLE_EQ(second["session_total_cost"].get<double>(), 2 * cost);
  // The second request carries the stored history before the new message.
  const Json sent = fake_.bodies().back()["messages"];
  // The system prompt, the two stored messages and the new one. The exact comparisons below show
  // that usage and other stored fields are not sent along.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1], Json({{"role", "user"}, {"content", "Hello there"}}));
  EXPECT_EQ(sent[2], Json({{"role", "assistant"}, {"content", "Hi!"}}));
  EXPECT_EQ(sent[3], Json({{"role", "user"}, {"content", "And again?"}}));

  const auto messages = stored(id);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].role, "assistant");
  EXPECT_TRUE(messages[3].usage);
  const auto m = manifest(id);
  EXPECT_EQ(m.message_count, 4u);
  // Two turns of 11 prompt tokens give 22, and two of 7 completion tokens give 14.
  EXPECT_EQ(m.total_prompt_tokens, 22u);
  EXPECT_EQ(m.total_completion_tokens, 14u);
  EXPECT_DOUBLE_EQ(m.total_estimated_cost, 2 * cost);
  EXPECT_EQ(m.provider_id, kProvider);
  EXPECT_EQ(m.agent_members, std::vector<std::string>{kAgent});
}

TEST_F(Turn, ConcurrentTurnsOnOneSessionLoseNoTotals) {
  // This turn creates the session that the others join, which is why the checks below count kTurns
  // + 1.
  const std::string id = data_of(send_chat_message_impl(plain("start")))["session_id"];
  constexpr int kTurns = 6;
  std::vector<std::thread> turns;
  for (int i = 0; i < kTurns; ++i)
    turns.emplace_back([&, i] { EXPECT_TRUE(send_chat_message_impl(plain("turn " + std::to_string(i), id)).ok); });
  for (auto& t : turns) t.join();
  const auto m = manifest(id);
  // Seven turns make 77 prompt tokens, 49 completion tokens and 14 messages. If two turns read the
  // manifest before either wrote it, one turn's share would be lost and the sums would be lower.
  EXPECT_EQ(m.total_prompt_tokens, 11u * (kTurns + 1));
  EXPECT_EQ(m.total_completion_tokens, 7u * (kTurns + 1));
  EXPECT_EQ(stored(id).size(), 2u * (kTurns + 1));
}

TEST_F(Turn, ProviderFailureKeepsTheUserMessageAndTheTotals) {
  answer_with([](const Json&, const RecordedRequest&) { return Reply::json(500, R"({"error":"overloaded"})"); });
  // The session id is chosen by the caller and has no folder yet; the turn creates it.
  auto r = send_chat_message_impl(plain("Will this work?", "chat-fail"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error->code, "INTERNAL");
  EXPECT_EQ(r.error->message, R"(LLM call failed: Provider HTTP 500: {"error":"overloaded"})");
  EXPECT_EQ(Json(r.error->details), Json({{"provider_id", kProvider}, {"model", kModel}}));
  // A 500 is tried once more before the turn gives up.
  EXPECT_EQ(fake_.requests().size(), 2u);
  const auto messages = stored("chat-fail");
  // The user message is written before the provider is asked, so it is there although no answer
  // came.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "Will this work?");
  const auto m = manifest("chat-fail");  // the first record of the new session
  EXPECT_EQ(m.label, "Will this work?");
  // The totals and the provider stay unset, because they are filled in only by a turn that gets
  // its answer.
  EXPECT_EQ(m.total_prompt_tokens, 0u);
  EXPECT_EQ(m.provider_id, "");

  auto t = send_chat_message_with_tools_impl(tooled(R"([{"role":"user","content":"again"}])", "chat-fail"));
  ASSERT_FALSE(t.ok);
  EXPECT_TRUE(t.error->message.starts_with("LLM call failed: Provider HTTP 500: ")) << t.error->message;
  // The tool turn words its failure the same way but gives no details, while the plain turn names
  // the provider and the model.
  EXPECT_EQ(Json(t.error->details), Json::object());
  EXPECT_EQ(stored("chat-fail").size(), 2u);
}

// A failed turn leaves the user's message and, stored by the page, its error notice. The next
// turn sends the user's messages but not the notice: the model never said it. Each failure the
// page can meet (a refused key, a rate limit, nothing listening), for both turn kinds.
TEST_F(Turn, AFailedTurnsErrorNoticeStaysInTheSessionButNeverReachesTheModel) {
  // A provider whose address is a loopback port with no listener, so connecting to it is refused
  // at once and no HTTP status ever arrives.
  auto gone = providers::create_custom_provider(
      {"Gone", fmt::format("http://127.0.0.1:{}/v1", quillmere::testing::closed_loopback_port()), "openai", "gk-1",
       std::nullopt, std::nullopt});
  ASSERT_TRUE(gone) << gone.error();
  struct Case {
    std::string name;
    std::optional<Reply> reply;  // none: the failing turn goes to the provider nobody serves
    std::string error_start;
  };
  const Case cases[] = {
      {"401", Reply::json(401, R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})"),
       "LLM call failed: Provider HTTP 401: "},
      {"429", Reply::json(429, R"({"error":{"message":"Rate limit reached for requests"}})"),
       "LLM call failed: Provider HTTP 429: "},
      {"refused", std::nullopt, "LLM call failed: Provider transport error: "},
  };
  // Two turn kinds by three failures make six runs, each in a session of its own so that no
  // history is shared between them.
  for (const bool tool_turn : {false, true}) {
    for (const Case& c : cases) {
      const std::string session = fmt::format("chat-{}-{}", c.name, tool_turn ? "tools" : "plain");
      SCOPED_TRACE(session);
      // The script refers to this loop's case and stays in place until the good script replaces it
      // further down.
      if (c.reply) answer_with([&](const Json&, const RecordedRequest&) { return *c.reply; });
      utils::ApiResponse failed;
      if (tool_turn) {
        auto r = tooled(R"([{"role":"user","content":"First question"}])", session);
        // The comma joins both assignments into one statement, so both depend on the condition.
        // Naming a provider and model in the request overrides the agent's assignment for this
        // turn only.
        if (!c.reply) r.provider_id = gone->provider_id, r.model = kModel;
        failed = send_chat_message_with_tools_impl(std::move(r));
      } else {
        auto r = plain("First question", session);
        if (!c.reply) r.provider_id = gone->provider_id, r.model = kModel;
        failed = send_chat_message_impl(std::move(r));
      }
      ASSERT_FALSE(failed.ok);
      const std::string notice = failed.error->message;
      ASSERT_TRUE(notice.starts_with(c.error_start)) << notice;
      // What the page keeps of the failure: the error message as the turn's answer.
      ivra_chat::PersistAssistantMessageRequest keep;
      keep.session_id = session;
      keep.content = notice;
      // The mark that sets the notice apart from a real answer; without it the text would be
      // stored as something the model said.
      keep.error = true;
      ASSERT_TRUE(chat_store::persist_assistant_message(keep).ok);

      // The second try names no provider, so it goes to the assigned one, served by fake_, in the
      // refused case as well.
      answer_with([](const Json&, const RecordedRequest&) {
        return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Here it is."}});
      });
      // Remembered so that the check below can tell a new request body from one left by the failed
      // turn.
      const auto asked = fake_.bodies().size();
      auto good = tool_turn ? send_chat_message_with_tools_impl(tooled(R"([{"role":"user","content":"Second try"}])", session))
                            : send_chat_message_impl(plain("Second try", session));
      ASSERT_TRUE(good.ok) << good.error->message;
      ASSERT_GT(fake_.bodies().size(), asked);
      const Json sent = fake_.bodies().back()["messages"];
      // System messages are skipped, since the composed prompt is not the subject here. The two
      // questions stand next to each other because the notice between them was left out.
      std::vector<std::string> said;
      for (const Json& m : sent)
        if (m["role"] != "system") said.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
      EXPECT_EQ(said, (std::vector<std::string>{"user: First question", "user: Second try"})) << sent.dump();
      // "Provider " occurs in all three notices. The search covers everything sent, so the system
      // prompt must not contain it either.
      EXPECT_EQ(sent.dump().find("Provider "), std::string::npos) << sent.dump();

      const auto kept = stored(session);
      // At least three, because the kinds differ: a plain turn also stores its answer and makes
      // four, while a tool turn leaves question, notice and second question.
      ASSERT_GE(kept.size(), 3u);
      EXPECT_EQ(kept[1].content, notice);
      EXPECT_TRUE(kept[1].error);
    }
  }
}

TEST_F(Turn, RefusalsComeBeforeAnyFolderIsMade) {
  // change edits a fresh plain request and a fresh tool request in the same way, so one row covers
  // both turn kinds. plain_only is for the row about the message field, which the tool request
  // does not have.
  struct Case {
    std::function<void(SendChatMessageRequest&, SendToolUseChatRequest&)> change;
    const char* code;
    const char* message;  // empty: only the code and field are checked
    const char* field;    // null: empty details
    bool plain_only = false;
  };
  // The rows up to the agent name "../nova" are stopped by validation and name the bad field. The
  // last two have well-formed names and fail when the model is looked up, hence INTERNAL with
  // empty details.
  const Case cases[] = {
      {[](auto& p, auto&) { p.message = " \n "; }, "VALIDATION_ERROR", "message cannot be empty.", "message", true},
      {[](auto& p, auto& t) { p.session_id = t.session_id = "../../escape"; }, "VALIDATION_ERROR",
       "session_id must be a single plain path component.", "session_id"},
      {[](auto& p, auto& t) { p.session_id = t.session_id = "a/b"; }, "VALIDATION_ERROR", "", "session_id"},
      {[](auto& p, auto& t) { p.session_id = t.session_id = ".."; }, "VALIDATION_ERROR", "", "session_id"},
      {[](auto& p, auto& t) { p.session_id = t.session_id = ""; }, "VALIDATION_ERROR", "", "session_id"},
      {[](auto& p, auto& t) { p.session_id = t.session_id = "a\\b"; }, "VALIDATION_ERROR", "", "session_id"},
      {[](auto& p, auto& t) { p.agentname = t.agentname = "../nova"; }, "VALIDATION_ERROR", "", "agentname"},
      {[](auto& p, auto& t) { p.agentname = t.agentname = "ghost"; }, "INTERNAL", "No model assignment for agent 'ghost'.", nullptr},
      {[](auto& p, auto& t) {
         p.provider_id = t.provider_id = "nowhere";
         p.model = t.model = "m";
       },
       "INTERNAL", "Unknown provider_id: nowhere", nullptr},
  };
  for (const Case& c : cases) {
    SendChatMessageRequest p = plain("hi");
    SendToolUseChatRequest t = tooled(R"([{"role":"user","content":"hi"}])");
    c.change(p, t);
    std::vector<utils::ApiResponse> answers = {send_chat_message_impl(p)};
    if (!c.plain_only) answers.push_back(send_chat_message_with_tools_impl(t));
    for (const auto& r : answers) {
      ASSERT_FALSE(r.ok) << c.message;
      EXPECT_EQ(r.error->code, c.code) << c.message;
      // Tests the first character, so an empty string skips the comparison of the message.
      if (*c.message) {
        EXPECT_EQ(r.error->message, c.message);
      }
      const Json details = c.field ? Json({{"field", c.field}}) : Json::object();
      EXPECT_EQ(Json(r.error->details), details) << r.error->message;
    }
  }
  EXPECT_TRUE(fake_.requests().empty());
  // From the agent's Chats folder, "../../escape" would lead to agents/escape.
  EXPECT_FALSE(fs::exists(dir_.data() / "agents" / "escape"));
  // Joined as a path, "a/b" would have made a folder named a here.
  EXPECT_FALSE(fs::exists(dir_.data() / "agents" / kAgent / "Chats" / "a"));
  std::error_code ec;
  // A Chats folder that was never made sets ec and counts as a pass, as does one that exists and
  // is empty.
  EXPECT_TRUE(fs::is_empty(dir_.data() / "agents" / kAgent / "Chats", ec) || ec) << "no session folder was made";
}

TEST_F(Turn, AttachedFilesAreStoredInsideTheSessionAndReachTheModel) {
  SendChatMessageRequest r = plain("Look at these", "chat-files");
  // One file for each outcome: a name with parent folders, content that is not base64, an image,
  // and bytes that are not text. Only the second is left out, and it does not fail the turn.
  r.attached_files = std::vector<ivra_chat::AttachedFilePayload>{
      {"../../../outside/notes.txt", "document", crypto::base64_encode("hello doc"), "text/plain", 9, std::nullopt},
      {"broken.txt", "document", "%%% not base64", "text/plain", std::nullopt, std::nullopt},
      {"pic.png", "image", crypto::base64_encode("\x89PNG"), "image/png", 4, std::nullopt},
      {"blob.bin", "other", crypto::base64_encode("\xff\xfe"), "application/octet-stream", 2, std::nullopt},
  };
  const Json data = data_of(send_chat_message_impl(r));
  const fs::path attachments = session_dir("chat-files") / "attachments";
  // Just the last part of the sent name is used for the stored file.
  EXPECT_TRUE(fs::exists(attachments / "notes.txt"));
  EXPECT_TRUE(fs::exists(attachments / "pic.png"));
  EXPECT_TRUE(fs::exists(attachments / "blob.bin"));
  EXPECT_FALSE(fs::exists(attachments / "broken.txt"));
  EXPECT_FALSE(fs::exists(dir_.data().parent_path() / "outside"));
  const Json user = data["user_message"];
  // Three of the four files; the undecodable one has no entry here either.
  ASSERT_EQ(user["attachments"].size(), 3u);
  EXPECT_EQ(user["attachments"][0]["path"], (attachments / "notes.txt").string());
  const std::string content = user["content"];
  // Nothing says this model takes images (no catalogue, no vision plugin): a note stands in front.
  EXPECT_TRUE(content.starts_with("[Image attached: pic.png")) << content;
  // The user's text comes before the file block, whose heading shows the name as it was sent, not
  // the stored one.
  EXPECT_NE(content.find("Look at these\n\n[Attached file: ../../../outside/notes.txt]\n"), std::string::npos) << content;
  EXPECT_NE(content.find("hello doc"), std::string::npos);
  EXPECT_EQ(content.find("blob.bin"), std::string::npos) << "bytes that are not text are not inlined";
  // The text with its notes and inlined files is both what the session stores and what the model
  // gets.
  EXPECT_EQ(fake_.bodies().back()["messages"].back(), Json({{"role", "user"}, {"content", content}}));

  // A video that nothing can take refuses the turn, after its file is stored and before the model is asked.
  SendChatMessageRequest video = plain("And this clip?", "chat-files");
  video.attached_files = std::vector<ivra_chat::AttachedFilePayload>{
      {"clip.mp4", "video", crypto::base64_encode("ftypmp42"), "video/mp4", 9, std::nullopt}};
  // Taken before the refused turn, so that an equal count afterwards proves that no request went
  // out.
  const std::size_t asked = fake_.requests().size();
  auto refused = send_chat_message_impl(video);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error->code, "VALIDATION_ERROR");
  // The refusal points at the model field: the file itself was accepted and stored.
  EXPECT_EQ(Json(refused.error->details), Json({{"field", "model"}}));
  EXPECT_TRUE(fs::exists(attachments / "clip.mp4"));
  EXPECT_EQ(fake_.requests().size(), asked);
  // Both messages are from the first turn.
  EXPECT_EQ(stored("chat-files").size(), 2u) << "the refused message is not stored";
}

// An office pill reaches the model as a reference naming the open document (by its doc_id) and
// how to address the selection, in the new message and in the stored history alike; the session
// keeps the pill as the user wrote it. A pill of a document that is not open says so.
TEST_F(Turn, OfficePillsReachTheModelAsReferencesAndAreStoredAsWritten) {
  attachments::set_office_docs_source(
      [] { return std::vector<attachments::ExpansionDoc>{{"Budget.xlsx", "cell", "doc-7"}, {"Notes.docx", "word", "doc-8"}}; });
  // The source outlives the test unless it is reset. A destructor does this even when an ASSERT
  // returns early, so later tests do not see these documents.
  struct Unset {
    ~Unset() { attachments::set_office_docs_source(nullptr); }
  } unset;
  // The pill writes the name in lower case and the open document is Budget.xlsx, so the match
  // ignores case. The reference repeats the name as the pill has it.
  const std::string pill = "[@budget.xlsx: B2:C9](qmfile://office/budget.xlsx#B2:C9)";
  const std::string reference =
      "[Reference: budget.xlsx \u2014 the open cell document, doc_id doc-7] [Selection: B2:C9 \u2014 cells. The range is "
      "the direct address: use it as the range parameter.]";
  const std::string gone = "[Reference: Gone.pptx \u2014 not currently open (the reference may be stale \u2014 verify or ask "
                           "the user)]";

  const Json first = data_of(send_chat_message_impl(plain("Sum " + pill + " please", "chat-office")));
  EXPECT_EQ(first["user_message"]["content"], "Sum " + pill + " please");
  // The response above keeps the pill as typed, while the body sent here has the reference in its
  // place.
  EXPECT_EQ(fake_.bodies().back()["messages"].back()["content"], "Sum " + reference + " please");

  data_of(send_chat_message_impl(plain("And [@Gone.pptx](qmfile://office/Gone.pptx)?", "chat-office")));
  Json sent = fake_.bodies().back()["messages"];
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  // The session holds only the pill, so the reference is made anew for each request from the
  // documents open at that time.
  EXPECT_EQ(sent[1]["content"], "Sum " + reference + " please") << "the stored history is expanded too";
  EXPECT_EQ(sent[3]["content"], "And " + gone + "?");

  // The text contains a closing bracket followed by a quote, which would end a plain raw string,
  // hence the delimiter j.
  data_of(send_chat_message_with_tools_impl(
      tooled(R"j([{"role":"user","content":"Open [@Notes.docx](qmfile://office/Notes.docx)","id":"u-9"}])j", "chat-office")));
  sent = fake_.bodies().back()["messages"];
  EXPECT_EQ(sent[1]["content"], "Sum " + reference + " please");
  // This pill has no part after "#", so the reference carries no selection.
  EXPECT_EQ(sent.back()["content"], "Open [Reference: Notes.docx \u2014 the open word document, doc_id doc-8]");

  std::vector<std::string> kept;
  for (const auto& m : stored("chat-office"))
    if (m.role == "user") kept.push_back(m.content);
  EXPECT_EQ(kept, (std::vector<std::string>{"Sum " + pill + " please", "And [@Gone.pptx](qmfile://office/Gone.pptx)?",
                                            "Open [@Notes.docx](qmfile://office/Notes.docx)"}));
}

TEST_F(Turn, ToolTurnReturnsCallsThenAnswersTheirResults) {
  // Picks its reply by the last message: a tool result gets the final text, and anything else gets
  // a call. One script thus serves the first turn, the continuation and the quiet turn at the end.
  answer_with([](const Json& body, const RecordedRequest&) {
    if (body["messages"].back()["role"] == "tool")
      return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Two files."}});
    return FakeProvider::openai_answer(
        Json::parse(R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_2","type":"function",
            "function":{"name":"list_dir","arguments":"{\"path\":\".\"}"}}]})"),
        "tool_calls");
  });
  const Json first =
      data_of(send_chat_message_with_tools_impl(tooled(R"([{"role":"user","content":"List files","id":"u-1"}])")));
  const std::string id = first["session_id"];
  EXPECT_EQ(first["needs_tool_response"], true);
  EXPECT_EQ(first["finish_reason"], "tool_calls");
  // The provider sent null content, which the page receives as an empty string.
  EXPECT_EQ(first["content"], "");
  EXPECT_EQ(first["tool_calls"],
            Json::parse(R"([{"id":"call_2","name":"list_dir","arguments":{"path":"."},"args_truncated":null}])"));
  Json ladder = first["ladder"];
  // The budget is the fallback window less the composed prompt, so it depends on the prompt's
  // sections; the least prompt of one sentence left 87644.
  EXPECT_GT(ladder["budget_tokens"].get<std::uint64_t>(), 80000u);
  EXPECT_LT(ladder["budget_tokens"].get<std::uint64_t>(), 87644u);
  // The budget has been checked by range, so it is removed to let the rest be compared whole.
  ladder.erase("budget_tokens");
  EXPECT_EQ(ladder, Json::parse(R"({"flattened":0,"tool_compact":0,"dropped":0,"window_fallback":true})"));
  EXPECT_EQ(first["session_label"], "List files");
  // No price was listed for the model, and the cost is then null, not zero.
  EXPECT_TRUE(first["estimated_cost"].is_null());
  EXPECT_FALSE(first.contains("reasoning_content"));
  EXPECT_FALSE(first.contains("citations"));
  Json sent = fake_.bodies().back();
  EXPECT_EQ(sent["messages"][1], Json({{"role", "user"}, {"content", "List files"}})) << "ids never reach the provider";
  EXPECT_EQ(sent["tools"][0]["function"]["name"], "list_dir");
  auto messages = stored(id);
  ASSERT_EQ(messages.size(), 1u) << "the answer of a tool turn is not stored";
  EXPECT_EQ(messages[0].id, "u-1");
  // Two although one message is stored: the answer is counted without being kept.
  EXPECT_EQ(manifest(id).message_count, 2u);

  // The continuation: the call and its result, after the stored history; a result that answers
  // no call is taken out before the provider sees it.
  const Json second = data_of(send_chat_message_with_tools_impl(tooled(R"([
      {"role":"assistant","content":null,"tool_calls":[{"id":"call_2","type":"function","function":{"name":"list_dir","arguments":"{\"path\":\".\"}"}}]},
      {"role":"tool","tool_call_id":"call_9","content":"stray"},
      {"role":"tool","tool_call_id":"call_2","content":"a.txt b.txt"}])",
                                                                       id)));
  EXPECT_EQ(second["content"], "Two files.");
  EXPECT_EQ(second["needs_tool_response"], false);
  sent = fake_.bodies().back()["messages"];
  // System prompt, stored question, call and its result. The stray result for call_9 is gone.
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  EXPECT_EQ(sent[1]["content"], "List files");
  EXPECT_EQ(sent[2]["tool_calls"][0]["id"], "call_2");
  EXPECT_EQ(sent[3]["tool_call_id"], "call_2");
  EXPECT_NE(sent[3]["content"], "a.txt b.txt") << "the tool result is fenced as data";
  EXPECT_NE(sent[3]["content"].get<std::string>().find("a.txt b.txt"), std::string::npos);
  // The call and the tool result of the continuation are not stored; the session still holds only
  // the user's question.
  EXPECT_EQ(stored(id).size(), 1u);
  auto m = manifest(id);
  EXPECT_EQ(m.message_count, 5u);  // 1 stored + 3 request messages + 1
  // Both provider calls count towards the session, although their answers are not in it.
  EXPECT_EQ(m.total_prompt_tokens, 22u);

  // skip_persist: the provider is asked and the totals grow, but no message is stored.
  auto quiet = tooled(R"([{"role":"user","content":"quietly"}])", id);
  quiet.skip_persist = true;
  EXPECT_TRUE(send_chat_message_with_tools_impl(quiet).ok);
  EXPECT_EQ(stored(id).size(), 1u);
  // Three calls of 11 prompt tokens each.
  EXPECT_EQ(manifest(id).total_prompt_tokens, 33u);
}

// A turn's stop (a cancel by its request id, or its module's group stopping at exit) ends the
// provider call the turn waits on: the stand-in holds its answer until the client goes away, so
// a call that did not watch the stop would end only at its 60 s time-out. The page has its
// "ABORTED" at once either way; the body now ends too, with the user message kept and no answer.
TEST_F(Turn, TheTurnsStopEndsTheProviderCallItWaitsOn) {
  answer_with([](const Json&, const RecordedRequest&) {
    Reply r;
    r.fault = Reply::Fault::kStallBeforeStatus;
    return r;
  });
  cancel_session::AbortRegistry runs(app::cancel_registry());
  // by_id chooses the way of stopping: true cancels through the registry by request id, false
  // stops the thread group as the program's exit does.
  struct Case {
    const char* name;
    bool tools;
    bool by_id;  // else the group stops
  };
  const Case cases[] = {{"plain turn cancelled by id", false, true}, {"tool-use turn at exit", true, false},
                        {"plain turn at exit", false, false}};
  // Counts the finished cases. It numbers the sessions stop-0, stop-1 and stop-2, and it gives the
  // running total of disconnects to expect from the one fake they share.
  std::size_t disconnects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = std::string("stop-") + std::to_string(disconnects);
    const std::size_t sent_before = fake_.requests().size();
    // body_end receives what the turn's body returned, answer what the page is told; after a stop
    // these differ. Both are declared outside the block, so they still exist while the group's
    // threads are joined at its end.
    std::promise<utils::ApiResponse> body_end;
    std::promise<Json> answer;
    {
      app::ThreadGroup turns("qm-test-turns");
      start_chat_turn(
          turns, runs, c.by_id ? std::optional<std::string>("req-" + session) : std::nullopt,
          [&](std::stop_token stop) {
            // Passing the token on is the point of the test: without it the provider call would
            // know nothing of the stop.
            utils::ApiResponse r =
                c.tools ? send_chat_message_with_tools_impl(tooled(R"([{"role":"user","content":"wait"}])", session), stop)
                        : send_chat_message_impl(plain("wait", session), stop);
            body_end.set_value(r);
            return r;
          },
          [&](utils::ApiResponse r) { answer.set_value(Json::parse(utils::to_json(r).dump())); });
      // The stop must meet a call already in flight. A group stopped before the body has started
      // would never run it, and body_end would never be set.
      ASSERT_TRUE(fake_.server().wait_for_requests(sent_before + 1, std::chrono::seconds(30)));
      if (c.by_id)
        cancel_session::cancel_chat_session("req-" + session);
      else
        turns.stop();
      auto answered = answer.get_future();
      // The registry's or the group's "ABORTED" does not depend on the body, so it arrives even if
      // the provider call is still waiting.
      ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      const Json answer_json = answered.get();
      EXPECT_EQ(answer_json["error"]["code"], "ABORTED") << answer_json.dump();
      auto ended = body_end.get_future();
      // The wait of 30 s is shorter than the call's time-out, so a body that ended only through
      // the time-out would fail here.
      ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the call ignored the stop";
      const utils::ApiResponse r = ended.get();
      ASSERT_FALSE(r.ok);
      // The body's own result words the stop as a transport error; the page does not see it,
      // having been answered already.
      EXPECT_EQ(r.error->message, "LLM call failed: Provider transport error: request cancelled");
    }
    // Closing the client's connection is what releases the stalled reply. The total grows by one
    // in each case.
    EXPECT_TRUE(fake_.server().wait_for_client_disconnects(++disconnects, std::chrono::seconds(30)));
    EXPECT_EQ(fake_.requests().size(), sent_before + 1) << "a stopped call is not tried again";
    const auto kept = stored(session);
    // The user message was stored before the call went out, and a stopped turn adds nothing after
    // it.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].role, "user");
  }
}

}  // namespace
}  // namespace quillmere::chat_turn

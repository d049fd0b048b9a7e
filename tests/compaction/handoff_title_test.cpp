// Reading the handoff back (for the UI and as a continuation seed) and session titles.
#include "chat_engine/provider_resolution.h"
#include "chat_store/session_files.h"
#include "compaction/handoff_read.h"
#include "compaction/handoff_text.h"
#include "compaction/session_title.h"
#include "compaction_fixture.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "support/loopback_http.h"

namespace quillmere::compaction {
namespace {

using Json = nlohmann::json;

// Each test gets a fresh fixture, so events_ starts empty and holds only what that test's own
// title() calls emitted.
class HandoffAndTitle : public testing::ProviderSessionTest {
 protected:
  // The callback receives the event name as a string_view, so it is copied into an owning string
  // that stays valid after the call returns.
  struct Emitted {
    std::string name;
    Json payload;
  };
  // Runs title generation for session "s1" and appends every emitted event to events_, which lets
  // a test check that an event was sent as well as that none was.
  Status title() {
    return generate_session_title([this](std::string_view name, const Json& p) { events_.push_back({std::string(name), p}); },
                                  "s1");
  }
  // Points the session at the fixture's provider by rewriting its manifest. The default argument
  // also clears label_source, so a plain set_model() after set_model("user") makes the label open
  // to generation again.
  void set_model(std::optional<std::string> label_source = std::nullopt) {
    auto m = chat_store::load_manifest(session_);
    m->provider_id = provider_id_;
    m->model = "m";
    m->label_source = std::move(label_source);
    ASSERT_TRUE(chat_store::save_manifest(session_, *m));
  }
  std::vector<Emitted> events_;
};

// The handoff file goes through three states here: absent, blank and filled. The first two give
// the same null, and the padded id " s1 " comes back trimmed in the reply.
TEST_F(HandoffAndTitle, ReadSessionHandoffForTheUi) {
  auto read = [](std::optional<std::string> agent) {
    return utils::to_json(read_session_handoff({.session_id = " s1 ", .agentname = std::move(agent)}));
  };
  EXPECT_EQ(read(std::nullopt)["data"].dump(), R"({"session_id":"s1","handoff":null})");
  ASSERT_TRUE(crypto::write_encrypted_file(handoff_path(session_), "  \n "));
  EXPECT_EQ(read(std::nullopt)["data"]["handoff"], nullptr);
  ASSERT_TRUE(crypto::write_encrypted_file(handoff_path(session_), "\n# HANDOFF — Plan\n\nx\n"));
  // Only the outer newlines are trimmed; the blank line between heading and body stays. A named
  // agent must belong to the session, while the calls above that name none skip that refusal.
  EXPECT_EQ(read("ava")["data"]["handoff"], "# HANDOFF — Plan\n\nx");
  const Json forbidden = read("mallory");
  EXPECT_EQ(forbidden["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(forbidden["error"]["message"], "Agent 'mallory' is not a member of session 's1'.");
  EXPECT_EQ(utils::to_json(read_session_handoff({.session_id = " "}))["error"]["message"], "session_id cannot be empty.");
  EXPECT_EQ(utils::to_json(read_session_handoff({.session_id = "zz"}))["error"]["message"], "Session 'zz' not found.");
}

TEST_F(HandoffAndTitle, ContinuationSeedAndStaleness) {
  EXPECT_EQ(continuation_handoff_for(session_, std::nullopt), std::nullopt);
  ASSERT_TRUE(crypto::write_encrypted_file(handoff_path(session_), " carry on "));
  // With no last-message time to compare against, the trimmed file text is used as it is. The next
  // call reads the same file and gets nothing, so only the time makes the difference.
  EXPECT_EQ(continuation_handoff_for(session_, std::nullopt), "carry on");
  EXPECT_EQ(continuation_handoff_for(session_, "99999999999"), std::nullopt);  // older than the last message

  const std::optional<std::string> own = "own";
  // The limit is inclusive: 32000 characters pass unchanged, and one more makes the whole seed
  // give way to the fallback instead of being cut short.
  EXPECT_EQ(sanitize_continuation_seed(std::string(32000, 's'), own), std::string(32000, 's'));
  EXPECT_EQ(sanitize_continuation_seed(std::string(32001, 's'), own), own);
  // Each "é" takes two bytes in UTF-8, so this text is 64000 bytes but 32000 characters. A byte
  // count would wrongly return the fallback.
  std::string wide;
  for (int i = 0; i < 32000; ++i) wide += "é";  // characters are counted, not bytes
  EXPECT_EQ(sanitize_continuation_seed(wide, own), wide);
  // A seed that is present but empty is kept as empty. The fallback stands in only for an absent
  // seed or one over the limit.
  EXPECT_EQ(sanitize_continuation_seed(std::string(), own), std::string());
  EXPECT_EQ(sanitize_continuation_seed(std::nullopt, own), own);
}

TEST_F(HandoffAndTitle, TitleFromTheFirstExchange) {
  persist(1, "How do I bake bread");
  set_model();
  // The answer arrives wrapped in quotes with a full stop inside them; both must be gone from the
  // stored label and from the event.
  answer_with([](int, const Json&) { return text("\"Baking Bread at Home.\""); });
  ASSERT_TRUE(title());
  // Without an assistant answer the user message goes alone.
  const Json body = fake_->bodies().at(0);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("Generate a short title (3 to 6 words)"));
  // The stored message ends in " 0" although persist was given the text without it, so the
  // expected content carries that suffix.
  EXPECT_EQ(body["messages"][1], Json({{"role", "user"}, {"content", "How do I bake bread 0"}}));
  auto m = chat_store::load_manifest(session_);
  EXPECT_EQ(m->label, "Baking Bread at Home");
  EXPECT_EQ(m->label_source, "generated");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "qm-chat-label-changed");
  EXPECT_EQ(events_[0].payload, Json({{"session_id", "s1"}, {"label", "Baking Bread at Home"}}));
}

// Each of these runs returns success yet changes nothing, so callers cannot tell from the status
// alone whether a title was set. Only the unknown session at the end is an error.
TEST_F(HandoffAndTitle, TitleLeavesTheLabelAlone) {
  ASSERT_TRUE(title());  // no user message: nothing to name
  persist(2);
  set_model("user");
  ASSERT_TRUE(title());  // named by the user: no model call
  // Zero requests after both runs shows that a session without user messages and a label owned by
  // the user are both settled before the model is asked.
  EXPECT_EQ(fake_->requests().size(), 0u);
  // Clears the "user" source, otherwise the next run would stop early and never reach the cleaning
  // of the answer.
  set_model();
  answer_with([](int, const Json&) { return text(" \"\" . "); });
  ASSERT_TRUE(title());  // an answer that cleans to nothing
  EXPECT_EQ(chat_store::load_manifest(session_)->label, "Plan");
  EXPECT_TRUE(events_.empty());
  // A rename by the user while the model answers wins.
  answer_with([this](int, const Json&) {
    // This handler runs while title() is waiting for the answer, so the rename lands after
    // generation has begun. "Model Title" must then be dropped, which takes a check of the
    // manifest made after the answer arrives.
    auto m = chat_store::load_manifest(session_);
    m->label = "Mine";
    m->label_source = "user";
    EXPECT_TRUE(chat_store::save_manifest(session_, *m));
    return text("Model Title");
  });
  ASSERT_TRUE(title());
  EXPECT_EQ(chat_store::load_manifest(session_)->label, "Mine");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(generate_session_title({}, "nope").error(), "Session not found: nope");
}

// A local model's server answers one request at a time, so the title may not ask for more than a
// title needs: the model's own output limit when lower, else a few dozen tokens. A remote
// provider's request keeps the dialect's own limit.
TEST_F(HandoffAndTitle, ALocalModelsTitleAsksForFewTokens) {
  // Both are declared before the server because its handler holds references to them, and locals
  // are destroyed in reverse order, so the server goes first.
  std::vector<Json> bodies;
  std::mutex seen;
  quillmere::testing::LoopbackHttpServer local([&](const quillmere::testing::RecordedRequest& r) {
    std::lock_guard lock(seen);
    bodies.push_back(Json::parse(r.body, nullptr, false));
    return text("Local Title");
  });
  chat_engine::set_local_server([&](std::string_view) -> Result<std::uint16_t> { return local.port(); });
  // A failed ASSERT returns from the test early, so the resolver is reset in a destructor. It
  // refers to the server above and would dangle in later tests if it stayed installed.
  struct Unset {
    ~Unset() { chat_engine::set_local_server(nullptr); }
  } unset;
  persist(2);
  auto m = chat_store::load_manifest(session_);
  m->provider_id = "local";
  m->model = "tiny";
  ASSERT_TRUE(chat_store::save_manifest(session_, *m));
  const auto manifest = data() / "models" / "user" / "tiny" / "store-manifest.json";
  // The request asks for the smaller of the model's own limit and 64: no limit gives 64, 16 gives
  // 16, and 4096 is held down to 64.
  const struct {
    std::optional<std::uint64_t> own_limit;
    std::uint64_t asked;
  } cases[] = {{std::nullopt, 64}, {16, 16}, {4096, 64}};
  // Neighbouring cases expect different numbers, so a run that sent no request would leave the
  // previous body last and fail. A label generated in one pass must not stop the next from asking
  // again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_limit.value_or(0));
    Json params = Json::object();
    if (c.own_limit) params["max_output_tokens"] = *c.own_limit;
    // The result is an error value, so false means success. The folder already exists from the
    // second pass on, and that has to count as success too.
    ASSERT_FALSE(fsio::create_private_dirs(manifest.parent_path()));
    ASSERT_TRUE(fsio::atomic_replace(manifest, Json{{"id", "tiny"}, {"model_type", "chat"}, {"params", params}}.dump()));
    ASSERT_TRUE(title());
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back()["max_tokens"], c.asked) << bodies.back().dump();
  }
  EXPECT_EQ(chat_store::load_manifest(session_)->label, "Local Title");

  // Moves the session back to the fixture's remote provider. Its first recorded body is this one,
  // as the local runs went to the other server, and the cap of 64 must not appear in it.
  set_model();
  answer_with([](int, const Json&) { return text("Remote Title"); });
  ASSERT_TRUE(title());
  EXPECT_EQ(fake_->bodies().at(0)["max_tokens"], 16384);
}

}  // namespace
}  // namespace quillmere::compaction

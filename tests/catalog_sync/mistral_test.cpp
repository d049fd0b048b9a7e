/*
 * Checks how the Mistral model list is fetched and converted, using a loopback server that gives
 * one canned answer. The fixture supplies the API key through the environment; its fetch helper
 * starts a server, calls fetch_models and keeps the recorded requests for the test to look at. The
 * tests cover field-by-field conversion, answers that must reject the whole list, transport
 * failures and the run's deadline, and a missing key.
 */
#include "catalog_sync/mistral.h"

#include <gtest/gtest.h>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::mistral {
namespace {

using testing::LoopbackHttpServer;
using testing::Reply;
using testing::ScopedEnv;

FetchContext ample_time() { return {{}, std::chrono::steady_clock::now() + std::chrono::minutes(5)}; }

class MistralList : public ::testing::Test {
 protected:
  // The server lives for this one call, so its requests are copied out before it goes. Each call
  // replaces requests_ with its own.
  FetchResult fetch(std::string body, int status = 200) {
    LoopbackHttpServer server([&](const testing::RecordedRequest&) { return Reply::json(status, body); });
    auto got = fetch_models(ample_time(), {server.base_url(), {}});
    requests_ = server.requests();
    return got;
  }
  testing::TempDataDir dir_;
  ScopedEnv key_{"MISTRAL_API_KEY", "sk-test-mistral"};
  std::vector<testing::RecordedRequest> requests_;
};

// Seven entries give seven rows in list order. Nothing is merged: the repeated "plain" stays, and
// ids that differ in case are separate rows.
TEST_F(MistralList, ConvertsEveryListedModelInOrder) {
  const std::string long_text(250, 'd');
  std::string multibyte;
  // Makes 210 characters of two UTF-8 bytes each, to show that the length limit counts characters
  // and not bytes.
  for (int i = 0; i < 210; ++i) multibyte += "é";
  const std::string body = R"({"object":"list","data":[
    {"id":"plain","extra":1},
    {"id":"voice","name":"Voice","capabilities":{"audio_speech":true,"audio_transcription":true}},
    {"id":"coder","name":"","owned_by":"mistralai","capabilities":{"completion_fim":true,"vision":true},
     "max_context_length":256000,"description":")" + long_text + R"("},
    {"id":"reader","name":null,"capabilities":{"ocr":true},"max_context_length":null,"description":")" + multibyte + R"("},
    {"id":"mistral-large-4","capabilities":{"completion_chat":true,"function_calling":true,"reasoning":true}},
    {"id":"Mistral-Large-4","description":""},
    {"id":"plain"}]})";
  auto got = fetch(body);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, "GET");
  EXPECT_EQ(requests_[0].target, "/v1/models");
  EXPECT_EQ(requests_[0].header("authorization"), "Bearer sk-test-mistral");
  EXPECT_FALSE(got->partial);

  const auto& rows = got->rows;
  ASSERT_EQ(rows.size(), 7u);
  using V = std::vector<std::string>;
  struct Want {
    std::string id, label, category;
    V in, out, words;
    std::optional<std::uint64_t> context, output;
  };
  // A missing or null name falls back to the id, an empty one stays empty. Speech decides the
  // category of "voice", and vision adds image to the input of "coder". The words follow a fixed
  // order with streaming at the end. The output limit of 262144 belongs to the exact id
  // mistral-large-4, so the capitalised spelling gets none.
  const std::vector<Want> want = {
      {"plain", "plain", "chat", {"text"}, {"text"}, {"streaming"}, {}, {}},
      {"voice", "Voice", "text-to-speech", {"text", "audio"}, {"text", "audio"},
       {"audio_transcription", "audio_speech", "streaming"}, {}, {}},
      {"coder", "", "code-generation", {"text", "image"}, {"text"}, {"code", "vision", "streaming"}, 256000, {}},
      {"reader", "reader", "multimodal", {"text"}, {"text"}, {"ocr", "streaming"}, {}, {}},
      {"mistral-large-4", "mistral-large-4", "chat", {"text"}, {"text"},
       {"chat", "function_calling", "reasoning", "streaming"}, {}, 262144},
      {"Mistral-Large-4", "Mistral-Large-4", "chat", {"text"}, {"text"}, {"streaming"}, {}, {}},
      {"plain", "plain", "chat", {"text"}, {"text"}, {"streaming"}, {}, {}},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].model_id, want[i].id);
    EXPECT_EQ(rows[i].provider_id, "mistral");
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(rows[i].category, want[i].category);
    EXPECT_EQ(rows[i].input_modalities, want[i].in);
    EXPECT_EQ(rows[i].output_modalities, want[i].out);
    EXPECT_EQ(rows[i].capabilities, want[i].words);
    EXPECT_EQ(rows[i].context_window, want[i].context);
    EXPECT_EQ(rows[i].max_output_tokens, want[i].output);
    EXPECT_EQ(rows[i].status, "active");
    EXPECT_FALSE(rows[i].pricing);
  }
  EXPECT_EQ(rows[2].company, "mistralai");
  EXPECT_EQ(rows[2].description, std::string(200, 'd'));
  std::string cut;
  // 200 characters are 400 bytes here; a cut at 200 bytes would have left 100 of them.
  for (int i = 0; i < 200; ++i) cut += "é";
  EXPECT_EQ(rows[3].description, cut);
  // Row 0 had no description and row 5 an empty one; both end up without.
  EXPECT_FALSE(rows[0].description);
  EXPECT_FALSE(rows[5].description);
}

// Zero models under "data" is a success, whereas an answer without "data" is a parse error in the
// next test.
TEST_F(MistralList, AnEmptyListIsAnAnswer) {
  auto got = fetch(R"({"data":[]})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->rows.empty());
}

// One bad entry discards the good ones too: in "entry without id" the valid "a" comes first and is
// lost with the rest. Null is refused for capabilities and their flags, although the conversion
// test accepts it for name and max_context_length.
TEST_F(MistralList, BadAnswersFailTheWholeList) {
  struct Case {
    std::string name, body;
    int status;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"refused key", R"({"message":"Unauthorized"})", 401, "Mistral fetch: HTTP 401"},
      {"outage", "busy", 503, "Mistral fetch: HTTP 503"},
      {"not json", "<html>", 200, "Mistral parse: "},
      {"no data", R"({"object":"list"})", 200, "Mistral parse: "},
      {"entry without id", R"({"data":[{"id":"a"},{"name":"b"}]})", 200, "Mistral parse: "},
      {"null flag", R"({"data":[{"id":"a","capabilities":{"vision":null}}]})", 200, "Mistral parse: "},
      {"null capabilities", R"({"data":[{"id":"a","capabilities":null}]})", 200, "Mistral parse: "},
      {"negative context", R"({"data":[{"id":"a","max_context_length":-1}]})", 200, "Mistral parse: "},
      {"fractional context", R"({"data":[{"id":"a","max_context_length":1.5}]})", 200, "Mistral parse: "},
      {"key twice", R"({"data":[{"id":"a","id":"b"}]})", 200, "Mistral parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetch(c.body, c.status);
    ASSERT_FALSE(got);
    // The prefix separates an answer with an error status, "Mistral fetch", from a 200 whose body
    // cannot be used, "Mistral parse".
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    // Error texts must not contain the API key.
    EXPECT_EQ(got.error().find("sk-test-mistral"), std::string::npos);
  }
}

TEST_F(MistralList, TransportFailuresAndTheRunsTimeLimit) {
  {
    // Nothing listens on this port, so the connection itself fails before there is any HTTP
    // status.
    auto got = fetch_models(ample_time(), {"http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), {}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Mistral fetch: ")) << got.error();
  }
  // A server that never answers: the request ends when the run's time is up, not later.
  LoopbackHttpServer stalled([](const testing::RecordedRequest&) {
    Reply r;
    r.fault = Reply::Fault::kStallBeforeStatus;
    return r;
  });
  // The server stays silent, so the 500ms deadline is what ends the request.
  auto got = fetch_models({{}, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)},
                          {stalled.base_url(), {}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Mistral fetch: ")) << got.error();
  // No time left at all: no request is made.
  auto late = fetch_models({{}, std::chrono::steady_clock::now()}, {stalled.base_url(), {}});
  ASSERT_FALSE(late);
  // The one request is from the call before; the late call added none.
  EXPECT_EQ(stalled.requests().size(), 1u);
}

TEST_F(MistralList, WithoutAKeyNothingIsSent) {
  // Hides the key that the fixture sets, for the length of this test.
  ScopedEnv no_key("MISTRAL_API_KEY", std::nullopt);
  // The server would have given a valid empty list, so the failure can come from nothing but the
  // missing key.
  auto got = fetch(R"({"data":[]})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Mistral API key not configured");
  EXPECT_TRUE(requests_.empty());
}

}  // namespace
}  // namespace quillmere::catalog_sync::mistral

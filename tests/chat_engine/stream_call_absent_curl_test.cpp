// The streamed call on a machine without libcurl: this test program's HTTP client is built to load
// a library of a name no machine has, so every transfer fails as it does where libcurl is missing.
// No wait brings the library back, so the turn ends at its first attempt with the loader's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_engine/stream_call.h"
#include "waiting_sink.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;

TEST(StreamCallWithoutLibcurl, EndsAtTheFirstAttemptWithTheLoadersWords) {
  for (const char* provider : {"openai", "local"}) {
    SCOPED_TRACE(provider);
    StreamCallInput in;
    in.provider_id = provider;
    in.dialect = providers::Dialect::kOpenAi;
    in.base_url = "http://127.0.0.1:9/v1";
    in.model = "model-x";
    in.api_key = "sk-absent-1";
    in.messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
    StreamCallSettings settings;
    // The program's own attempts; a retried failure would wait 5 s and more before each.
    settings.policy = {.base_delay_ms = 10, .max_delay_ms = 40, .max_attempts = 4};
    auto sink = std::make_shared<WaitingSink>();
    chat_stream::RunAbort abort;

    auto result = call_chat_completion_with_tools_stream(in, sink, abort, settings);

    ASSERT_FALSE(result);
    const std::string expected_start = std::string("Provider transport error: cannot load ") + QM_CURL_SONAME + ": ";
    EXPECT_TRUE(result.error().starts_with(expected_start)) << result.error();
    const auto got = sink->got();
    ASSERT_EQ(got.size(), 1u) << "one error delta, no wait before another attempt";
    EXPECT_EQ(Json::parse(got[0]), (Json{{"kind", "error"}, {"code", "provider_error"}, {"message", result.error()}}));
  }
}

}  // namespace
}  // namespace quillmere::chat_engine

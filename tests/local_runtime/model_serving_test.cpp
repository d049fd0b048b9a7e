#include "local_runtime/model_serving.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log_capture.h"
#include "http_client/http_client.h"
#include "local_runtime/bench.h"
#include "local_runtime/ctx_fit.h"
#include "local_runtime/model_use.h"
#include "local_runtime/installed_model.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDataDir;

fs::path model_dir(const fs::path& data, const std::string& lane, const std::string& id) {
  return data / "models" / lane / id;
}

void manifest(const fs::path& data, const std::string& lane, const std::string& id, const std::string& text) {
  fs::create_directories(model_dir(data, lane, id));
  testing::write_file(model_dir(data, lane, id) / "store-manifest.json", text);
}

void weights(const fs::path& data, const std::string& lane, const std::string& id, const std::string& name,
             std::size_t bytes) {
  testing::write_file(model_dir(data, lane, id) / name, std::string(bytes, 'w'));
}

bool logged(const testing::LogCapture& log, std::string_view part) {
  for (const auto& t : log.texts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

json params_of(const fs::path& data, const std::string& lane, const std::string& id) {
  return json::parse(testing::read_file(model_dir(data, lane, id) / "store-manifest.json"))["params"];
}

TEST(ResolveModelServerSpec, RefusesUnsafeIdsBeforeReadingAnything) {
  TempDataDir home;
  for (const char* id : {"", "../x", "a/b", "a\\b", ".hidden", "x..y"}) {
    SCOPED_TRACE(id);
    auto got = resolve_model_server_spec_in(home.located(), id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "local_runtime: invalid model id");
  }
}

TEST(ResolveModelServerSpec, TheFirstReadableManifestDecides) {
  TempDataDir home;
  const layout::DataDir data = home.located();
  // In both lanes: the user folder serves.
  manifest(data, "user", "both", R"({"model_type":"chat","params":{}})");
  weights(data, "user", "both", "u.gguf", 10);
  manifest(data, "system", "both", R"({"model_type":"chat","params":{}})");
  weights(data, "system", "both", "s.gguf", 10);
  auto both = resolve_model_server_spec_in(data, "both");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->weights, model_dir(data, "user", "both") / "u.gguf");

  // A user manifest that is not JSON lets the system folder decide.
  manifest(data, "user", "broken", "{not json");
  manifest(data, "system", "broken", R"({"model_type":"vision","params":{}})");
  weights(data, "system", "broken", "s.gguf", 10);
  auto broken = resolve_model_server_spec_in(data, "broken");
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->weights, model_dir(data, "system", "broken") / "s.gguf");

  // A readable user manifest of another type decides alone, whatever the system folder holds.
  manifest(data, "user", "emb", R"({"model_type":"embedding","params":{}})");
  weights(data, "user", "emb", "e.gguf", 10);
  manifest(data, "system", "emb", R"({"model_type":"chat","params":{}})");
  weights(data, "system", "emb", "s.gguf", 10);
  EXPECT_EQ(resolve_model_server_spec_in(data, "emb").error(),
            "local_runtime: 'emb' is not a servable model (the llama-server lane serves the chat + vision GGUFs)");
  manifest(data, "user", "untyped", R"({"params":{}})");
  EXPECT_EQ(resolve_model_server_spec_in(data, "untyped").error(),
            "local_runtime: 'untyped' is not a servable model (the llama-server lane serves the chat + vision GGUFs)");

  manifest(data, "user", "projector-only", R"({"model_type":"chat"})");
  weights(data, "user", "projector-only", "mmproj-f16.gguf", 10);
  EXPECT_EQ(resolve_model_server_spec_in(data, "projector-only").error(),
            "local_runtime: no GGUF weights in the store dir of 'projector-only'");
  EXPECT_EQ(resolve_model_server_spec_in(data, "nowhere").error(), "local_runtime: model 'nowhere' is not installed");
}

TEST(ResolveModelServerSpec, TakesTheLargestFilesAndAPositiveIntegerContext) {
  TempDataDir home;
  const layout::DataDir data = home.located();
  manifest(data, "user", "m", R"({"model_type":"chat","params":{}})");
  weights(data, "user", "m", "a.gguf", 10);
  weights(data, "user", "m", "B.GGUF", 20);
  weights(data, "user", "m", "mmproj-x.gguf", 5);
  auto launch = resolve_model_server_spec_in(data, "m");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->model_id, "m");
  EXPECT_EQ(launch->weights.filename(), "B.GGUF");
  ASSERT_TRUE(launch->mmproj);
  EXPECT_EQ(launch->mmproj->filename(), "mmproj-x.gguf");
  EXPECT_GE(launch->threads, 1u);

  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 8192}, {"-5", 8192}, {"4096.5", 8192}, {"\"4096\"", 8192}, {"null", 8192}, {"32768", 32768}};
  for (auto [value, want] : cases) {
    SCOPED_TRACE(value);
    manifest(data, "user", "m", std::string(R"({"model_type":"chat","params":{"runtime_ctx_size":)") + value + "}}");
    EXPECT_EQ(resolve_model_server_spec_in(data, "m")->ctx_size, want);
  }
  manifest(data, "user", "m", R"({"model_type":"chat","params":[1]})");
  EXPECT_EQ(resolve_model_server_spec_in(data, "m")->ctx_size, 8192u);
}

// A speech-recognition model resolves like a chat model, but only from a manifest of kind "asr";
// every refusal names the model and touches nothing.
TEST(ResolveAsrSpec, ServesOnlyInstalledAsrModelsWithWeights) {
  TempDataDir home;
  const layout::DataDir data = home.located();
  for (const char* id : {"", "..", ".hidden", "a/b", "a\\b"})
    EXPECT_EQ(resolve_asr_server_in(data, id).error(), "local_runtime: invalid model id") << id;
  EXPECT_EQ(resolve_asr_server_in(data, "ears").error(), "local_runtime: asr model 'ears' is not installed");
  manifest(data, "user", "talk", R"({"model_type":"chat"})");
  weights(data, "user", "talk", "w.gguf", 10);
  EXPECT_EQ(resolve_asr_server_in(data, "talk").error(),
            "local_runtime: 'talk' is not an ASR model (the STT lane serves ASR GGUFs)");
  manifest(data, "system", "ears", R"({"model_type":"asr","params":{"runtime_ctx_size":4096}})");
  EXPECT_EQ(resolve_asr_server_in(data, "ears").error(), "local_runtime: no GGUF weights in the store dir of 'ears'");
  weights(data, "system", "ears", "whisper.gguf", 10);
  auto launch = resolve_asr_server_in(data, "ears");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->weights.filename(), "whisper.gguf");
  EXPECT_EQ(launch->ctx_size, 4096u);
  // The chat lane refuses it in turn.
  EXPECT_FALSE(resolve_model_server_spec_in(data, "ears"));
}

class ContextParam : public ::testing::Test {
 protected:
  testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  TempDataDir home_;
};

TEST_F(ContextParam, IsFittedOnceCappedByTheTrainedContextAndStoredWithTheOtherParams) {
  const layout::DataDir data = home_.located();
  // The tiny model was trained for 2048 tokens: nothing larger is asked for, whatever the memory.
  testing::install_tiny_model(data, "tiny", {{"context_window", 32768}, {"temperature", 0.5}});
  EXPECT_EQ(served_ctx_for(data, "tiny"), 2048u);
  testing::LogCapture log;
  EXPECT_EQ(ensure_runtime_ctx_param(data, "tiny"), "fitted");
  EXPECT_EQ(params_of(data, "user", "tiny"), json({{"context_window", 32768}, {"temperature", 0.5}, {"runtime_ctx_size", 2048}}));
  EXPECT_TRUE(logged(log, "fitted served ctx for tiny: 2048 (fits: false, lane cpu (host RAM budget)"));
  EXPECT_TRUE(logged(log, "native Some(2048))"));
  // From then on the stored size stands.
  EXPECT_EQ(ensure_runtime_ctx_param(data, "tiny"), "user");
  EXPECT_EQ(served_ctx_for(data, "tiny"), 2048u);
}

TEST_F(ContextParam, FallsBackWithoutFailing) {
  const layout::DataDir data = home_.located();
  EXPECT_EQ(ensure_runtime_ctx_param(data, "absent"), "native");
  EXPECT_EQ(served_ctx_for(data, "absent"), std::nullopt);
  EXPECT_EQ(ensure_runtime_ctx_param(data, "../x"), "native");

  // An unreadable GGUF gets the floor, and the floor is stored; a stored 0 counts as absent.
  manifest(data, "user", "junk",
           R"({"id":"junk","version":1,"provisioned_at":1,"model_type":"chat","params":{"runtime_ctx_size":0}})");
  weights(data, "user", "junk", "w.gguf", 64);
  EXPECT_EQ(ensure_runtime_ctx_param(data, "junk"), "fitted");
  EXPECT_EQ(params_of(data, "user", "junk"), json({{"runtime_ctx_size", 8192}}));

  // A vision model shows no served context, but its start still settles one.
  testing::install_tiny_model(data, "eyes", json::object(), "vision");
  EXPECT_EQ(served_ctx_for(data, "eyes"), std::nullopt);
  EXPECT_EQ(ensure_runtime_ctx_param(data, "eyes"), "fitted");
  EXPECT_EQ(params_of(data, "user", "eyes"), json({{"runtime_ctx_size", 2048}}));

  // Params that are not an object are left alone.
  manifest(data, "user", "odd", R"({"id":"odd","version":1,"provisioned_at":1,"model_type":"chat","params":"x"})");
  EXPECT_EQ(ensure_runtime_ctx_param(data, "odd"), "fitted");
  EXPECT_EQ(params_of(data, "user", "odd"), "x");
}

class ChatServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::have_llama_server()); }
  void TearDown() override { model_servers().kill_all_at_exit(); }
  testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  TempDataDir home_;
  testing::InstalledRuntime runtime_;
};

std::uint64_t slots_n_ctx(std::uint16_t port) {
  http_client::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/slots";
  auto got = http_client::perform(r);
  if (!got || got->status != 200) return 0;
  return json::parse(got->body).at(0).at("n_ctx").get<std::uint64_t>();
}

// From an installed model to a running server: the runtime provisioned from its pin, the context
// settled, the server started and answering; then the warm port with no new start.
TEST_F(ChatServer, StartsAnInstalledModelAndReusesItsServer) {
  const layout::DataDir data = home_.located();
  testing::install_tiny_model(data, "tiny");
  auto port = ensure_model_server("tiny");
  ASSERT_TRUE(port) << port.error();
  EXPECT_TRUE(health_ok(*port));
  EXPECT_EQ(slots_n_ctx(*port), 2048u);
  EXPECT_EQ(params_of(data, "user", "tiny")["runtime_ctx_size"], 2048);
  const auto pid = model_servers().server_pid("tiny");
  EXPECT_EQ(ensure_model_server("tiny"), port);
  EXPECT_EQ(model_servers().server_pid("tiny"), pid);
  EXPECT_EQ(runtime_.host().requests().size(), 1u);

  EXPECT_EQ(ensure_model_server("embedder").error(), "local_runtime: model 'embedder' is not installed");
}

// A speech-recognition model's server starts from the same runtime and is reused like a chat
// model's, its context taken as stored: nothing is fitted or written back.
TEST_F(ChatServer, StartsASpeechRecognitionModelWithoutFittingItsContext) {
  const layout::DataDir data = home_.located();
  testing::install_tiny_model(data, "ears", json::object(), "asr");
  auto port = ensure_asr_server("ears");
  ASSERT_TRUE(port) << port.error();
  EXPECT_TRUE(health_ok(*port));
  EXPECT_EQ(params_of(data, "user", "ears"), json::object());
  EXPECT_EQ(ensure_asr_server("ears"), port);
}

// The server clamps a size above the model's trained context; the size it reports serving is the
// one stored, so the catalogue and the page show what is served.
TEST_F(ChatServer, StoresTheContextTheServerReportsServing) {
  const layout::DataDir data = home_.located();
  testing::install_tiny_model(data, "tiny", {{"runtime_ctx_size", 4096}});
  auto port = ensure_model_server("tiny");
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(slots_n_ctx(*port), 2048u);
  EXPECT_EQ(model_servers().served_ctx("tiny"), 2048u);
  EXPECT_EQ(params_of(data, "user", "tiny"), json({{"runtime_ctx_size", 2048}}));
  EXPECT_EQ(served_ctx_for(data, "tiny"), 2048u);
}

// A server this process starts fresh arms the automatic benchmark for its model, once: the
// benchmark asks for the model's launch (here refused, so it measures nothing and stops).
TEST_F(ChatServer, AFreshStartArmsTheAutomaticBenchmark) {
  const layout::DataDir data = home_.located();
  testing::install_tiny_model(data, "tiny");
  std::mutex mutex;
  std::condition_variable asked;
  std::vector<std::string> resolved;
  bench::BenchEnv env;
  env.servers = &model_servers();
  env.uses = &model_uses();
  env.resolve = [&](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
    std::lock_guard lock(mutex);
    resolved.emplace_back(id);
    asked.notify_all();
    return fail("not measured here");
  };
  env.ensure = [](std::string_view) -> Result<std::uint16_t> { return fail("not started here"); };
  bench::set_process_env(std::move(env));
  auto port = ensure_model_server("tiny");
  ASSERT_TRUE(port) << port.error();
  EXPECT_TRUE(bench::process_auto_bench().armed());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(asked.wait_for(lock, std::chrono::minutes(5), [&] { return !resolved.empty(); }));
  }
  EXPECT_EQ(ensure_model_server("tiny"), port);
  bench::process_auto_bench().stop();
  bench::set_process_env(bench::BenchEnv{});  // its stand-ins end with this test
  std::lock_guard lock(mutex);
  EXPECT_EQ(resolved, (std::vector<std::string>{"tiny"}));
}

}  // namespace
}  // namespace quillmere::local_runtime

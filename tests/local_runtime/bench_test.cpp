/*
 * Checks the benchmark of local models in its two forms: the one run on command, which reloads the
 * model's server cold, and the automatic one, which waits for an idle moment and stores a verdict
 * between the CPU and CUDA builds. The fixture hands both forms a BenchEnv whose callbacks lead
 * back to its own server registry, chat-use registry, chat-run counter and event list, so a test
 * steers a run by changing those. Cases that need exact timings or refusals put a loopback HTTP
 * server in place of the real one.
 */
#include "local_runtime/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/log_capture.h"
#include "model_catalog/compute_ops.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/tiny_model.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

// The two long sizes fit whole copies of the sentence joined by single spaces: 10 * 139 - 1 = 1389
// and 24 * 139 - 1 = 3335. Changing the sentence by even one byte shifts all three numbers, and
// with them what earlier measurements can be compared to.
TEST(BenchPromptTest, TheFixedPromptsHaveTheirSizes) {
  EXPECT_EQ(kBenchSentence.size(), 138u);
  EXPECT_EQ(auto_bench_prompt().size(), 1389u);
  EXPECT_EQ(bench_prompt().size(), 3335u);
  EXPECT_TRUE(bench_prompt().starts_with(std::string(kBenchSentence) + " Quillmere"));
}

TEST(BenchHelpersTest, FindsTheFirstInstalledChatModel) {
  testing::TempDataDir home;
  auto put = [&](const std::string& scope, const std::string& name, const std::string& manifest) {
    fs::create_directories(home.data() / "models" / scope / name);
    write_file(home.data() / "models" / scope / name / "store-manifest.json", manifest);
  };
  EXPECT_EQ(first_installed_chat_model(home.located()), std::nullopt);
  // With nothing in the user scope, the system scope answers.
  put("system", "a-system", R"({"model_type":"chat"})");
  EXPECT_EQ(first_installed_chat_model(home.located()), "a-system");
  put("user", "m-vision", R"({"model_type":"vision"})");
  put("user", "b-broken", "{");
  // z-chat is written before c-chat, so the expected c-chat shows that the order of names decides
  // and not the order of installation. The user scope also goes ahead of a-system, although that
  // name sorts first, and both the vision model and the unparsable manifest are passed over
  // without ending the search.
  put("user", "z-chat", R"({"model_type":"chat"})");
  put("user", "c-chat", R"({"model_type":"chat"})");
  EXPECT_EQ(first_installed_chat_model(home.located()), "c-chat");
}

TEST(BenchHelpersTest, ReadsResidentMemory) {
  auto own = read_rss_kb(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(*own, 0u);
  // This pid lies far above the largest one Linux hands out, so no process can have it.
  EXPECT_EQ(read_rss_kb(0x7ffffff0), std::nullopt);
}

TEST(BenchHelpersTest, SlotsAreIdleWhenNoneIsProcessing) {
  std::string body;
  int status = 200;
  // The handler captures body and status by reference, so each assignment below changes what the
  // next request is answered with.
  testing::LoopbackHttpServer server([&](const testing::RecordedRequest&) { return testing::Reply::json(status, body); });
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[]", true},
      {R"({"slots":[]})", true},
      {R"([{"id":0}])", true},
      {R"([{"id":0,"is_processing":"yes"}])", true},
      {R"([{"id":0,"is_processing":false},{"id":1,"is_processing":true}])", false},
      {R"({"slots":[{"is_processing":true}]})", false},
      {R"({"other":1})", true},
      {"not json", false},
  };
  // Only a slot whose is_processing is the boolean true counts as busy. An absent field, a string
  // such as "yes" or an object without slots still reads as idle, while a body that does not parse
  // reads as busy, so a run is not started on an unreadable answer.
  for (const auto& [text, idle] : cases) {
    body = text;
    EXPECT_EQ(server_slots_idle(server.port()), idle) << text;
  }
  body = "[]";
  status = 503;
  // The body is still the empty list that passed as idle above, so the status alone turns the
  // answer to false.
  EXPECT_FALSE(server_slots_idle(server.port()));
  EXPECT_FALSE(server_slots_idle(1));  // nothing listens
}

// The tiny model with a context that holds the command's prompt (its vocabulary spends about a
// token per byte), written once per test program.
const fs::path& bench_model() {
  static testing::TempDir* dir = new testing::TempDir();  // kept for the whole program
  static std::optional<std::string> error;
  static std::once_flag once;
  std::call_once(once, [] { error = testing::write_tiny_model(dir->path() / "tiny-8k.gguf", 8192); });
  // The error outlives the one attempt to write the file, so every test that asks for the model
  // reports it, not just the first. ADD_FAILURE does not return, and the path is handed out
  // regardless.
  if (error) ADD_FAILURE() << *error;
  static const fs::path path = dir->path() / "tiny-8k.gguf";
  return path;
}

// The real server and the tiny model behind the benchmarks.
class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so without the server program no
    // test goes on to start one.
    ASSERT_TRUE(testing::have_llama_server());
    fs::create_directories(home_.data() / "models" / "user" / "tiny");
    write_file(home_.data() / "models" / "user" / "tiny" / "store-manifest.json", R"({"id":"tiny","model_type":"chat"})");
  }
  // Stops the registered servers while the temporary home and the other members still exist; they
  // are destroyed after TearDown.
  void TearDown() override { servers_.kill_all_at_exit(); }

  ServerStart start() {
    ServerStart s;
    s.resolve = resolver();
    s.runtime = [](const fs::path&) -> Result<fs::path> { return testing::kLlamaServer; };
    s.report = [](std::string_view, std::string_view, std::optional<std::uint8_t>, std::optional<std::uint16_t>) {};
    return s;
  }
  // Every id except "unresolved" leads to the same model file with a context of 8192, so tests can
  // use names such as "other" without installing anything.
  LaunchResolver resolver() {
    return [](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
      if (id == "unresolved") return fail("no such model");
      return ModelServerSpec{std::string(id), bench_model(), std::nullopt, 8192, 2};
    };
  }
  // The callbacks and pointers refer to this fixture, so a bench built from the result must not
  // outlive the test. Each call gives a separate copy, which lets a test replace one callback or
  // deadline without touching other benches.
  BenchEnv env() {
    BenchEnv e;
    e.servers = &servers_;
    e.uses = &uses_;
    e.resolve = resolver();
    e.ensure = [this](std::string_view id) { return servers_.ensure_server_for(id, start()); };
    e.no_chat_run_active = [this] { return chat_runs_ == 0; };
    e.emit = [this](std::string_view name, const json& payload) {
      // The automatic bench works in the background after arm(), so the list is guarded here and
      // in events(), which returns a copy for the same reason.
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
      EXPECT_EQ(name, "local-runtime-bench");
    };
    e.gpu = &gpu_.state;
    return e;
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The build of `id` installed in its runtime folder (the real server; no GPU build exists here).
  void provision(PinId id, const fs::path& program = testing::kLlamaServer) {
    const fs::path dir = runtime_dir_in(home_.located(), pin_table().get(id));
    fs::create_directories(dir);
    // create_symlink throws if the link already exists, so a test can provision each build once.
    fs::create_symlink(program, dir / pin_table().get(id).binary_name);
  }
  // Loads the preference again on each call, so it shows what a run really stored; it is empty
  // until a verdict has been saved.
  std::optional<model_catalog::AutoBenchVerdict> verdict() {
    return model_catalog::load_compute_preference(home_.located()).auto_bench;
  }

  // Forces the CPU build, which makes "cpu" the active lane in all the automatic cases below and
  // cuda12 the other one, whatever machine runs them.
  testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  testing::TempDataDir home_;
  testing::CountedGpu gpu_{std::nullopt};
  ModelServers servers_;
  ModelUses uses_;
  std::atomic<int> chat_runs_{0};
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(BenchTest, TheCommandRestartsTheServerColdAndReportsItsTimings) {
  auto warm = servers_.ensure_server_for("tiny", start());
  ASSERT_TRUE(warm.has_value()) << warm.error();
  // Kept so that the server found after the run can be told from this one.
  const auto old_pid = *servers_.server_pid("tiny");

  auto report = run_bench(env(), "tiny");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->model_id, "tiny");
  EXPECT_GT(report->prompt_tokens, 100u);
  EXPECT_GT(report->prompt_tps, 0);
  EXPECT_GT(report->prompt_ms, 0);
  EXPECT_GT(report->rss_kb, 0u);
  // A fresh load: the old server was stopped, the new one stays registered.
  ASSERT_TRUE(servers_.server_pid("tiny").has_value());
  EXPECT_NE(*servers_.server_pid("tiny"), old_pid);
  // Signal 0 delivers nothing and just asks whether the process exists. A child that had ended but
  // was not yet waited for would still answer 0, so this also shows that the old server was
  // reaped.
  EXPECT_NE(::kill(old_pid, 0), 0);

  auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], json({{"model_id", "tiny"}, {"stage", "load-start"}}));
  EXPECT_EQ(seen[1], json({{"model_id", "tiny"}, {"stage", "load-done"}, {"load_ms", report->load_ms}}));
  // The last event is the whole report plus its stage, so a listener needs no second call to get
  // the numbers.
  json done = report->to_json();
  done["stage"] = "done";
  EXPECT_EQ(seen[2], done);
  std::vector<std::string> keys;
  const json as_json = report->to_json();
  for (auto it = as_json.begin(); it != as_json.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // The exact key list is pinned because the page reads these names; adding or renaming a field
  // has to be done here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"load_ms", "model_id", "predicted_ms", "predicted_tokens", "predicted_tps",
                                            "prompt_ms", "prompt_tokens", "prompt_tps", "rss_kb"}));
}

TEST_F(BenchTest, TheCommandNeverTouchesAModelAChatIsUsing) {
  auto warm = servers_.ensure_server_for("tiny", start());
  ASSERT_TRUE(warm.has_value()) << warm.error();
  const auto pid = servers_.server_pid("tiny");
  {
    // The use lasts as long as this object, so the closing brace ends the chat and lets the next
    // block take its hold.
    auto chat = uses_.begin_chat_use("tiny");
    ASSERT_TRUE(chat.has_value());
    auto refused = run_bench(env(), "tiny");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "local_runtime_bench: 'tiny' is answering a chat (try again when it ends)");
    EXPECT_EQ(servers_.server_pid("tiny"), pid);  // not stopped
    // The refusal comes before the load-start event, so a listener does not see a run begin that
    // cannot end.
    EXPECT_TRUE(events().empty());
  }
  // A second bench of the model while one runs is refused, not allowed to stop its server.
  {
    auto running = uses_.try_hold_for_bench("tiny");
    ASSERT_TRUE(running.hold.has_value());
    auto second = run_bench(env(), "tiny");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "local_runtime_bench: a bench of 'tiny' is already running");
    EXPECT_EQ(servers_.server_pid("tiny"), pid);
  }
}

TEST(ModelUsesTest, AChatWaitsForTheBenchAndABenchNeverStartsUnderAChat) {
  ModelUses uses;
  std::atomic<bool> began{false};
  // Wrapped in an optional so that the hold can be dropped at a chosen moment, by reset(), while
  // the chat thread is waiting.
  std::optional<ModelUses::BenchAttempt> attempt(uses.try_hold_for_bench("m"));
  ASSERT_TRUE(attempt->hold.has_value());
  EXPECT_TRUE(uses.begin_chat_use("other").has_value());  // other models are not held back
  std::thread chat([&] {
    auto use = uses.begin_chat_use("m");
    began = use.has_value();
    // Checked while this thread still has its use, which is the opposite order from the one above:
    // here the chat is first and the bench is refused at once instead of waiting.
    EXPECT_EQ(uses.try_hold_for_bench("m").refusal, ModelUses::Refusal::kChatUsing);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms the chat thread must still be blocked inside begin_chat_use, since the hold on
  // "m" has not been released.
  EXPECT_FALSE(began.load());
  attempt.reset();
  chat.join();
  EXPECT_TRUE(began.load());
  EXPECT_FALSE(uses.chat_using("m"));
  // A chat that gives up while waiting takes no use.
  auto hold = uses.try_hold_for_bench("m");
  std::stop_source stop;
  // Stop is requested before the call because this same thread has the hold: a plain
  // begin_chat_use would wait here for a release that could not come.
  stop.request_stop();
  EXPECT_FALSE(uses.begin_chat_use("m", stop.get_token()).has_value());
}

TEST_F(BenchTest, TheCommandReadsWhatTheServerSaysOfItsTimings) {
  std::string body;
  int status = 200;
  testing::LoopbackHttpServer fake([&](const testing::RecordedRequest&) { return testing::Reply::json(status, body); });
  BenchEnv e = env();
  // Only the port is replaced. No process is registered for "tiny", so everything after the start
  // runs as usual but talks to the fake server.
  e.ensure = [&](std::string_view) -> Result<std::uint16_t> { return fake.port(); };

  body = R"({"timings":{"prompt_n":12,"prompt_ms":3.5,"prompt_per_second":3428.5,"predicted_n":4,"predicted_ms":2}})";
  auto partial = run_bench(e, "tiny");
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(partial->prompt_tokens, 12u);
  EXPECT_EQ(partial->prompt_tps, 3428.5);
  EXPECT_EQ(partial->predicted_tokens, 4u);
  // The body has no predicted_per_second. The field stays 0 and is not worked out from the 4
  // tokens in 2 ms that were given.
  EXPECT_EQ(partial->predicted_tps, 0);
  EXPECT_EQ(partial->rss_kb, 0u);  // no registered server to measure

  // A timings key holding null counts as present and gives zeros, whereas a response without the
  // key is an error, as checked further down.
  body = R"({"timings":null})";
  auto zeros = run_bench(e, "tiny");
  ASSERT_TRUE(zeros.has_value()) << zeros.error();
  EXPECT_EQ(zeros->prompt_tokens + zeros->predicted_tokens, 0u);
  EXPECT_EQ(zeros->prompt_ms + zeros->prompt_tps + zeros->predicted_ms + zeros->predicted_tps, 0);

  const auto sent = json::parse(fake.requests().back().body);
  EXPECT_EQ(sent["prompt"], bench_prompt());
  EXPECT_EQ(sent["n_predict"], 256);
  // With prompt caching on, a server could reuse tokens it had already processed and report a
  // prompt speed for just the remainder.
  EXPECT_EQ(sent["cache_prompt"], false);

  body = R"({"content":"x"})";
  EXPECT_EQ(run_bench(e, "tiny").error(), "local_runtime_bench: the response carries no timings");
  body = "not json";
  EXPECT_TRUE(run_bench(e, "tiny").error().starts_with("local_runtime_bench: the completion response failed: "));
  // A refusal is told in words: the server's context refusal by its two sizes, another by the
  // server's own message, a body with neither by its status.
  const struct {
    int status;
    std::string body;
    std::string words;
  } refusals[] = {
      {400, R"({"error":{"code":400,"message":"request (4129 tokens) exceeds the available context size (2048 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":4129,"n_ctx":2048}})",
       "the benchmark prompt is 4129 tokens, more than the 2048 tokens of context the model is served with"},
      {500, R"({"error":{"code":500,"message":"slot\nunavailable","type":"server_error"}})", "HTTP status 500: slot\\nunavailable"},
      {503, "Service Unavailable", "HTTP status 503"},
  };
  // The first case takes 4129 and 2048 from n_prompt_tokens and n_ctx. The second shows the line
  // break in the server's message coming out as a backslash and an n, which keeps the error on one
  // line. The third has no JSON to read, so the status stands alone.
  for (const auto& r : refusals) {
    status = r.status;
    body = r.body;
    EXPECT_EQ(run_bench(e, "tiny").error(), "local_runtime_bench: the completion request failed: " + r.words);
  }

  // A start that fails ends after the first stage.
  events_.clear();
  e.ensure = [](std::string_view) -> Result<std::uint16_t> { return fail("the local runtime exited during startup (see the runtime log)"); };
  // The start's own error comes through unchanged, without the "local_runtime_bench:" prefix that
  // completion failures get.
  EXPECT_EQ(run_bench(e, "tiny").error(), "the local runtime exited during startup (see the runtime log)");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["stage"], "load-start");
}

// The real server refuses the fixed prompt of a model served with less context than the prompt
// takes (the tiny model spends about a token per byte): the command says so in words.
TEST_F(BenchTest, AModelServedTooShortAContextIsRefusedInWords) {
  BenchEnv e = env();
  ServerStart s = start();
  // The context a run meets is the one its server was started with, so the smaller size has to go
  // in through ensure; the 8192 of the environment's own resolver plays no part in the refusal.
  s.resolve = [](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
    return ModelServerSpec{std::string(id), testing::tiny_model(), std::nullopt, 2048, 2};
  };
  e.ensure = [&](std::string_view id) { return servers_.ensure_server_for(id, s); };
  auto refused = run_bench(e, "tiny");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ::testing::MatchesRegex("local_runtime_bench: the completion request failed: the benchmark "
                                                       "prompt is [0-9]+ tokens, more than the 2048 tokens of context the "
                                                       "model is served with"));
  // The server keeps running, as after any completion failure.
  EXPECT_TRUE(servers_.server_alive("tiny"));
}

TEST_F(BenchTest, TheAutomaticBenchMeasuresThroughAnIdleLiveServer) {
  ASSERT_TRUE(servers_.ensure_server_for("tiny", start()).has_value());
  const auto pid = servers_.server_pid("tiny");
  testing::LogCapture logs;
  AutoBench bench(env());
  // The model's own server being up does not close the window; it closes for a server of another
  // model, as a later test shows.
  EXPECT_TRUE(bench.idle_window("tiny"));
  EXPECT_TRUE(bench.run(home_.located(), "tiny"));
  auto v = verdict();
  ASSERT_TRUE(v.has_value());
  EXPECT_GT(v->cpu_tps, 0);
  EXPECT_EQ(v->gpu_tps, std::nullopt);
  EXPECT_EQ(v->picked, "cpu");
  EXPECT_FALSE(v->measured_at.empty());
  EXPECT_TRUE(logs.contains_prefix("[634-C] the auto-bench measures THROUGH the live server (port "));
  EXPECT_TRUE(logs.contains(
      "[634-C] the other lane skipped: a resident server holds its memory — never a second load against it"));
  // The same pid shows the difference from the command: the automatic bench leaves a warm server
  // running instead of restarting it.
  EXPECT_EQ(servers_.server_pid("tiny"), pid);
  // Once stored, the measurement is not made again, and nothing is logged.
  testing::LogCapture quiet;
  EXPECT_TRUE(bench.run(home_.located(), "tiny"));
  EXPECT_TRUE(quiet.texts().empty());
}

TEST_F(BenchTest, WithNoServerRunningBothBuildsAreMeasuredOnServersOfTheirOwn) {
  // Both builds link to the same real program, so either can come out faster by chance.
  provision(PinId::kLlamaServerCpu);
  provision(PinId::kLlamaServerCuda12);
  testing::LogCapture logs;
  AutoBench bench(env());
  ASSERT_TRUE(bench.run(home_.located(), "tiny"));
  auto v = verdict();
  ASSERT_TRUE(v.has_value());
  EXPECT_GT(v->cpu_tps, 0);
  ASSERT_TRUE(v->gpu_tps.has_value());
  EXPECT_GT(*v->gpu_tps, 0);
  // The rule is recomputed from the measured speeds because the winner is not known beforehand. A
  // tie goes to the GPU: 40 against 40 gives "cuda".
  EXPECT_EQ(v->picked, *v->gpu_tps >= v->cpu_tps ? "cuda" : "cpu");
  for (const char* variant : {"cpu", "cuda12"}) {
    const auto id = std::string(variant) == "cpu" ? PinId::kLlamaServerCpu : PinId::kLlamaServerCuda12;
    EXPECT_TRUE(fs::exists(runtime_dir_in(home_.located(), pin_table().get(id)) / "logs" /
                           (std::string("auto-bench-") + variant + ".log")));
  }
  EXPECT_TRUE(logs.contains_prefix("[625F] AUTO MEASURED: cpu "));
  // The measuring servers are gone and none was registered.
  EXPECT_FALSE(servers_.any_server_registered());
  EXPECT_EQ(servers_.server_state("tiny").word(), "absent");
}

TEST_F(BenchTest, AnUnprovisionedOtherBuildLeavesTheVerdictToTheActiveOne) {
  // With one build in place the run still ends in a stored verdict. An empty gpu_tps means "not
  // measured", which is different from a speed of 0.
  provision(PinId::kLlamaServerCpu);
  testing::LogCapture logs;
  AutoBench bench(env());
  ASSERT_TRUE(bench.run(home_.located(), "tiny"));
  EXPECT_TRUE(logs.contains(
      "[625F] auto-bench: the other lane (cuda12) unavailable — the verdict carries the active lane's word only"));
  auto v = verdict();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->gpu_tps, std::nullopt);
  EXPECT_EQ(v->picked, "cpu");
}

TEST_F(BenchTest, WhileItsOwnServerRunsNoRegisteredServerOfTheModelStarts) {
  auto claim = servers_.hold_start_claim("tiny");
  ASSERT_TRUE(claim.has_value());
  // The claim is exclusive: a second request is turned away at once, whereas ensure_server_for
  // waits for the claim until its deadline.
  EXPECT_FALSE(servers_.hold_start_claim("tiny").has_value());
  ServerStart s = start();
  // Shortened so that the wait on the claim held by this test ends quickly.
  s.deadline = std::chrono::milliseconds(600);
  auto waited = servers_.ensure_server_for("tiny", s);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "timed out waiting for the local runtime to start");
  EXPECT_FALSE(servers_.server_pid("tiny").has_value());
  claim.reset();
  ASSERT_TRUE(servers_.ensure_server_for("tiny", start()).has_value());
  EXPECT_FALSE(servers_.hold_start_claim("tiny").has_value());  // a registered server: no claim
}

TEST_F(BenchTest, TheAutomaticBenchStepsAsideWithoutMeasuring) {
  AutoBench bench(env());
  {  // a chat took the model between the idle check and the run
    auto chat = uses_.begin_chat_use("tiny");
    EXPECT_FALSE(bench.idle_window("tiny"));
    // False tells the caller that nothing was settled because a chat was in the way. The cases
    // below return true although they measure nothing either, as they ended for a reason that was
    // logged.
    EXPECT_FALSE(bench.run(home_.located(), "tiny"));
  }
  {
    testing::LogCapture logs;
    EXPECT_TRUE(bench.run(home_.located(), "unresolved"));
    EXPECT_TRUE(logs.contains("[625F] auto-bench skipped: the model entry did not resolve"));
  }
  {  // the active build's own server never answers: killed, no verdict
    testing::TempDir scripts;
    const fs::path mute = scripts.path() / "mute";
    // The exec replaces the shell with sleep, so killing the started process ends the sleeper
    // itself and leaves no child behind for ten minutes.
    write_file(mute, "#!/bin/sh\nexec sleep 600\n");
    ::chmod(mute.c_str(), 0755);
    provision(PinId::kLlamaServerCpu, mute);
    BenchEnv e = env();
    e.temp_health_deadline = std::chrono::milliseconds(700);
    AutoBench impatient(e);
    testing::LogCapture logs;
    EXPECT_TRUE(impatient.run(home_.located(), "tiny"));
    EXPECT_TRUE(logs.contains("[625F] auto-bench: the active lane (cpu) failed: [625F] the bench server never became healthy"));
    EXPECT_FALSE(servers_.hold_start_claim("tiny") == std::nullopt);  // the claim was let go
  }
  // None of the three cases above may leave a verdict, since a stored one would stop later runs
  // from measuring.
  EXPECT_FALSE(verdict().has_value());
  {  // any explicit choice, even for another model, governs
    ASSERT_TRUE(model_catalog::set_model_compute_choice(home_.located(), "other", model_catalog::ComputeChoice::kCpu));
    testing::LogCapture logs;
    EXPECT_TRUE(bench.run(home_.located(), "tiny"));
    EXPECT_TRUE(logs.contains("[625F] auto-bench skipped: the user's explicit compute choice governs"));
    EXPECT_FALSE(verdict().has_value());
  }
}

TEST_F(BenchTest, AnArmedBenchWaitsForAnIdleMomentOrGivesUp) {
  BenchEnv e = env();
  e.idle_wait = std::chrono::milliseconds(300);
  e.idle_poll = std::chrono::milliseconds(20);
  AutoBench bench(e);
  // Stands for a chat run on any model: no use of "tiny" is registered, yet the window is closed.
  chat_runs_ = 1;
  EXPECT_FALSE(bench.idle_window("tiny"));
  testing::LogCapture logs;
  bench.arm(home_.located(), "tiny");
  bench.arm(home_.located(), "tiny");  // already armed: nothing more starts
  EXPECT_TRUE(bench.armed());
  while (bench.armed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait of 300 ms is reported in whole seconds, hence "0s".
  EXPECT_TRUE(logs.contains(
      "[634-C] the auto-bench deferred: the lane never went idle in 0s — the next run-settle re-arms"));
  EXPECT_FALSE(logs.contains_prefix("[634-C] the auto-bench fires at idle"));

  // Another model's server makes the machine busy for a model without one of its own.
  chat_runs_ = 0;
  ASSERT_TRUE(servers_.ensure_server_for("other", start()).has_value());
  EXPECT_FALSE(bench.idle_window("tiny"));
  servers_.kill_all_at_exit();
  EXPECT_TRUE(bench.idle_window("tiny"));

  // Idle now: the next arming fires and measures.
  provision(PinId::kLlamaServerCpu);
  // Giving up cleared the armed flag, so this call starts a new wait; had it stayed set, the call
  // would do nothing.
  bench.arm(home_.located(), "tiny");
  // arm() returns before anything is measured, so the verdict is polled for, up to 600 * 100 ms =
  // 60 seconds.
  for (int i = 0; i < 600 && !verdict(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bench.stop();
  EXPECT_TRUE(verdict().has_value());
  EXPECT_TRUE(bench.armed());  // stays set once a bench has run
  EXPECT_TRUE(logs.contains("[634-C] the auto-bench fires at idle (model tiny) — no run in flight, the lane's window is open"));
}

}  // namespace
}  // namespace quillmere::local_runtime::bench

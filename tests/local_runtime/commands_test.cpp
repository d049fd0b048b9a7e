/*
 * Exercises the runtime commands at three levels: through the command runner in a separate run, by
 * direct calls against a real server program, and through a command table with a worker pool. Each
 * test gets its own temporary home and a forced build variant, so what counts as installed depends
 * on the test alone. The direct tests swap in a runtime they can install, then follow the status
 * from ready to absent as the server is stopped or its program changed.
 */
#include "local_runtime/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "app/worker_pool.h"
#include "crypto/digest.h"
#include "local_runtime/installed_model.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/servers.h"
#include "local_runtime/tar_gz.h"
#include "local_runtime/tiny_model.h"
#include "support/loopback_http.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

using nlohmann::json;
using testing::call;

// Through the same table and glue as the window: with the built-in pins nothing can be verified,
// so the runtime shows as absent and provisioning fails in words, with its "absent" event.
TEST(RuntimeCommands, AnswerThroughTheRunner) {
  ASSERT_TRUE(testing::qm_invoke_lists({"local_runtime_status", "local_runtime_ensure_llama_server", "local_server_alive"}));
  testing::TempDataDir home;
  testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  // The answers come back in the order of the calls, so the indexes below match this list.
  auto ran = testing::run_qm_invoke(home.root(), {call("local_runtime_status", {{"modelId", "tiny"}}),
                                                  call("local_server_alive", {{"modelId", "tiny"}}),
                                                  call("local_runtime_ensure_llama_server"),
                                                  call("local_runtime_status", {})});
  ASSERT_EQ(ran.answers.size(), 4u);
  const json absent = json::parse(
      R"j({"runtime":{"size_bytes":0,"state":"absent","tag":"b12110","variant":"cpu","version":"0.9.0-dev (build 12110)"},)j"
      R"j("sd_runtime":{"size_bytes":0,"state":"absent","tag":"5dcfa79","variant":"cpu","version":"master-1104-5dcfa79 (commit 5dcfa79)"},)j"
      R"j("server":{"state":"absent"}})j");
  EXPECT_EQ(ran.answers[0]["ok"], absent);
  EXPECT_EQ(ran.answers[1], json({{"ok", false}}));
  ASSERT_TRUE(ran.answers[2].contains("error")) << ran.answers[2].dump();
  // Only the start of the message is compared, so the wording after the pin's tag and variant may
  // change freely.
  EXPECT_TRUE(ran.answers[2]["error"].get<std::string>().starts_with(
      "local_runtime: the llama-server runtime pin b12110 (cpu) is not set"));
  // The event is looked for among the JSON lines on stderr, at any position, because other lines
  // may be written around it.
  bool absent_event = false;
  for (const auto& line : ran.stderr_lines)
    if (line.is_object() && line.value("event", "") == "local-runtime-status" &&
        line["payload"] == json({{"id", "llama-server"}, {"state", "absent"}, {"progress", nullptr}, {"port", nullptr}}))
      absent_event = true;
  EXPECT_TRUE(absent_event);
  EXPECT_TRUE(ran.answers[3].contains("error")) << ran.answers[3].dump();  // modelId is required
}

// The record names the build the runtime uses, so the page shows whether models run on the CPU or
// on a graphics card (a forced CPU build included).
TEST(RuntimeCommands, TheStatusNamesTheVariant) {
  // The forced name need not be the reported one: "cuda" comes back as "cuda12", the variant of
  // the build that is used.
  for (auto [forced, variant] : {std::pair{"cpu", "cpu"}, {"cuda", "cuda12"}}) {
    testing::TempDataDir home;
    testing::ScopedEnv env("QUILLMERE_GPU_VARIANT", forced);
    auto ran = testing::run_qm_invoke(home.root(), {call("local_runtime_status", {{"modelId", "tiny"}})});
    ASSERT_EQ(ran.answers.size(), 1u);
    EXPECT_EQ(ran.answers[0]["ok"]["runtime"]["variant"], variant) << forced;
  }
}

TEST(RuntimeCommands, ReportAnInstalledRuntimeAndARunningServer) {
  ASSERT_TRUE(testing::have_llama_server());
  testing::TempDataDir home;
  testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  // The archive wraps the real server program, so what gets installed can really be started later
  // in the test.
  const std::string archive =
      testing::TarGz().file("llama-test/llama-server", testing::read_file(testing::kLlamaServer), 0755).bytes();
  testing::LoopbackHttpServer host([&](const testing::RecordedRequest& r) { return testing::Reply::file(r, archive); });
  RuntimePin pin = builtin_pin(PinId::kLlamaServerCpu);
  // Digest and size are taken from the archive just built, since an install has to match its pin;
  // the rest of the built-in pin is kept.
  pin.sha256 = crypto::hex_lower(crypto::sha256(archive));
  pin.size = archive.size();
  pin.url = host.base_url() + "/" + pin.asset;
  testing::ScopedPin scoped(PinId::kLlamaServerCpu, pin);

  auto path = local_runtime_ensure_llama_server();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(local_runtime_ensure_llama_server(), path);  // current: the same path again
  // The second call above was answered from the installation, so the host saw a single download.
  EXPECT_EQ(host.requests().size(), 1u);

  ServerStart start;
  start.resolve = [](const std::filesystem::path&, std::string_view id) -> Result<ModelServerSpec> {
    return ModelServerSpec{std::string(id), testing::tiny_model(), std::nullopt, 2048, 2};
  };
  start.runtime = llama_server_runtime();
  auto port = model_servers().ensure_server_for("tiny", start);
  ASSERT_TRUE(port.has_value()) << port.error();
  auto status = local_runtime_status("tiny");
  EXPECT_EQ(status["runtime"]["state"], "ready");
  // The size reported is that of the pinned archive, not of the unpacked program.
  EXPECT_EQ(status["runtime"]["size_bytes"], archive.size());
  EXPECT_EQ(status["server"], json({{"state", "ready"}, {"port", *port}}));
  EXPECT_TRUE(local_server_alive("tiny"));
  // model_servers() is shared by the whole test program, so a server left running here would show
  // up in the status that later tests read.
  model_servers().kill_all_at_exit();
  EXPECT_EQ(local_runtime_status("tiny")["server"], json({{"state", "absent"}}));
  EXPECT_FALSE(local_server_alive("tiny"));
}

// The status is asked for often and answers from what it saw while the installation is unchanged,
// but a server program replaced or edited since is seen at once.
TEST(RuntimeCommands, StatusSeesAChangedInstallationAtOnce) {
  ASSERT_TRUE(testing::have_llama_server());
  testing::TempDataDir home;
  testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  testing::InstalledRuntime runtime;
  auto program = local_runtime_ensure_llama_server();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(local_runtime_status("tiny")["runtime"]["state"], "ready");
  // Asked twice so that the second answer can come from what the first one saw; the edit below
  // then has to get past that remembered state.
  EXPECT_EQ(local_runtime_status("tiny")["runtime"]["state"], "ready");

  std::string bytes = testing::read_file(*program);
  // Flipping one bit keeps the length the same, so comparing sizes could not reveal the change.
  bytes[bytes.size() / 2] ^= 1;  // same size, other content
  testing::write_file(*program, bytes);
  EXPECT_EQ(local_runtime_status("tiny")["runtime"]["state"], "absent");
  // Without its manifest the installation still counts as absent, so the earlier "ready" does not
  // come back.
  std::filesystem::remove(std::filesystem::path(*program).parent_path() / std::string(kRuntimeManifestName));
  EXPECT_EQ(local_runtime_status("tiny")["runtime"]["state"], "absent");
}

// The page's status call is answered off the window's thread, with the same record.
TEST(RuntimeCommands, StatusAnswersFromTheRuntimeThread) {
  testing::TempDataDir home;
  testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  // This pool is passed as the runtime pool in the dispatch context and is the one place here
  // where the call can run off the caller's thread.
  app::WorkerPool runtime("status-test", 1);
  app::CommandTable table;
  app::ModuleRegistration as_test(table, "test", {32});
  register_commands(table);
  std::promise<app::CommandAnswer> answered;
  auto answer = answered.get_future();
  app::CommandCall c;
  c.name = "local_runtime_status";
  c.payload = json{{"modelId", "tiny"}}.dump();
  c.webview_label = "main";
  const auto caller = std::this_thread::get_id();
  std::thread::id answered_on;
  c.respond = [&](app::CommandAnswer a) {
    // Written before the promise is set. The test reads it after get(), so that order makes the
    // plain variable readable without a lock.
    answered_on = std::this_thread::get_id();
    answered.set_value(std::move(a));
  };
  ASSERT_TRUE(table.dispatch(std::move(c), app::CommandContext{std::make_shared<app::HeadlessAppHandle>(), nullptr, &runtime}));
  // The bounded wait turns an answer that does not arrive into a failure instead of blocking on
  // get().
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const app::CommandAnswer got = answer.get();
  EXPECT_TRUE(got.ok);
  // The direct call runs under the same home and variant, so the record must be equal whichever
  // thread produced it.
  EXPECT_EQ(got.value, local_runtime_status("tiny"));
  EXPECT_NE(answered_on, caller);
}

}  // namespace
}  // namespace quillmere::local_runtime

#include "providers/chat_turn.h"

#include <mutex>
#include <thread>

#include "utils/log.h"

namespace quillmere::providers {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::providers";

// What the worker hands back; shared because a cancelled wrapper leaves before the worker ends.
struct Outcome {
  std::mutex m;
  std::optional<utils::ApiResponse> answer;
  std::shared_ptr<AbortSignal> wake = std::make_shared<AbortSignal>();  // used when nothing is registered
};

utils::ApiResponse empty_details_error(std::string_view code, std::string message) {
  return utils::api_error(code, message, utils::Json::object());
}

// Starts the worker, then waits for its answer or the run's abort signal. `on_cancel` runs on
// the cancel path before the ABORTED answer is formed.
utils::ApiResponse run_with_cancel(const std::shared_ptr<AbortRegistry>& registry,
                                   const std::optional<std::string>& request_id, std::function<utils::ApiResponse()> body,
                                   std::string_view panic_prefix, const std::function<void()>& on_cancel) {
  std::optional<AbortRegistry::Run> run;
  if (request_id && registry) run = registry->register_run(*request_id);
  auto outcome = std::make_shared<Outcome>();
  std::shared_ptr<AbortSignal> signal = run ? run->signal : outcome->wake;

  std::thread([outcome, signal, registry, run, body = std::move(body), prefix = std::string(panic_prefix)] {
    utils::ApiResponse answer;
    try {
      answer = body();
    } catch (const std::exception& e) {
      answer = empty_details_error("INTERNAL", prefix + e.what());
    } catch (...) {
      answer = empty_details_error("INTERNAL", prefix + "unknown error");
    }
    if (run) registry->release(*run);
    {
      std::lock_guard lock(outcome->m);
      outcome->answer = std::move(answer);
    }
    signal->notify();
  }).detach();

  const bool cancelled = signal->wait_until_fired_or([&] {
    std::lock_guard lock(outcome->m);
    return outcome->answer.has_value();
  });
  {
    std::lock_guard lock(outcome->m);
    // A worker that finished before the signal was seen wins.
    if (outcome->answer && (!cancelled || !run)) return std::move(*outcome->answer);
  }
  if (on_cancel) on_cancel();
  return empty_details_error("ABORTED", "aborted");
}

}  // namespace

void MutedSink::send(const nlohmann::json& delta) const {
  if (muted_ && muted_->load(std::memory_order_relaxed)) {
    const std::string kind = delta.is_object() && delta.contains("kind") && delta["kind"].is_string()
                                 ? delta["kind"].get<std::string>()
                                 : std::string();
    utils::log_info(kLogTarget, "[519B] muted sink dropped late delta: kind={}", kind);
    return;
  }
  channel_.send(delta);
}

utils::ApiResponse run_chat_turn(const std::shared_ptr<AbortRegistry>& registry,
                                 const std::optional<std::string>& request_id, TurnBody body) {
  return run_with_cancel(registry, request_id, std::move(body), "Task panicked: ", {});
}

utils::ApiResponse run_streaming_chat_turn(const std::shared_ptr<AbortRegistry>& registry,
                                           const std::optional<std::string>& request_id, const app::Channel& channel,
                                           StreamTurnBody body) {
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto muted = std::make_shared<std::atomic<bool>>(false);
  auto sink = std::make_shared<MutedSink>(channel, muted);
  auto on_cancel = [&] {
    abort->store(true, std::memory_order_relaxed);
    channel.send(nlohmann::json{{"kind", "error"}, {"code", "aborted"}, {"message", "User aborted"}});
    muted->store(true, std::memory_order_relaxed);
  };
  return run_with_cancel(
      registry, request_id, [body = std::move(body), sink, abort] { return body(*sink, *abort); },
      "Stream task panicked: ", on_cancel);
}

}  // namespace quillmere::providers

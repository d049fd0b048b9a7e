// Makes command calls for a table and records how they were answered: every answer, the thread
// it arrived on, and a wait for the first one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_call.h"

namespace quillmere::testing {

// Every catalogue owner number: the tables of these tests take commands of any subsystem, each
// inside a ModuleRegistration("test", every_owner()).
inline std::vector<std::uint8_t> every_owner() {
  std::vector<std::uint8_t> owners;
  for (int n = 1; n <= 255; ++n) owners.push_back(static_cast<std::uint8_t>(n));
  return owners;
}

struct CallProbe {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<app::CommandAnswer> answers;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  app::CommandCall call(std::string name, std::string payload = "{}", bool raw_bytes = false) const {
    app::CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.raw_bytes_payload = raw_bytes;
    c.webview_label = "main";
    c.respond = [s = state](app::CommandAnswer a) {
      std::lock_guard lock(s->mutex);
      s->answers.push_back(std::move(a));
      s->threads.push_back(std::this_thread::get_id());
      s->cv.notify_all();
    };
    return c;
  }

  std::size_t count() const {
    std::lock_guard lock(state->mutex);
    return state->answers.size();
  }

  // The first answer, waiting up to five seconds for it.
  std::optional<app::CommandAnswer> wait() const {
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !state->answers.empty(); })) return std::nullopt;
    return state->answers.front();
  }

  std::thread::id thread() const {
    std::lock_guard lock(state->mutex);
    return state->threads.front();
  }
};

}  // namespace quillmere::testing

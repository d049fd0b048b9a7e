// Prefill progress of the local model server: while a streamed call to the provider "local" waits
// for its first event, a thread asks the server for its slots every 500 ms and reports the prompt
// prefill of the slot it follows as "lane_phase" deltas (lane "local", phase "prefilling").
//
// The thread ends at the first of: its stop flag is set (the guard below ended: the first event
// arrived, or the stream ended), 600 s have passed, or a poll that worked finds no processing
// slot. A failed poll (refused, timed out, error status) sends nothing and the next poll follows
// at the usual time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "chat_stream/stream_delta.h"

namespace quillmere::lane_phase {

struct SlotProgress {
  std::uint64_t id_task = 0;
  std::uint64_t n_prompt_tokens = 0;
  std::uint64_t n_prompt_tokens_processed = 0;
  friend bool operator==(const SlotProgress&, const SlotProgress&) = default;
};

// The slots of a /slots answer that are processing: "is_processing" true and the three counts
// non-negative integers within 64 bits. Anything but a JSON array gives none.
std::vector<SlotProgress> parse_processing_slots(std::string_view body);

// The slot of the followed task, else (none followed, or it is gone) the one with the most prompt
// tokens, the last of equals.
std::optional<SlotProgress> pick_slot(const std::vector<SlotProgress>& slots, std::optional<std::uint64_t> followed);

// processed * 100 / prompt, at most 99; none for an empty prompt.
std::optional<std::uint8_t> prefill_percent(const SlotProgress& slot);

// The slots endpoint of the server behind a provider base URL: at the server's root, whatever
// path the base URL has ("http://127.0.0.1:8080/v1/" gives "http://127.0.0.1:8080/slots").
std::string slots_url(std::string_view base_url);

// One poll of the slots URL: the answer body, or none when the request failed (transport
// failure, status 400 or above, unreadable body). Sent with 2 s connect and overall time-outs.
using SlotsFetch = std::function<std::optional<std::string>(const std::string& url)>;

// The poll as an HTTP GET (2 s to connect, 2 s in all).
std::optional<std::string> http_slots_fetch(const std::string& url);

struct PollerTiming {
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds ceiling{600000};
};

// Sets the shared stop flag when it ends.
class PollerStop {
 public:
  explicit PollerStop(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  PollerStop(PollerStop&&) = default;
  PollerStop& operator=(PollerStop&&) = default;
  ~PollerStop() {
    if (flag_) flag_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The poller's loop, on the calling thread.
void run_slots_poller(const std::string& url, chat_stream::StreamSink& sink, const std::atomic<bool>& stop,
                      const SlotsFetch& fetch, PollerTiming timing = {}, std::stop_token exit = {});

// Starts the loop on a thread named "lane-phase-slots-poller" and returns at once; the guard stops
// it. When the thread cannot start there is no poller and nothing is reported.
PollerStop spawn_slots_poller(std::string url, chat_stream::StreamSinkPtr sink, SlotsFetch fetch,
                              PollerTiming timing = {});

}  // namespace quillmere::lane_phase

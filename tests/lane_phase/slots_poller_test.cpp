/*
 * Tests the polling of a local server's /slots page, which turns prompt progress into lane_phase
 * deltas for a chat stream. The first tests take the pure steps in the order data passes through
 * them: parse the answer, pick a slot, work out a percentage; another derives the URL. The poller
 * tests then join them, with a scripted fetch in place of HTTP and a recording sink in place of
 * the stream. A failed fetch is tried again, while an answer with no processing slot ends the
 * poller; otherwise it runs until it is stopped or reaches its ceiling.
 */
#include "lane_phase/slots_poller.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace quillmere::lane_phase {
namespace {

using namespace std::chrono_literals;

TEST(Slots, OnlyProcessingSlotsWithPlainCountsAreKept) {
  // Text that is not JSON, or is JSON but not an array, gives an empty list and no error, so a
  // caller cannot tell it from an idle server.
  EXPECT_TRUE(parse_processing_slots("not json").empty());
  EXPECT_TRUE(parse_processing_slots(R"({"id_task":1})").empty());
  // Two entries survive, 7 and the largest 64-bit number. The others lack a true boolean
  // is_processing, have a negative or string id, give a count as 1.0 or 1e3, which JSON parsing
  // makes floating point even when whole, or are no object. The id one above the 64-bit maximum is
  // also read as floating point and dropped.
  const auto slots = parse_processing_slots(R"([
    {"id_task": 7, "is_processing": true, "n_prompt_tokens": 4000, "n_prompt_tokens_processed": 150, "extra": "x"},
    {"id_task": 8, "n_prompt_tokens": 1, "n_prompt_tokens_processed": 0},
    {"id_task": 9, "is_processing": false, "n_prompt_tokens": 1, "n_prompt_tokens_processed": 0},
    {"id_task": 10, "is_processing": "true", "n_prompt_tokens": 1, "n_prompt_tokens_processed": 0},
    {"id_task": -1, "is_processing": true, "n_prompt_tokens": 1, "n_prompt_tokens_processed": 0},
    {"id_task": "11", "is_processing": true, "n_prompt_tokens": 1, "n_prompt_tokens_processed": 0},
    {"id_task": 12, "is_processing": true, "n_prompt_tokens": 1.0, "n_prompt_tokens_processed": 0},
    {"id_task": 13, "is_processing": true, "n_prompt_tokens": 1e3, "n_prompt_tokens_processed": 0},
    {"id_task": 18446744073709551615, "is_processing": true, "n_prompt_tokens": 0, "n_prompt_tokens_processed": 0},
    {"id_task": 18446744073709551616, "is_processing": true, "n_prompt_tokens": 0, "n_prompt_tokens_processed": 0},
    5
  ])");
  EXPECT_EQ(slots, (std::vector<SlotProgress>{{7, 4000, 150}, {UINT64_MAX, 0, 0}}));
}

TEST(Slots, PickFollowsTheTaskElseTheLargestPromptLastOfEquals) {
  // Tasks 2 and 3 tie at 4000, so the later one wins. Task 1 is picked when followed although its
  // prompt is smaller; task 99 is not there, so the choice falls back to the largest.
  const std::vector<SlotProgress> slots = {{1, 900, 0}, {2, 4000, 0}, {3, 4000, 10}};
  EXPECT_EQ(pick_slot({}, std::nullopt), std::nullopt);
  EXPECT_EQ(pick_slot(slots, std::nullopt)->id_task, 3u);
  EXPECT_EQ(pick_slot(slots, 1)->id_task, 1u);
  EXPECT_EQ(pick_slot(slots, 99)->id_task, 3u);
}

TEST(Slots, PercentIsCappedAt99AndUnknownForAnEmptyPrompt) {
  struct Case {
    std::uint64_t prompt, processed;
    std::optional<std::uint8_t> percent;
  };
  // Rounded down: 150 of 4000 is 3.75 and gives 3. A full or overfull slot gives 99, and a prompt
  // of 0 gives no value, which avoids a division by zero. In the last case processed × 100 would
  // overflow 64 bits, so 49 shows that the calculation allows for it.
  for (const Case& c : {Case{4000, 150, 3}, Case{4000, 3999, 99}, Case{4000, 4000, 99}, Case{4000, 9000, 99},
                        Case{0, 0, std::nullopt}, Case{UINT64_MAX, UINT64_MAX / 2, 49}}) {
    EXPECT_EQ(prefill_percent({1, c.prompt, c.processed}), c.percent) << c.prompt << " " << c.processed;
  }
}

TEST(Slots, TheSlotsUrlIsAtTheServerRoot) {
  struct Case {
    const char* base;
    const char* url;
  };
  // The whole path is replaced, not just a final /v1, so /a/b/v1 and trailing slashes all lead to
  // the same place. Scheme and port are kept.
  for (const Case& c : {Case{"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/slots"},
                        Case{"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/slots"},
                        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/slots"},
                        Case{"http://127.0.0.1:8080///", "http://127.0.0.1:8080/slots"},
                        Case{"https://127.0.0.1:9/a/b/v1", "https://127.0.0.1:9/slots"}}) {
    EXPECT_EQ(slots_url(c.base), c.url) << c.base;
  }
}

// Keeps the text of each delta. The lock is for the spawned poller, which sends from another
// thread; tests that run the poller on their own thread read got directly once it has returned.
class Recorder : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    std::lock_guard lock(mutex);
    got.push_back(chat_stream::delta_text(d));
    return {};
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return got;
  }
  std::mutex mutex;
  std::vector<std::string> got;
};

// Serves scripted /slots answers (none: the poll failed), then the last one again.
SlotsFetch scripted(std::vector<std::optional<std::string>> answers, std::shared_ptr<std::atomic<int>> calls = {}) {
  // Queue and mutex are held by shared pointers so that copies of the fetch function go on through
  // one script; a mutex held by value could not be copied at all.
  auto queue = std::make_shared<std::deque<std::optional<std::string>>>(answers.begin(), answers.end());
  auto mutex = std::make_shared<std::mutex>();
  return [queue, mutex, calls](const std::string& url) -> std::optional<std::string> {
    // The URL must reach the fetch unchanged, so the tests that use a script pass exactly this
    // one.
    EXPECT_EQ(url, "http://127.0.0.1:1/slots");
    if (calls) ++*calls;
    std::lock_guard lock(*mutex);
    auto a = queue->front();
    // The last answer stays and is given again without end. At least one answer is needed, as
    // front on an empty deque is undefined.
    if (queue->size() > 1) queue->pop_front();
    return a;
  };
}

std::string slot(std::uint64_t task, std::uint64_t prompt, std::uint64_t done) {
  return "{\"id_task\":" + std::to_string(task) + ",\"is_processing\":true,\"n_prompt_tokens\":" +
         std::to_string(prompt) + ",\"n_prompt_tokens_processed\":" + std::to_string(done) + "}";
}

TEST(SlotsPoller, ReportsTheLargestSlotThenFollowsItAndEndsWhenNothingProcesses) {
  Recorder sink;
  std::atomic<bool> stop{false};
  // Runs on this thread until it ends by itself. The failed first poll is passed over. Then task 2
  // leads with 4000 tokens and is followed even when task 1 grows to 9000. When task 2 is gone,
  // task 5 takes over, and the empty array ends the run.
  run_slots_poller("http://127.0.0.1:1/slots", sink, stop,
                   scripted({std::nullopt, "[" + slot(1, 900, 0) + "," + slot(2, 4000, 150) + "]",
                             "[" + slot(1, 900, 0) + "," + slot(2, 4000, 150) + "]",  // same: no delta
                             "[" + slot(1, 9000, 10) + "," + slot(2, 4000, 3999) + "]",
                             "[" + slot(5, 0, 0) + "]", "[]"}),
                   {.interval = 5ms, .ceiling = 10s});
  // Three deltas from six answers: 150 of 4000 is 3, 3999 of 4000 is 99, and an empty prompt has
  // null progress. The failed poll, the repeated answer and the final empty array send nothing.
  EXPECT_EQ(sink.got, (std::vector<std::string>{
                          R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":3,"n_tokens":4000})",
                          R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":99,"n_tokens":4000})",
                          R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":null,"n_tokens":0})"}));
}

TEST(SlotsPoller, AFirstAnswerWithoutProcessingSlotOrNotAnArrayEndsItSilently) {
  // All three are answers, unlike the failed fetch in the test above, so the poller ends at once
  // instead of trying again, well before its ceiling.
  for (const char* body : {"[]", "{\"slots\":[]}", "garbage"}) {
    Recorder sink;
    std::atomic<bool> stop{false};
    run_slots_poller("http://127.0.0.1:1/slots", sink, stop, scripted({body}), {.interval = 5ms, .ceiling = 10s});
    EXPECT_TRUE(sink.got.empty()) << body;
  }
}

TEST(SlotsPoller, AnUnreachableServerIsPolledAtTheIntervalUntilTheGuardEnds) {
  auto sink = std::make_shared<Recorder>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    // The clock starts before the poller: its first call comes at once, so a clock started after
    // the spawn could begin after that call and measure less than the three intervals since.
    const auto t0 = std::chrono::steady_clock::now();
    // The guard's life is the poller's: leaving this block asks it to stop. The ceiling of 600 s
    // is far off, so it plays no part here.
    auto guard = spawn_slots_poller("http://127.0.0.1:1/slots", sink, scripted({std::nullopt}, calls),
                                    {.interval = 50ms, .ceiling = 600s});
    while (*calls < 4 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(5ms);
    // Four calls have three intervals of 50 ms between them, hence at least 150 ms. The 5 s in the
    // loop keeps a stuck poller from hanging the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms) << "polled faster than the interval";
  }
  // Once the guard has ended the poller stops within one step.
  const int at_stop = *calls;
  const auto t0 = std::chrono::steady_clock::now();
  // No call count can be -1, so the loop takes at least two looks. It ends when the count stood
  // still for 100 ms, twice the polling interval, or after 2 s.
  int last = -1;
  while (std::chrono::steady_clock::now() - t0 < 2s) {
    std::this_thread::sleep_for(100ms);
    if (*calls == last) break;
    last = *calls;
  }
  // One more call is allowed, as the poller may have been just about to fetch when the guard
  // ended.
  EXPECT_LE(*calls, at_stop + 1);
  EXPECT_TRUE(sink->snapshot().empty());
}

TEST(SlotsPoller, EndsAtItsCeiling) {
  Recorder sink;
  std::atomic<bool> stop{false};
  const auto t0 = std::chrono::steady_clock::now();
  // The script never answers and stop is never set, so the ceiling alone can end this run.
  run_slots_poller("http://127.0.0.1:1/slots", sink, stop, scripted({std::nullopt}), {.interval = 10ms, .ceiling = 100ms});
  // Far above the 100 ms ceiling, so that a loaded machine does not fail the test; what matters is
  // that the call returns.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(sink.got.empty());
}

}  // namespace
}  // namespace quillmere::lane_phase

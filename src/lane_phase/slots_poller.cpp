/*
 * Polls a model server for its slots and reports how far the prompt of one of them has been
 * processed. spawn_slots_poller runs the loop on a background thread and returns a guard that
 * shares a stop flag with it. Each round fetches the body, parses the busy slots, picks one, turns
 * its counts into a percentage and sends it to the sink if it differs from the last report. The
 * loop remembers the chosen task, so later rounds stay with it while it is still listed.
 */
#include "lane_phase/slots_poller.h"

#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "app/log.h"
#include "codec/outside_json.h"
#include "http_client/http_client.h"

namespace quillmere::lane_phase {

std::optional<std::string> http_slots_fetch(const std::string& url) {
  http_client::Request request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(2);
  request.total_timeout = std::chrono::seconds(2);
  request.idle_timeout = std::chrono::seconds(2);
  auto answer = http_client::perform(request);
  if (!answer || answer->status >= 400) return std::nullopt;
  return std::move(answer->body);
}

// Unparsable input and an idle server both give an empty list, which ends the poller; only a fetch
// that returns nothing is retried.
std::vector<SlotProgress> parse_processing_slots(std::string_view body) {
  std::vector<SlotProgress> out;
  const auto parsed = codec::parse_outside_json(body);
  if (!parsed || !parsed->is_array()) return out;
  const nlohmann::json& doc = *parsed;
  // A non-negative integer without fraction or exponent that fits 64 bits reads as unsigned.
  auto count = [](const nlohmann::json& slot, const char* key) -> std::optional<std::uint64_t> {
    const auto it = slot.find(key);
    if (it == slot.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  for (const auto& slot : doc) {
    if (!slot.is_object()) continue;
    const auto processing = slot.find("is_processing");
    if (processing == slot.end() || !processing->is_boolean() || !processing->get<bool>()) continue;
    const auto task = count(slot, "id_task");
    const auto prompt = count(slot, "n_prompt_tokens");
    const auto processed = count(slot, "n_prompt_tokens_processed");
    // A slot lacking one of the counts is left out whole; a zero put in its place would look like
    // real progress.
    if (!task || !prompt || !processed) continue;
    out.push_back({*task, *prompt, *processed});
  }
  return out;
}

std::optional<SlotProgress> pick_slot(const std::vector<SlotProgress>& slots, std::optional<std::uint64_t> followed) {
  if (slots.empty()) return std::nullopt;
  if (followed) {
    for (const auto& s : slots)
      if (s.id_task == *followed) return s;
  }
  // Starting from the first slot and comparing with >= lets later equals win: for prompts of 10,
  // 40 and 40 tokens the third slot is returned.
  const SlotProgress* best = &slots.front();
  for (const auto& s : slots)
    if (s.n_prompt_tokens >= best->n_prompt_tokens) best = &s;
  return *best;
}

std::optional<std::uint8_t> prefill_percent(const SlotProgress& slot) {
  if (slot.n_prompt_tokens == 0) return std::nullopt;
  // processed * 100 without overflow: compare as a 128-bit product.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(slot.n_prompt_tokens_processed) * 100;
  const unsigned __int128 percent = scaled / slot.n_prompt_tokens;
  // Capped before narrowing, since a processed count above the prompt could exceed eight bits. 50
  // of 200 gives 25, while 200 of 200 gives 99, not 100.
  return static_cast<std::uint8_t>(percent > 99 ? 99 : percent);
}

std::string slots_url(std::string_view base_url) {
  std::size_t root_end = base_url.size();
  if (const auto scheme = base_url.find("://"); scheme != std::string_view::npos) {
    const auto path = base_url.find('/', scheme + 3);
    if (path != std::string_view::npos) root_end = path;
  }
  std::string url(base_url.substr(0, root_end));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/slots";
}

namespace {

// The poller threads; at exit they are stopped like every module thread.
app::ThreadGroup& poller_threads() {
  // Destroyed at exit, which stops its threads and joins them.
  static app::ThreadGroup group("lane-phase-slots-poller");
  return group;
}

}  // namespace

// The stop flag, the exit token and the ceiling are looked at between steps, not during a fetch,
// so the fetch needs a time limit of its own for the loop to end promptly.
void run_slots_poller(const std::string& url, chat_stream::StreamSink& sink, const std::atomic<bool>& stop,
                      const SlotsFetch& fetch, PollerTiming timing, std::stop_token exit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_due = start;
  std::optional<std::uint64_t> followed;
  std::optional<std::tuple<std::uint64_t, std::optional<std::uint8_t>>> last_key;
  for (;;) {
    if (stop.load() || exit.stop_requested()) return;
    const auto now = Clock::now();
    if (now - start >= timing.ceiling) {
      app::log_warn(app::kEngineTarget, "[625B] slots poller outlived its ceiling — quitting");
      return;
    }
    if (now < next_due) {
      // Short steps, so that a stop is seen soon and not only after the whole interval.
      std::this_thread::sleep_for(std::min<Clock::duration>(next_due - now, std::chrono::milliseconds(20)));
      continue;
    }
    // Counted from the start of this poll, so the fetch time is part of the interval. After a
    // fetch slower than the interval the next poll follows at once, but missed polls are not made
    // up.
    next_due = now + timing.interval;
    const auto body = fetch(url);
    if (!body) continue;
    const auto slot = pick_slot(parse_processing_slots(*body), followed);
    if (!slot) return;
    // When the followed task has gone, pick_slot falls back to the largest prompt, and that task
    // is followed from here on.
    followed = slot->id_task;
    const auto percent = prefill_percent(*slot);
    auto key = std::make_tuple(slot->n_prompt_tokens, percent);
    // An empty last_key equals no key, so the first result is always sent. After that only a new
    // prompt size or whole percent counts: 1000 and then 1050 of 10000 tokens are both 10,
    // reported once.
    if (last_key == key) continue;
    last_key = key;
    sink.send(chat_stream::LanePhase{"local", "prefilling", percent, slot->n_prompt_tokens});
  }
}

PollerStop spawn_slots_poller(std::string url, chat_stream::StreamSinkPtr sink, SlotsFetch fetch, PollerTiming timing) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // When no thread can start there is no poller: the prefill is simply not shown.
  try {
    // The closure owns the URL, sink and fetch function because the loop takes them by reference
    // and outlasts this call. The flag is shared, so it stays valid whichever of guard and thread
    // ends first.
    poller_threads().spawn([url = std::move(url), sink = std::move(sink), fetch = std::move(fetch), flag,
                            timing](std::stop_token exit) { run_slots_poller(url, *sink, *flag, fetch, timing, exit); });
  } catch (const std::system_error&) {
  }
  return PollerStop(flag);
}

}  // namespace quillmere::lane_phase

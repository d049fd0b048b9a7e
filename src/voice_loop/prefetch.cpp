/*
 * Searches the agent's memory while the user is still speaking and holds the result for the next
 * answer. register_session makes a session known, on_partial decides whether the text has grown
 * enough and starts a worker, the worker arms the block it finds, and take_armed hands it out
 * once. Registry, armed blocks and retriever each have their own mutex and no two are held
 * together, so there is no lock order to keep. An atomic flag limits the process to one search at
 * a time.
 */
#include "voice_loop/prefetch.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/unistr.h>

#include "app/lanes.h"
#include "layout/data_folders.h"
#include "memory/right_brain.h"
#include "memory/tools.h"
#include "voice_loop/ingest_gate.h"

namespace quillmere::voice_loop::prefetch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct RegistryEntry {
  VoiceMemoryCtx ctx;
  // Length in characters of the partial that last started a search; 0 until one has.
  std::size_t last_trigger_chars = 0;
};
// armed_at is the moment the search finished, not when it began, so a slow search does not use up
// the block's fresh time.
struct ArmedContext {
  Clock::time_point armed_at;
  std::uint64_t retrieved_ms = 0;
  std::string text;
};

struct State {
  std::mutex registry_mutex;
  std::map<std::string, RegistryEntry> registry;
  std::mutex armed_mutex;
  // Keyed by (agent, chat session).
  std::map<std::pair<std::string, std::string>, ArmedContext> armed;
  // True from just before a search thread is started until its result is armed or found empty.
  std::atomic<bool> in_flight{false};
  std::mutex retriever_mutex;
  Retriever retriever;
  app::ThreadGroup threads{"voice-recall"};
};
// Never deleted, so a search still running at process exit can go on using it.
State& state() {
  static auto* s = new State;
  return *s;
}

// Counts Unicode code points, not bytes, so the trigger lengths mean the same in every script:
// "größe" counts 5 although it takes 7 bytes in UTF-8.
std::size_t chars_of(std::string_view text) {
  return static_cast<std::size_t>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).countChar32());
}

// Trims by Unicode's idea of whitespace, so an ideographic space at either end goes too and does
// not count towards the trigger length.
std::string trimmed(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.trim();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Returns a copy, so the search itself runs without the lock and set_retriever need not wait for
// it. The lambda picks one of the two overloads of retrieve, which the bare name could not do.
Retriever current_retriever() {
  std::lock_guard lock(state().retriever_mutex);
  if (state().retriever) return state().retriever;
  return [](const layout::DataDir& data, std::string_view agent, std::string_view query) {
    return retrieve(data, agent, query);
  };
}

}  // namespace

// Needs both the minimum length and the growth: (32, 0) triggers, (50, 32) grew only 18 and does
// not, (56, 32) does. A partial shorter than the last trigger counts as no growth, as the unsigned
// subtraction would otherwise wrap to a huge number.
bool should_trigger(std::size_t chars, std::size_t last) {
  const std::size_t grown = chars > last ? chars - last : 0;
  return chars >= kTriggerChars && grown >= kTriggerStep;
}

// Registering a known session again replaces its context and sets its trigger length back to 0.
void register_session(const std::string& session_id, VoiceMemoryCtx ctx) {
  std::lock_guard lock(state().registry_mutex);
  state().registry.insert_or_assign(session_id, RegistryEntry{std::move(ctx), 0});
}

std::optional<VoiceMemoryCtx> context_of(const std::string& session_id) {
  std::lock_guard lock(state().registry_mutex);
  auto it = state().registry.find(session_id);
  if (it == state().registry.end()) return std::nullopt;
  return it->second.ctx;
}

// Runs for each partial, so the cheap length check comes before the flag and the thread. An agent
// with no registered session is measured against a last length of 0.
void on_partial(const VoiceMemoryCtx& ctx, std::string_view text) {
  const std::string query = trimmed(text);
  const std::size_t n = chars_of(query);
  std::size_t last = 0;
  {
    std::lock_guard lock(state().registry_mutex);
    for (const auto& [id, e] : state().registry)
      if (e.ctx.agent_id == ctx.agent_id) {
        last = e.last_trigger_chars;
        break;
      }
  }
  if (!should_trigger(n, last)) return;
  bool expected = false;
  // Of several partials arriving together exactly one turns the flag from false to true; the
  // others return. The acquire pairs with the release store that ends the previous search.
  if (!state().in_flight.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed))
    return;
  {
    std::lock_guard lock(state().registry_mutex);
    // Recorded only once the flag is won, so a partial skipped during a search does not use up the
    // growth. It goes to each session of this agent because the lookup above stops at the first
    // match.
    for (auto& [id, e] : state().registry)
      if (e.ctx.agent_id == ctx.agent_id) e.last_trigger_chars = n;
  }
  const bool started = state().threads.spawn([ctx, query, n](std::stop_token) {
    const auto start = Clock::now();
    std::optional<std::string> block;
    // Without a data folder the block stays empty and is handled like a search with no hits.
    if (auto data = layout::DataDir::find()) block = current_retriever()(*data, ctx.agent_id, query);
    const auto elapsed = Clock::now() - start;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (!block) {
      spdlog::info("[qm-trace][616-M] prefetch came back empty for {} in {}ms (no hits or no store)", ctx.agent_id, ms);
    } else {
      {
        std::lock_guard lock(state().armed_mutex);
        // A newer recall replaces an unserved older one for the same chat; an empty result leaves
        // the older one in place.
        state().armed.insert_or_assign(std::pair{ctx.agent_id, ctx.chat_session_id},
                                       ArmedContext{Clock::now(), static_cast<std::uint64_t>(ms), std::move(*block)});
      }
      spdlog::info("[qm-trace][616-M] prefetch armed for {} in {}ms (query {} chars)", ctx.agent_id, ms, n);
    }
    state().in_flight.store(false, std::memory_order_release);
  });
  // No thread ran, so nobody else will clear the flag; left set, it would block each later recall.
  if (!started) state().in_flight.store(false, std::memory_order_release);
}

void on_turn_end(const std::string& session_id, const VoiceMemoryCtx& ctx) { ingest_gate::on_turn_end(session_id, ctx); }

// The context is copied out before the entry is erased, as it holds the key of the armed block.
void session_ended(const std::string& session_id) {
  std::optional<VoiceMemoryCtx> ctx;
  {
    std::lock_guard lock(state().registry_mutex);
    auto it = state().registry.find(session_id);
    if (it == state().registry.end()) return;
    ctx = it->second.ctx;
    state().registry.erase(it);
  }
  std::lock_guard lock(state().armed_mutex);
  state().armed.erase(std::pair{ctx->agent_id, ctx->chat_session_id});
}

// The two searches are independent: one that fails counts as zero hits and the other's hits are
// still used. Entry hits come before associative ones.
std::optional<std::string> retrieve(const layout::DataDir& data_dir, std::string_view agent_id, std::string_view query) {
  const auto start = Clock::now();
  auto left = memory::memory_search(data_dir, agent_id, query, 6);
  auto right = memory::right_search(data_dir, agent_id, query, 4);
  const std::size_t n_left = left ? left->size() : 0;
  const std::size_t n_right = right ? right->size() : 0;
  if (n_left == 0 && n_right == 0) return std::nullopt;
  std::vector<std::string> lines;
  if (left)
    for (const auto& hit : *left) lines.push_back("- " + hit.text);
  if (right)
    for (auto& line : memory::format_right_hits(*right)) lines.push_back(std::move(line));
  spdlog::info("[qm-trace][616-M] prefetch retrieval took {}ms (left {} hits, right {} hits)",
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), n_left, n_right);
  std::string block = "## Live recall (retrieved while you were still speaking)\n\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
  }
  return block;
}

void set_retriever(Retriever retriever) {
  std::lock_guard lock(state().retriever_mutex);
  state().retriever = std::move(retriever);
}

// The block is removed before its age is checked, so a second call finds nothing. At exactly 10 s
// it is still served; any later it is dropped.
std::optional<std::string> take_armed_at(std::string_view agent_id, std::string_view chat_session_id, Clock::time_point now) {
  ArmedContext armed;
  {
    std::lock_guard lock(state().armed_mutex);
    auto it = state().armed.find(std::pair{std::string(agent_id), std::string(chat_session_id)});
    if (it == state().armed.end()) return std::nullopt;
    armed = std::move(it->second);
    state().armed.erase(it);
  }
  const auto age = now - armed.armed_at;
  if (age <= kFreshFor) {
    spdlog::info("[qm-trace][616-M] armed context served for {} (retrieved in {}ms, age {}ms)", agent_id,
                 armed.retrieved_ms, std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
    return std::move(armed.text);
  }
  spdlog::info("[qm-trace][616-M] armed context expired for {} (dropped, never served)", agent_id);
  return std::nullopt;
}

std::optional<std::string> take_armed(std::string_view agent_id, std::string_view chat_session_id) {
  return take_armed_at(agent_id, chat_session_id, Clock::now());
}

void arm_at(const VoiceMemoryCtx& ctx, std::string text, Clock::time_point at) {
  std::lock_guard lock(state().armed_mutex);
  state().armed.insert_or_assign(std::pair{ctx.agent_id, ctx.chat_session_id}, ArmedContext{at, 0, std::move(text)});
}

// Checks the flag as well as the threads, because the flag is raised before the thread is started.
void wait_idle() {
  while (state().threads.running() > 0 || state().in_flight.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void stop() { state().threads.stop(); }

}  // namespace quillmere::voice_loop::prefetch

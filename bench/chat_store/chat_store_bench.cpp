// Costs of a long chat against a short one, measured in the same run: appending one message and
// loading the newest page of 50, each on a session of 100,000 messages beside the same operation
// on a session of 50. Each paired benchmark times both operations in every iteration and reports
// their median times, their spread and the ratio of the medians long / short as counters (the goal: at most 1.2, so neither grows
// with the session). BM_RepeatedPage also reports the frames decrypted per repeated page load
// (0: a cache hit). BM_FirstPage is the first load after a start, which scans the file once.
// Run: build/bench/chat_store/bench_chat_store [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "chat_store/frame_cache.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "layout/data_folders.h"
#include "crypto/blob.h"
#include "crypto/vault.h"
#include "support/pass_times.h"
#include "fsio/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using chat_store::FrameCache;

constexpr int kLong = 100'000;
constexpr int kShort = 50;

ivra_chat::ChatMessage message(int i) {
  return ivra_chat::ChatMessage{.role = i % 2 ? "assistant" : "user",
                                .content = "A message of an ordinary length, number " + std::to_string(i) +
                                           ", with a sentence or two of text in it.",
                                .ts = std::to_string(1767139200 + i),
                                .id = "m" + std::to_string(i)};
}

// A data directory with an unlocked vault and two sessions, built once and removed at exit.
struct Sessions {
  fs::path root, long_session, short_session;
  crypto::MasterKey key;
  Sessions() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    const fs::path data = root / "QuillmereData";
    fs::create_directories(data);
    setenv("QUILLMERE_DATA_DIR", data.c_str(), 1);
    for (size_t i = 0; i < crypto::kKeySize; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 3);
    crypto::init_global_vault()->unlock(crypto::MasterKey(key.view()));
    long_session = chat_store::session_dir(layout::DataDir::adopt(data), "ava", "long");
    short_session = chat_store::session_dir(layout::DataDir::adopt(data), "ava", "short");
    fill(long_session, kLong);
    fill(short_session, kShort);
  }
  ~Sessions() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Writes the whole file at once (one sealed frame per message), as appends would have.
  void fill(const fs::path& session, int n) {
    fs::create_directories(session);
    std::string file(chat_store::kFramedMagic);
    for (int i = 0; i < n; ++i)
      chat_store::append_frame(file, crypto::encrypt_bytes(codec::write_compact(message(i)), key.view()));
    (void)fsio::atomic_replace(chat_store::messages_path(session), file);
  }
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

template <class Op>
void paired(benchmark::State& state, Op&& op) {
  Sessions& s = sessions();
  (void)op(s.long_session);  // warm both (the first touch scans the file once)
  (void)op(s.short_session);
  quillmere::bench::PassTimes times(state, 1e6, {"long_us", "short_us"});
  for (auto _ : state) {
    times.time(0, [&] {
      if (!op(s.long_session)) state.SkipWithError("long session operation failed");
    });
    times.time(1, [&] {
      if (!op(s.short_session)) state.SkipWithError("short session operation failed");
    });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}

int counter = kLong;

void BM_AppendOneMessage(benchmark::State& state) {
  paired(state, [](const fs::path& session) { return chat_store::append_message(session, message(++counter)).has_value(); });
}

void BM_NewestPage(benchmark::State& state) {
  paired(state, [](const fs::path& session) {
    auto w = chat_store::read_tail_window(session, 50);
    benchmark::DoNotOptimize(w);
    return w && w->messages.size() == 50;
  });
}

void BM_RepeatedPage(benchmark::State& state) {
  Sessions& s = sessions();
  (void)chat_store::read_tail_window(s.long_session, 50);
  std::uint64_t decrypted = 0;
  for (auto _ : state) {
    chat_store::frame_read_counters() = {};
    auto w = chat_store::read_tail_window(s.long_session, 50);
    benchmark::DoNotOptimize(w);
    decrypted += chat_store::frame_read_counters().decrypted;
  }
  state.counters["decrypted_per_load"] = static_cast<double>(decrypted) / static_cast<double>(state.iterations());
}

void BM_FirstPage(benchmark::State& state) {
  Sessions& s = sessions();
  for (auto _ : state) {
    FrameCache::instance().purge();
    auto w = chat_store::read_tail_window(state.range(0) ? s.long_session : s.short_session, 50);
    benchmark::DoNotOptimize(w);
  }
}

BENCHMARK(BM_AppendOneMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NewestPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RepeatedPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

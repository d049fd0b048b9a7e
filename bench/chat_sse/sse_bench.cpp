// Event-stream reading beside a plain memchr scan for line feeds over the same buffer, in the same
// run. The buffer is 16 MiB of streamed chat chunks shaped like a provider's: a JSON delta of
// 40 to 200 bytes per event, with an occasional comment line and a CRLF-framed stretch.
//
// BM_SseVsMemchr reports both median times per pass, their spread and the ratio of the medians
// (memchr / reader, so 1.0 means as fast as the scan; the goal is at least 0.5) as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "chat_sse/sse_reader.h"
#include "support/pass_times.h"

namespace {

using namespace quillmere::chat_sse;

const std::string& stream() {
  static const std::string s = [] {
    std::string out;
    const std::string words = "the quick brown fox jumps over a lazy dog while streaming tokens ";
    for (std::size_t i = 0; out.size() < (16u << 20); ++i) {
      const std::string text = words.substr(0, 4 + (i * 7) % (words.size() - 4));
      const char* eol = (i / 1000) % 2 ? "\r\n" : "\n";
      if (i % 50 == 0) out += std::string(": keep-alive") + eol;
      out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
      out += text;
      out += "\"}}]}";
      out += eol;
      out += eol;
    }
    return out;
  }();
  return s;
}

std::size_t read_payloads(const std::string& bytes) {
  // Served in 16 KiB pieces, as the HTTP client's reads would come.
  std::size_t at = 0;
  SseReader reader([&]() -> std::expected<std::span<const char>, ReadError> {
    const std::size_t n = std::min(std::size_t{16 * 1024}, bytes.size() - at);
    std::span<const char> piece(bytes.data() + at, n);
    at += n;
    return piece;
  });
  std::size_t total = 0;
  for (;;) {
    auto next = reader.next_payload_view();
    if (!next || !*next) break;
    total += (*next)->size();
  }
  return total;
}

std::size_t count_lines(const std::string& bytes) {
  std::size_t lines = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(nl) + 1;
  }
  return lines;
}

void BM_SseReader(benchmark::State& state) {
  const auto& s = stream();
  for (auto _ : state) benchmark::DoNotOptimize(read_payloads(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_SseReader)->Unit(benchmark::kMillisecond);

void BM_MemchrScan(benchmark::State& state) {
  const auto& s = stream();
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

void BM_SseVsMemchr(benchmark::State& state) {
  const auto& s = stream();
  quillmere::bench::PassTimes times(state, 1e3, {"reader_ms", "memchr_ms"});
  for (auto _ : state) {
    times.time(0, [&] { benchmark::DoNotOptimize(read_payloads(s)); });
    times.time(1, [&] { benchmark::DoNotOptimize(count_lines(s)); });
  }
  times.report();
  times.report_ratio("ratio", 1, 0);
}
BENCHMARK(BM_SseVsMemchr)->Unit(benchmark::kMillisecond);

}  // namespace

// Decoding stored messages with the strict codec, beside a plain nlohmann::json::parse of the same
// bytes in the same run. The corpus is 10,000 message records of about 2 KB each, shaped like
// stored replies: prose with escapes and non-ASCII text, usage, an attachment, a tool-use
// transcript and a card state.
//
// BM_DecodeVsPlainParse reports both median times per pass, their spread and the ratio of the
// medians (strict / plain) as counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "ivra_chat/chat_message.h"
#include "support/pass_times.h"

namespace {

using namespace quillmere;

// Each record is filled in as a ChatMessage and then written by the codec itself, so the decode
// benchmarks read the form the codec produces. All values are constants or derive from the index,
// so each run gets the same bytes.
std::vector<std::string> make_corpus() {
  std::vector<std::string> texts;
  texts.reserve(10'000);
  const std::string prose =
      "Here is what I found in the repository. The build uses CMake with Ninja, and the tests run "
      "through CTest; the failing case is in the parser, where a \"trailing comma\" is accepted. "
      "I changed the loop so that it stops at the closing bracket. Résumé: 3 files, 42 lines — "
      "naïve façade, 日本語のテキスト, emoji 😀.\n\nNext steps:\n\t1. run the suite\n\t2. review\n";
  for (int i = 0; i < 10'000; ++i) {
    ivra_chat::ChatMessage m;
    m.role = "assistant";
    m.content = prose + prose + prose + prose + "Message number " + std::to_string(i) + ".";
    m.ts = std::to_string(1767139200 + i);
    m.id = "msg-" + std::to_string(i);
    m.usage = ivra_chat::TokenUsage{.prompt_tokens = 1200u + i, .completion_tokens = 345, .reasoning_tokens = 17,
                                    .cached_tokens = std::nullopt};
    // Integer division puts four neighbouring messages in one turn: 0 to 3 share turn-0, and 9,999
    // lands in turn-2499.
    m.turn_id = "turn-" + std::to_string(i / 4);
    m.attachments = std::vector<ivra_chat::ChatAttachmentMeta>{
        {.filename = "notes.txt", .file_type = "document", .mime_type = "text/plain", .size = 2048,
         .origin = std::nullopt, .transcript = std::nullopt, .path = "/data/sessions/s1/attachments/notes.txt"}};
    // The arguments are dereferenced without a check, so an edit to this literal must stay within
    // what the strict parser accepts.
    ivra_chat::TranscriptToolCall call{.id = "call_" + std::to_string(i), .name = "read_file",
                                       .arguments = *codec::parse(R"({"path":"src/main.cpp","lines":[1,200]})")};
    // The tool step repeats the id of the call, pairing the answer with its request. The list
    // takes a copy of the call, so its id is still there to read for the second entry.
    m.transcript = std::vector<ivra_chat::TranscriptEntry>{
        ivra_chat::TranscriptAssistantStep{.content = std::nullopt,
                                           .tool_calls = std::vector<ivra_chat::TranscriptToolCall>{call},
                                           .reasoning = std::nullopt},
        ivra_chat::TranscriptToolStep{.tool_call_id = call.id, .name = "read_file",
                                      .content = "int main() { return 0; }\n", .error = false}};
    m.ask_user = *codec::parse(R"({"question":"Apply the change?","options":["yes","no"],"answered":false,"score":0.75})");
    texts.push_back(codec::write_compact(m));
  }
  return texts;
}

// Built on the first call and kept for the whole process. The library may enter a benchmark
// function several times while it settles the iteration count, and the static spares a rebuild
// each time. Callers fetch it before their loop, which keeps the building out of the measured
// time.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    auto t = make_corpus();
    std::size_t bytes = 0;
    for (const auto& s : t) bytes += s.size();
    // Goes to stderr so that it stays out of results written to stdout.
    std::fprintf(stderr, "corpus: %zu records, %zu bytes on average\n", t.size(), bytes / t.size());
    return t;
  }();
  return texts;
}

std::size_t corpus_bytes() {
  std::size_t bytes = 0;
  for (const auto& s : corpus()) bytes += s.size();
  return bytes;
}

// One iteration decodes the whole corpus, so the reported time is per pass and not per message.
// Destroying each decoded message falls inside the loop and is counted too.
void BM_StrictDecodeMessages(benchmark::State& state) {
  const auto& texts = corpus();
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto m = codec::decode_text<ivra_chat::ChatMessage>(t);
      if (!m) state.SkipWithError(m.error().c_str());
      benchmark::DoNotOptimize(m);
    }
  }
  // Passes times bytes per pass: 3 passes over 20,000,000 bytes count as 60,000,000, from which
  // the library derives a rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_StrictDecodeMessages)->Unit(benchmark::kMillisecond);

void BM_PlainParseMessages(benchmark::State& state) {
  const auto& texts = corpus();
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto j = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(j);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_PlainParseMessages)->Unit(benchmark::kMillisecond);

// Stops at the codec's generic value without filling a ChatMessage, which makes it the closer
// counterpart of the plain parse.
void BM_StrictParseToValue(benchmark::State& state) {
  const auto& texts = corpus();
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto v = codec::parse(t);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_StrictParseToValue)->Unit(benchmark::kMillisecond);

void BM_DecodeVsPlainParse(benchmark::State& state) {
  const auto& texts = corpus();
  // The position of a label is the index used below: 0 is strict, 1 is plain.
  bench::PassTimes times(state, 1e3, {"strict_ms", "plain_ms"});
  // Both decoders run in each iteration, so a slow spell of the machine tends to touch both sides
  // of the ratio.
  for (auto _ : state) {
    times.time(0, [&] {
      for (const auto& t : texts) benchmark::DoNotOptimize(codec::decode_text<ivra_chat::ChatMessage>(t));
    });
    times.time(1, [&] {
      for (const auto& t : texts) benchmark::DoNotOptimize(nlohmann::json::parse(t));
    });
  }
  times.report();
  // Medians of 90 ms strict and 60 ms plain would give 1.5.
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_DecodeVsPlainParse)->Unit(benchmark::kMillisecond);

void BM_StrictWriteCompact(benchmark::State& state) {
  std::vector<ivra_chat::ChatMessage> messages;
  // Decoded ahead of the loop, so that only writing is timed.
  for (const auto& t : corpus()) messages.push_back(*codec::decode_text<ivra_chat::ChatMessage>(t));
  for (auto _ : state)
    for (const auto& m : messages) benchmark::DoNotOptimize(codec::write_compact(m));
  // The rate counts the size of the corpus texts, not of the strings just written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_StrictWriteCompact)->Unit(benchmark::kMillisecond);

void BM_PlainDump(benchmark::State& state) {
  // The ordered type keeps keys as they stood in the text, where plain nlohmann::json would sort
  // them.
  std::vector<nlohmann::ordered_json> trees;
  for (const auto& t : corpus()) trees.push_back(nlohmann::ordered_json::parse(t));
  for (auto _ : state)
    for (const auto& j : trees) benchmark::DoNotOptimize(j.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

}  // namespace

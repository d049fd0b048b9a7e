// Costs of the memory's recall and embedding, each beside a baseline measured in the same run:
// - BM_VectorLane over 100,000 stored 384-dimension vectors, beside BM_DotProductLoop, a plain
//   dot product of the query with the same floats in memory. Goal: the lane at least half the
//   loop's speed (its time at most 2× the loop's).
// - BM_MemorySearch: the three lanes of a search over 100,000 entries with vectors, beside
//   BM_FtsAndVectorAlone, the full-text query and the vector lane alone on the same store. Goal:
//   the search at most 1.5× the two alone.
// - BM_EmbedBatch: the engine embedding a batch of 16 texts, beside BM_OnnxRuntimeDirect, the same
//   model run directly on the same batch's tensors. Goal: the engine at least 0.9× the direct run's
//   speed (its time at most 1/0.9 of it).
// Run: build/bench/memory/bench_memory [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "crypto/vault.h"
#include "layout/data_folders.h"
#include "memory/embeddings.h"
#include "memory/memory_database.h"
#include "memory/tokenizer.h"
#include "memory/tools.h"
#include "memory/vector_index.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::memory;

constexpr std::size_t kVectors = 100'000;

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kEmbeddingDims);
  for (float& x : v) x = d(rng);
  return v;
}

struct Vectors {
  std::vector<float> floats;  // kVectors × dims
  std::vector<float> query;
  VectorIndex index;
  Vectors() {
    std::mt19937 rng(7);
    floats.reserve(kVectors * kEmbeddingDims);
    for (std::size_t i = 0; i < kVectors; ++i) {
      auto v = random_vector(rng);
      index.add(static_cast<std::int64_t>(i + 1), v);
      floats.insert(floats.end(), v.begin(), v.end());
    }
    query = random_vector(rng);
  }
};
Vectors& vectors() {
  static auto* v = new Vectors();
  return *v;
}

void BM_DotProductLoop(benchmark::State& state) {
  auto& v = vectors();
  for (auto _ : state) {
    float best = -2;
    const float* row = v.floats.data();
    for (std::size_t i = 0; i < kVectors; ++i, row += kEmbeddingDims) {
      float dot = 0;
      for (std::size_t k = 0; k < kEmbeddingDims; ++k) dot += v.query[k] * row[k];
      best = std::max(best, dot);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_DotProductLoop)->Unit(benchmark::kMillisecond);

void BM_VectorLane(benchmark::State& state) {
  auto& v = vectors();
  for (auto _ : state) benchmark::DoNotOptimize(v.index.nearest(v.query, 0.3f, 10));
}
BENCHMARK(BM_VectorLane)->Unit(benchmark::kMillisecond);

// A memory of 100,000 entries with vectors, sealed like the real one.
struct Memory {
  fs::path root;
  layout::DataDir located() const { return layout::DataDir::adopt(root); }
  std::vector<float> query_vector;
  Memory() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    crypto::MasterKey key;
    for (std::size_t i = 0; i < crypto::kKeySize; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 3);
    crypto::init_global_vault()->unlock(std::move(key));
    const char* words[] = {"garden", "tomato", "trip", "invoice", "meeting", "python", "river", "music", "budget", "holiday"};
    std::mt19937 rng(11);
    query_vector = random_vector(rng);
    auto filled = with_memory_store(located(), "bench", [&](MemoryStore& s) -> Status {
      return s.connection().transaction([&](database::Connection&) -> Status {
        for (std::size_t i = 0; i < kVectors; ++i) {
          const std::string text = fmt::format("Note {} about the {} and the {} with Anna", i, words[i % 10], words[(i / 10) % 10]);
          auto id = s.insert_entry({.kind = "fact", .text = text, .source_session = fmt::format("s{}", i / 100)});
          if (!id) return fail(id.error());
          if (auto st = s.write_embedding_by_last_insert(kEmbeddingDims, random_vector(rng)); !st) return st;
        }
        return {};
      });
    });
    if (!filled) {
      fmt::print(stderr, "fill failed: {}\n", filled.error());
      std::abort();
    }
  }
  ~Memory() {
    close_memory_databases();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
Memory& memory() {
  static auto* m = new Memory();
  return *m;
}

void BM_MemorySearch(benchmark::State& state) {
  auto& m = memory();
  const std::optional<std::vector<float>> qv = m.query_vector;
  for (auto _ : state) {
    auto hits = with_memory_store(m.located(), "bench", [&](MemoryStore& s) {
      LaneCounts counts;
      return search_lanes(s, *vector_index(m.located(), "bench"), "garden tomato Anna", qv, 10, counts);
    });
    if (!hits) state.SkipWithError(hits.error().c_str());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_MemorySearch)->Unit(benchmark::kMillisecond);

void BM_FtsAndVectorAlone(benchmark::State& state) {
  auto& m = memory();
  for (auto _ : state) {
    auto hits = with_memory_store(m.located(), "bench", [&](MemoryStore& s) -> Result<std::size_t> {
      auto fts = s.search_fts("garden tomato Anna", 10);
      if (!fts) return fail(fts.error());
      auto index = vector_index(m.located(), "bench");
      if (auto st = index->refresh(s); !st) return fail(st.error());
      return fts->size() + index->nearest(m.query_vector, 0.3f, 10).size();
    });
    if (!hits) state.SkipWithError(hits.error().c_str());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_FtsAndVectorAlone)->Unit(benchmark::kMillisecond);

// A model folder with the test encoder and six dense layers, and a batch of 16 texts.
struct Model {
  fs::path dir;
  std::vector<std::string> texts;
  std::unique_ptr<LoadedEngine> engine;
  std::unique_ptr<injection_guard::OnnxSession> session;
  TokenBatch batch;
  std::vector<std::int64_t> types;
  Model() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-model-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    const fs::path tests = fs::path(QM_MEMORY_TEST_DIR);
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' 20 384 6", (tests / "make_tiny_encoder.py").string(),
                                        (dir / "model.onnx").string());
    if (std::system(cmd.c_str()) != 0) std::abort();
    fs::copy_file(tests / "data" / "tokenizer.json", dir / "tokenizer.json");
    for (int i = 0; i < 16; ++i) {
      std::string t;
      for (int w = 0; w < 20 + i * 4; ++w) t += (w % 3 == 0 ? "hello " : w % 3 == 1 ? "world " : "garden anna tea ");
      texts.push_back(t);
    }
    auto loaded = LoadedEngine::load(dir);
    if (!loaded) {
      fmt::print(stderr, "{}\n", loaded.error());
      std::abort();
    }
    engine = std::move(*loaded);
    auto opened = injection_guard::OnnxSession::open(dir / "model.onnx", {.intra_threads = 4, .open_error = "open"});
    if (!opened) std::abort();
    session = std::move(*opened);
    auto tokenizer = EmbeddingTokenizer::load(dir / "tokenizer.json");
    std::vector<std::string> prefixed;
    for (const auto& t : texts) prefixed.push_back("passage: " + t);
    batch = tokenizer->encode_batch(prefixed);
    types.assign(batch.ids.size(), 0);
  }
};
Model& model() {
  static auto* m = new Model();
  return *m;
}

void BM_EmbedBatch(benchmark::State& state) {
  auto& m = model();
  for (auto _ : state) {
    auto v = m.engine->run(m.texts, E5Prefix::kPassage);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EmbedBatch)->Unit(benchmark::kMillisecond);

void BM_OnnxRuntimeDirect(benchmark::State& state) {
  auto& m = model();
  const std::vector<std::int64_t> shape{static_cast<std::int64_t>(m.batch.rows), static_cast<std::int64_t>(m.batch.length)};
  const injection_guard::OnnxSession::Input inputs[3] = {{"input_ids", m.batch.ids, shape, "ids"},
                                                         {"attention_mask", m.batch.mask, shape, "mask"},
                                                         {"token_type_ids", m.types, shape, "types"}};
  for (auto _ : state) {
    auto out = m.session->run(inputs, {"run", "none", "extract"});
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OnnxRuntimeDirect)->Unit(benchmark::kMillisecond);

}  // namespace

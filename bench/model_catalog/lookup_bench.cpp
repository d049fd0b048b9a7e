// A chat turn's catalogue look-up (load the catalogue, then the context window and the prices of
// one model) on an unchanged catalogue of realistic size, beside parsing the same file once, in
// the same run. The catalogue is about 2 MB: 2,500 models over 14 providers, with prices,
// capability entries and descriptions, in a temporary data directory with a resource copy.
//
// BM_LookupVsParse reports both times and their ratio (look-up / parse); the goal is below 0.01.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/lookups.h"

namespace {

using namespace quillmere::model_catalog;
namespace fs = std::filesystem;

struct Setup {
  fs::path root, data, resources;
  std::string provider, model;
};

ModelCatalog make_catalogue() {
  ModelCatalog c;
  c.catalog_version = "bench";
  c.updated_at = "2025-01-01T00:00:00Z";
  const char* providers[] = {"openai", "anthropic", "google", "mistral", "deepseek", "moonshot", "z-ai",
                             "qwen", "xai", "venice", "elevenlabs", "tensorx", "fal-ai", "neuralwatt"};
  for (const char* p : providers) c.providers[p] = {p, "https://example.org", "api", "https://api.example.org/v1", p};
  c.categories["chat"] = {"Chat", "Conversation", "message"};
  for (int i = 0; i < 2500; ++i) {
    CatalogModel m;
    m.provider_id = providers[i % 14];
    m.model_id = "model-family-" + std::to_string(i / 14) + "-variant-" + std::to_string(i);
    m.company = "Maker " + std::to_string(i % 14);
    m.label = "Model " + std::to_string(i);
    m.description = "A general model for conversation, tools and long documents, number " + std::to_string(i) +
                    ", with a description of ordinary length.";
    m.category = "chat";
    m.input_modalities = {"text", "image"};
    m.output_modalities = {"text"};
    m.context_window = 128000 + i;
    m.max_output_tokens = 16384;
    m.pricing = CatalogModelPricing{};
    m.pricing->input_per_1m_tokens = 0.15 * (i % 7 + 1);
    m.pricing->output_per_1m_tokens = 0.60 * (i % 7 + 1);
    m.pricing->cache_input_per_1m_tokens = 0.075;
    m.capabilities = {"function_calling", "streaming", "structured_output", "vision"};
    m.status = "active";
    m.released_at = "2025-05-13T00:00:00Z";
    for (const char* cap : {"function_calling", "streaming", "vision"}) m.capability_entries.push_back({cap, "api", true, {}});
    c.models.push_back(std::move(m));
  }
  return c;
}

const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    char tmpl[] = "/tmp/qm-catalog-bench-XXXXXX";
    s.root = ::mkdtemp(tmpl);
    s.data = s.root / "QuillmereData";
    s.resources = s.root / "res";
    fs::create_directories(s.data);
    ::setenv("QUILLMERE_DATA_DIR", s.data.c_str(), 1);
    const ModelCatalog c = make_catalogue();
    (void)quillmere::fsio::atomic_replace(bundled_catalog_path(s.resources), write_catalog_pretty(c));
    (void)load_catalog(s.data, s.resources);  // writes the cache from the resource copy
    s.provider = c.models[2490].provider_id;
    s.model = c.models[2490].model_id;
    std::fprintf(stderr, "catalogue: %zu models, cache %ju bytes\n", c.models.size(),
                 static_cast<std::uintmax_t>(fs::file_size(catalog_cache_path(s.data))));
    return s;
  }();
  return s;
}

void lookup_once(const Setup& s) {
  auto c = load_catalog_shared(s.data, s.resources);
  if (!c) std::abort();
  benchmark::DoNotOptimize(lookup_model_context_window(**c, s.provider, s.model));
  benchmark::DoNotOptimize(lookup_model_pricing(**c, s.provider, s.model));
}

void parse_once(const Setup& s) {
  auto text = quillmere::fsio::read_file(catalog_cache_path(s.data));
  benchmark::DoNotOptimize(parse_catalog(*text));
}

void BM_LookupOnUnchangedCatalogue(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) lookup_once(s);
}
BENCHMARK(BM_LookupOnUnchangedCatalogue)->Unit(benchmark::kMicrosecond);

void BM_ParseCatalogueOnce(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) parse_once(s);
}
BENCHMARK(BM_ParseCatalogueOnce)->Unit(benchmark::kMillisecond);

void BM_LookupVsParse(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Setup& s = setup();
  double lookup_s = 0, parse_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    lookup_once(s);
    const auto t1 = Clock::now();
    parse_once(s);
    const auto t2 = Clock::now();
    lookup_s += std::chrono::duration<double>(t1 - t0).count();
    parse_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["lookup_us"] = lookup_s / n * 1e6;
  state.counters["parse_us"] = parse_s / n * 1e6;
  state.counters["ratio"] = lookup_s / parse_s;
}
BENCHMARK(BM_LookupVsParse)->Unit(benchmark::kMillisecond);

}  // namespace

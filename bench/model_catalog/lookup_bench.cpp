// A chat turn's catalogue look-up (load the catalogue, then the context window and the prices of
// one model) on an unchanged catalogue of realistic size, beside parsing the same file once, in
// the same run. The catalogue is about 2 MB: 2,500 models over 14 providers, with prices,
// capability entries and descriptions, in a temporary data directory with a resource copy.
//
// BM_LookupVsParse reports both median times, their spread and the ratio of the medians (look-up /
// parse); the goal is below 0.01.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/lookups.h"
#include "support/pass_times.h"

namespace {

using namespace quillmere::model_catalog;
namespace fs = std::filesystem;

struct Setup {
  fs::path root, data, resources;
  std::optional<quillmere::layout::DataDir> located;  // the data folder as the catalogue takes it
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
    s.located = quillmere::layout::DataDir::adopt(s.data);
    ::setenv("QUILLMERE_DATA_DIR", s.data.c_str(), 1);
    const ModelCatalog c = make_catalogue();
    (void)quillmere::fsio::atomic_replace(bundled_catalog_path(s.resources), write_catalog_pretty(c));
    (void)load_catalog(*s.located, s.resources);  // writes the cache from the resource copy
    s.provider = c.models[2490].provider_id;
    s.model = c.models[2490].model_id;
    std::fprintf(stderr, "catalogue: %zu models, cache %ju bytes\n", c.models.size(),
                 static_cast<std::uintmax_t>(fs::file_size(catalog_cache_path(*s.located))));
    return s;
  }();
  return s;
}

void lookup_once(const Setup& s) {
  auto c = load_catalog_shared(*s.located, s.resources);
  if (!c) std::abort();
  benchmark::DoNotOptimize(lookup_model_context_window(**c, s.provider, s.model));
  benchmark::DoNotOptimize(lookup_model_pricing(**c, s.provider, s.model));
}

void parse_once(const Setup& s) {
  auto text = quillmere::fsio::read_file(catalog_cache_path(*s.located));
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
  const Setup& s = setup();
  quillmere::bench::PassTimes times(state, 1e6, {"lookup_us", "parse_us"});
  for (auto _ : state) {
    times.time(0, [&] { lookup_once(s); });
    times.time(1, [&] { parse_once(s); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_LookupVsParse)->Unit(benchmark::kMillisecond);

}  // namespace

// Composing the prompt of a turn (the system prompt with its accounting, and the fencing and
// scanning of every tool result of a 200-message history holding 20 of them) beside a plain
// concatenation of the same texts, in the same run. The classifier runs on the tiny model the
// guard's tests build (the real model cannot be downloaded here).
//
// BM_ComposeFirstAndRepeatedTurn composes each turn twice from the raw history: the first time
// with texts the scan has not seen, the second as the next turn would, when the classifier's
// verdict cache answers. It reports the medians first_us, repeat_us, concat_us (each with its
// spread) and repeat_over_first, the ratio of their medians; the goal is a repeat at most 0.2 of
// the first.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "injection_guard/classifier.h"
#include "injection_guard/transport.h"
#include "prompt_contributors/prompt_builder.h"
#include "support/pass_times.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using nlohmann::json;

struct Setup {
  fs::path root;
  prompt_contributors::PromptContext ctx{.data_dir = layout::DataDir::adopt({})};  // filled in below
};

const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    char tmpl[] = "/tmp/qm-prompt-bench-XXXXXX";
    s.root = ::mkdtemp(tmpl);
    const fs::path data = s.root / "QuillmereData";
    fs::create_directories(data / "agents" / "nova" / "Files" / "Received");
    ::setenv("QUILLMERE_DATA_DIR", data.c_str(), 1);
    const fs::path model = s.root / "injection-defender";
    fs::create_directories(model);
    const std::string cmd = "/usr/bin/python3 '" QM_GUARD_TEST_DATA "/../make_tiny_model.py' '" +
                            (model / "model_quantized.onnx").string() + "' 2 9 -4.0";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tiny model not built: the classifier is unavailable\n");
    fs::copy_file(QM_GUARD_TEST_DATA "/tokenizer.json", model / "tokenizer.json");
    std::ofstream(model / "classifier_config.json")
        << R"({"calibration":{"temperature":1.0,"highRiskThreshold":0.9},"multihead_presets":{"Medium":{"auxThreshold":0.5,"mainThreshold":0.9}}})";
    std::ofstream(model / "config.json") << R"({"max_position_embeddings":512})";
    injection_guard::classifier::set_model_store({.load_path = [model] { return std::optional(model); }, .ensure_system = [] {}});
    std::fprintf(stderr, "classifier available: %d\n", injection_guard::classifier::state().available() ? 1 : 0);
    s.ctx.data_dir = layout::DataDir::adopt(data);
    s.ctx.agent_id = "nova";
    s.ctx.agent_config.display_name = "Nova";
    s.ctx.warm_memory = "- (2026-01-02) prefers short answers\n- (2026-02-03) works on the parser";
    return s;
  }();
  return s;
}

// A history of 200 messages; every tenth is a tool result of about 2 KB that names the turn.
std::vector<json> history(int turn) {
  std::vector<json> messages;
  for (int i = 0; i < 200; ++i) {
    if (i % 10 == 9) {
      std::string result = "turn " + std::to_string(turn) + " result " + std::to_string(i) + ":\n";
      while (result.size() < 2000) result += "line of a file the agent read, with ordinary words and numbers 12345\n";
      messages.push_back({{"role", "tool"}, {"tool_call_id", "c" + std::to_string(i)}, {"name", "read_file"}, {"content", result}});
    } else {
      messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "message " + std::to_string(i) + " of the chat"}});
    }
  }
  return messages;
}

std::size_t compose(const Setup& s, std::vector<json> messages) {
  const auto prompt = prompt_contributors::build_prompt_accounted_at(s.ctx, prompt_contributors::LocalTime{});
  injection_guard::contain_tool_messages(messages);
  const std::string sent = prompt_contributors::compose_effective_system_prompt(prompt.prompt, "");
  return sent.size() + messages.size();
}

std::size_t concatenate(const Setup& s, const std::vector<json>& messages) {
  std::string all(prompt_contributors::kCoreRules);
  for (const auto& m : messages) all += m["content"].get_ref<const std::string&>();
  benchmark::DoNotOptimize(all.data());
  return all.size() + s.ctx.agent_id.size();
}

void BM_ComposeFirstAndRepeatedTurn(benchmark::State& state) {
  const Setup& s = setup();
  bench::PassTimes times(state, 1e6, {"first_us", "repeat_us", "concat_us"});
  int turn = 0;
  for (auto _ : state) {
    const std::vector<json> raw = history(++turn);
    times.time(0, [&] { benchmark::DoNotOptimize(compose(s, raw)); });
    times.time(1, [&] { benchmark::DoNotOptimize(compose(s, raw)); });
    times.time(2, [&] { benchmark::DoNotOptimize(concatenate(s, raw)); });
  }
  times.report();
  times.report_ratio("repeat_over_first", 1, 0);
}
BENCHMARK(BM_ComposeFirstAndRepeatedTurn)->Unit(benchmark::kMillisecond);

}  // namespace

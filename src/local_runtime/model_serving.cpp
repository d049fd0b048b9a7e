/*
 * Looks up an installed model's manifest, builds the launch of its server from it, and keeps the
 * context size in the manifest's params under runtime_ctx_size. That key links the steps: settling
 * fills it when it is absent, the resolver reads it for the launch, and the size the server
 * reports overwrites it. Settling therefore has to come before resolving to affect a start. The
 * ensure functions pack these steps as callbacks into a ServerStart and hand it to
 * model_servers().
 */
#include "local_runtime/model_serving.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "local_runtime/bench.h"
#include "local_runtime/ctx_fit.h"
#include "model_store_core/host_specs/host_specs.h"
#include "model_store_core/store_layout.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;

namespace {

// The manifest stays with the folder it was read from, so weights and parameters come from the
// same lane. It may be any JSON value, which is why the helpers below check for an object first.
struct ModelFolder {
  fs::path dir;
  nlohmann::json manifest;
};

// The first manifest of the user, then the system lane that reads and parses.
std::optional<ModelFolder> model_folder(const layout::DataDir& data_dir, std::string_view id) {
  // The id becomes a path segment below, so an invalid one is turned away before any path is
  // built.
  if (!is_valid_model_id(id)) return std::nullopt;
  for (const char* lane : {"user", "system"}) {
    fs::path dir = data_dir / "models" / lane / std::string(id);
    auto text = fsio::read_file(dir / "store-manifest.json");
    if (!text) continue;
    // With exceptions off, malformed JSON comes back as a discarded value and the next lane gets
    // its turn. Valid JSON that is not an object still settles the lane.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) continue;
    return ModelFolder{std::move(dir), std::move(j)};
  }
  return std::nullopt;
}

// The result points into manifest and must not outlive it. It can be a value of another type than
// object, so callers check.
const nlohmann::json* params_of(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return nullptr;
  auto it = manifest.find("params");
  return it == manifest.end() ? nullptr : &*it;
}

// A positive integer parameter; 0, negatives, fractions and other types count as absent.
std::optional<std::uint64_t> positive_param(const nlohmann::json& manifest, const char* key) {
  const nlohmann::json* params = params_of(manifest);
  if (params == nullptr || !params->is_object()) return std::nullopt;
  auto it = params->find(key);
  if (it == params->end() || !it->is_number_integer()) return std::nullopt;
  // The parser keeps non-negative integers as unsigned. Reading them that way keeps values above
  // the signed 64-bit maximum from turning negative.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > 0 ? std::optional(v) : std::nullopt;
  }
  auto v = it->get<std::int64_t>();
  return v > 0 ? std::optional(static_cast<std::uint64_t>(v)) : std::nullopt;
}

std::string model_type_of(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return {};
  auto it = manifest.find("model_type");
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Fit {
  CtxFit fit;
  ModelFitFacts facts;
};

Fit fit_for(const layout::DataDir& data_dir, const ModelFolder& folder) {
  ModelFitFacts facts;
  const auto window = positive_param(folder.manifest, "context_window");
  if (auto ggufs = find_chat_ggufs_in(folder.dir)) facts = fit_facts_of(ggufs->first, window);
  else facts.context_window = window;
  // The active runtime decides which memory counts: free VRAM is measured only for a CUDA variant,
  // at the moment of the call, so a later fit can give another size.
  const RuntimePin pin = active_pin_with_preference(data_dir);
  const bool cuda = pin.variant.starts_with("cuda");
  HostMemory host;
  host.total_ram_bytes = model_store::host_specs::total_ram_bytes();
  if (cuda) host.free_vram_bytes = model_store::host_specs::vram_free_bytes_now();
  return {fit_served_ctx(facts, host, cuda), facts};
}

void store_ctx_param(const layout::DataDir& data_dir, std::string_view id, const nlohmann::json& manifest, std::uint64_t ctx,
                     std::string_view failure_log) {
  const nlohmann::json* params = params_of(manifest);
  if (params == nullptr || !params->is_object()) return;
  // The whole params object is copied and one key changed, so the other parameters are passed on
  // unchanged.
  nlohmann::json next = *params;
  next["runtime_ctx_size"] = ctx;
  if (!model_store::set_params_in(data_dir, id, next)) spdlog::warn(fmt::runtime(failure_log), id);
}

}  // namespace

namespace {

// The server's launch for an installed model whose type its lane serves: its GGUF weights (and
// projector), the stored context size or the floor, a thread per core.
Result<ModelServerSpec> launch_of(const ModelFolder& folder, std::string_view model_id) {
  auto ggufs = find_chat_ggufs_in(folder.dir);
  if (!ggufs) return fail(fmt::format("local_runtime: no GGUF weights in the store dir of '{}'", model_id));
  ModelServerSpec launch;
  launch.model_id = std::string(model_id);
  launch.weights = ggufs->first;
  launch.mmproj = ggufs->second;
  launch.ctx_size = positive_param(folder.manifest, "runtime_ctx_size").value_or(kCtxFloor);
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned threads = std::thread::hardware_concurrency();
  launch.threads = threads > 0 ? threads : 4;
  return launch;
}

}  // namespace

Result<ModelServerSpec> resolve_model_server_spec_in(const layout::DataDir& data_dir, std::string_view model_id) {
  // model_folder refuses such an id too, but its empty result would be reported as not installed.
  if (!is_valid_model_id(model_id)) return fail("local_runtime: invalid model id");
  auto folder = model_folder(data_dir, model_id);
  if (!folder) return fail(fmt::format("local_runtime: model '{}' is not installed", model_id));
  const std::string type = model_type_of(folder->manifest);
  if (type != "chat" && type != "vision")
    return fail(fmt::format(
        "local_runtime: '{}' is not a servable model (the llama-server lane serves the chat + vision GGUFs)", model_id));
  return launch_of(*folder, model_id);
}

std::optional<std::uint64_t> served_ctx_for(const layout::DataDir& data_dir, std::string_view model_id) {
  auto folder = model_folder(data_dir, model_id);
  if (!folder || model_type_of(folder->manifest) != "chat") return std::nullopt;
  if (auto stored = positive_param(folder->manifest, "runtime_ctx_size")) return stored;
  // This fit is not stored, so while no size is set each call works it out again.
  return fit_for(data_dir, *folder).fit.ctx;
}

std::string ensure_runtime_ctx_param(const layout::DataDir& data_dir, std::string_view model_id) {
  auto folder = model_folder(data_dir, model_id);
  if (!folder) return "native";
  // The stored number does not tell where it came from: a size fitted and stored at one start is
  // reported as "user" at the next.
  if (positive_param(folder->manifest, "runtime_ctx_size")) return "user";
  const Fit f = fit_for(data_dir, *folder);
  const auto native = f.facts.native_cap();
  spdlog::info("[SPEC_615-A.bis][SPEC_634-A] fitted served ctx for {}: {} (fits: {}, lane {}, weights {}, kv/token {}, native {})",
               model_id, f.fit.ctx, f.fit.fitted, f.fit.lane_label(), f.facts.weights_bytes, f.facts.kv_bytes_per_token,
               native ? fmt::format("Some({})", *native) : std::string("None"));
  store_ctx_param(data_dir, model_id, folder->manifest, f.fit.ctx,
                  "[SPEC_615-A.bis] runtime_ctx_size persist failed for {} — the floor rides this start");
  return "fitted";
}

void store_served_ctx(const layout::DataDir& data_dir, std::string_view model_id, std::uint64_t served) {
  // A stored 0 would read back as absent.
  if (served == 0) return;
  auto folder = model_folder(data_dir, model_id);
  // An absent size compares unequal to any served value, so it is written; an equal one saves the
  // write.
  if (!folder || positive_param(folder->manifest, "runtime_ctx_size") == served) return;
  spdlog::info("[SPEC_615-A.bis] {} serves a context of {} tokens: stored as its runtime_ctx_size", model_id, served);
  store_ctx_param(data_dir, model_id, folder->manifest, served,
                  "[SPEC_615-A.bis] storing the served context of {} failed");
}

ServerStart chat_server_start() {
  ServerStart start;
  start.resolve = &resolve_model_server_spec_in;
  start.runtime = llama_server_runtime();
  start.settle_ctx = &ensure_runtime_ctx_param;
  start.served_ctx_seen = &store_served_ctx;
  // A fresh server is the moment the automatic benchmark waits for.
  start.started = &bench::maybe_spawn_auto_bench;
  return start;
}

Result<std::uint16_t> ensure_model_server(std::string_view model_id) {
  return model_servers().ensure_server_for(model_id, chat_server_start());
}

Result<ModelServerSpec> resolve_asr_server_in(const layout::DataDir& data_dir, std::string_view model_id) {
  if (!is_valid_model_id(model_id)) return fail("local_runtime: invalid model id");
  auto folder = model_folder(data_dir, model_id);
  if (!folder) return fail(fmt::format("local_runtime: asr model '{}' is not installed", model_id));
  if (model_type_of(folder->manifest) != "asr")
    return fail(fmt::format("local_runtime: '{}' is not an ASR model (the STT lane serves ASR GGUFs)", model_id));
  return launch_of(*folder, model_id);
}

Result<ModelServerSpec> resolve_asr_server_in(const std::filesystem::path& data_dir, std::string_view model_id) {
  return resolve_asr_server_in(layout::DataDir::adopt(data_dir), model_id);
}

Result<std::uint16_t> ensure_asr_server(std::string_view model_id) {
  // The context hooks are not set here, so without a stored size the launch uses kCtxFloor.
  ServerStart start;
  // The function is overloaded, so the lambda picks the version taking a DataDir.
  start.resolve = [](const layout::DataDir& data_dir, std::string_view model_id) {
    return resolve_asr_server_in(data_dir, model_id);
  };
  start.runtime = llama_server_runtime();
  return model_servers().ensure_server_for(model_id, start);
}

}  // namespace quillmere::local_runtime

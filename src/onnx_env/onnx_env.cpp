/*
 * Loads the ONNX Runtime library, makes its environment and hands out one shared pair of API and
 * environment pointers. Both entry points meet in one function that holds a mutex while it looks
 * up or makes the pair, and only a success is stored. Once a pair exists, the library list of a
 * later call is ignored. The tensor helpers at the end share none of this state.
 */
#include "onnx_env/onnx_env.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#ifndef QM_ORT_LIBRARY
#define QM_ORT_LIBRARY ""
#endif

namespace quillmere::onnx_env {

namespace {

std::mutex g_mutex;
std::optional<Runtime> g_runtime;  // filled once, never replaced or torn down

Result<Runtime> create(std::span<const char* const> libraries) {
  void* lib = nullptr;
  std::string tried;
  for (const char* name : libraries) {
    // A null name must not reach dlopen, which would answer with a handle to the main program
    // itself.
    if (!name || *name == '\0') continue;
    lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
    const char* why = ::dlerror();
    tried += fmt::format("{}{}", tried.empty() ? "" : "; ", why ? why : name);
  }
  if (!lib) return fail("ONNX Runtime library not found: " + (tried.empty() ? std::string("no library named") : tried));
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(lib, "OrtGetApiBase"));
  if (!get_base) return fail("ONNX Runtime library has no OrtGetApiBase");
  // GetApi answers null when the loaded library is older than the headers this was built with.
  const OrtApi* api = get_base()->GetApi(ORT_API_VERSION);
  if (!api) {
    return fail(fmt::format("ONNX Runtime {} does not offer API version {}", get_base()->GetVersionString(), ORT_API_VERSION));
  }
  OrtEnv* env = nullptr;
  // The runtime's default logging level, with its own logger.
  if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, kEnvironmentName, &env)) {
    // The message belongs to the status, so it is copied before the status is released.
    std::string text = api->GetErrorMessage(st);
    api->ReleaseStatus(st);
    return fail("ONNX Runtime environment failed: " + text);
  }
  return Runtime{api, env};
}

}  // namespace

Result<Runtime> shared_from(std::span<const char* const> libraries) {
  std::lock_guard lock(g_mutex);
  if (g_runtime) return *g_runtime;
  auto made = create(libraries);
  if (made) g_runtime = *made;
  return made;
}

Result<Runtime> shared() {
  static constexpr const char* kLibraries[] = {QM_ORT_LIBRARY, "libonnxruntime.so.1"};
  return shared_from(kLibraries);
}

F32Tensor F32Tensor::zeros(std::size_t a, std::size_t b, std::size_t c) {
  F32Tensor t;
  t.shape = {static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), static_cast<std::int64_t>(c)};
  t.data.assign(a * b * c, 0.0f);
  return t;
}

F32Tensor length_to_mask(std::span<const std::size_t> lengths, std::size_t max_len) {
  F32Tensor mask = F32Tensor::zeros(lengths.size(), 1, max_len);
  for (std::size_t b = 0; b < lengths.size(); ++b) {
    // Lengths {2, 5} with max_len 4 give the rows 1 1 0 0 and 1 1 1 1.
    for (std::size_t t = 0; t < std::min(lengths[b], max_len); ++t) mask.set(b, 0, t, 1.0f);
  }
  return mask;
}

}  // namespace quillmere::onnx_env

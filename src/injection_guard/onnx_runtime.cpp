#include "injection_guard/onnx_runtime.h"

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "onnx_env/onnx_env.h"

namespace quillmere::injection_guard {

namespace {

// The runtime's error text of a status (released here); empty for success.
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text.empty() ? "unknown error" : text;
}

}  // namespace

Result<OnnxRuntime> onnx_runtime() {
  auto shared = onnx_env::shared();
  if (!shared) return fail(std::move(shared.error()));
  return OnnxRuntime{shared->api, shared->env};
}

Result<std::unique_ptr<OnnxSession>> OnnxSession::open(const std::filesystem::path& model) {
  return open(model, Settings{});
}

Result<std::unique_ptr<OnnxSession>> OnnxSession::open(const std::filesystem::path& model, const Settings& settings) {
  auto rt = onnx_runtime();
  if (!rt) return fail("ORT session builder failed: " + rt.error());
  const OrtApi* api = rt->api;
  OrtSessionOptions* options = nullptr;
  if (auto e = take_error(api, api->CreateSessionOptions(&options)); !e.empty())
    return fail("ORT session builder failed: " + e);
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> hold(options, [](OrtSessionOptions* o) {
    if (auto rt = onnx_runtime()) rt->api->ReleaseSessionOptions(o);
  });
  if (auto e = take_error(api, api->SetSessionGraphOptimizationLevel(options, static_cast<GraphOptimizationLevel>(3)));
      !e.empty())
    return fail("ORT optimization level failed: " + e);
  if (auto e = take_error(api, api->SetIntraOpNumThreads(options, settings.intra_threads)); !e.empty())
    return fail("ORT intra threads failed: " + e);
  OrtSession* session = nullptr;
  if (auto e = take_error(api, api->CreateSession(rt->env, model.c_str(), options, &session)); !e.empty())
    return fail(settings.open_error + ": " + e);

  std::string output_name;
  OrtAllocator* allocator = nullptr;
  std::size_t outputs = 0;
  if (take_error(api, api->GetAllocatorWithDefaultOptions(&allocator)).empty() &&
      take_error(api, api->SessionGetOutputCount(session, &outputs)).empty() && outputs > 0) {
    char* name = nullptr;
    if (take_error(api, api->SessionGetOutputName(session, 0, allocator, &name)).empty() && name) {
      output_name = name;
      (void)take_error(api, api->AllocatorFree(allocator, name));
    }
  }
  return std::unique_ptr<OnnxSession>(new OnnxSession(*rt, session, std::move(output_name)));
}

OnnxSession::~OnnxSession() {
  if (session_) rt_.api->ReleaseSession(session_);
}

Result<OnnxSession::Output> OnnxSession::run(std::vector<std::int64_t> ids, std::vector<std::int64_t> mask) {
  const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(ids.size())};
  const Input inputs[2] = {{"input_ids", ids, shape, "input_ids tensor failed"},
                           {"attention_mask", mask, shape, "attention_mask tensor failed"}};
  return run(inputs, RunErrors{"classifier inference failed", "classifier model produced no output",
                               "classifier output extraction failed"});
}

Result<OnnxSession::Output> OnnxSession::run(std::span<const Input> inputs, const RunErrors& errors) {
  const OrtApi* api = rt_.api;
  auto with = [](std::string_view prefix, const std::string& e) { return fmt::format("{}: {}", prefix, e); };
  if (output_name_.empty()) return fail(std::string(errors.no_output));
  const std::string_view first_error = inputs.empty() ? errors.inference : inputs[0].error;
  OrtMemoryInfo* memory = nullptr;
  if (auto e = take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !e.empty())
    return fail(with(first_error, e));
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> hold_memory(memory, [](OrtMemoryInfo* m) {
    if (auto rt = onnx_runtime()) rt->api->ReleaseMemoryInfo(m);
  });
  auto release_value = [](OrtValue* v) {
    if (auto rt = onnx_runtime(); rt && v) rt->api->ReleaseValue(v);
  };
  using ValuePtr = std::unique_ptr<OrtValue, decltype(release_value)>;

  std::vector<ValuePtr> held;
  std::vector<const OrtValue*> values;
  std::vector<const char*> names;
  for (const Input& in : inputs) {
    OrtValue* value = nullptr;
    // The runtime reads the buffer and never writes it.
    void* data = const_cast<std::int64_t*>(in.values.data());
    if (auto e = take_error(api, api->CreateTensorWithDataAsOrtValue(memory, data, in.values.size() * sizeof(std::int64_t),
                                                                     in.shape.data(), in.shape.size(),
                                                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value));
        !e.empty())
      return fail(with(in.error, e));
    held.emplace_back(value, release_value);
    values.push_back(value);
    names.push_back(in.name);
  }

  const char* output_names[1] = {output_name_.c_str()};
  OrtValue* output = nullptr;
  if (auto e = take_error(api, api->Run(session_, nullptr, names.data(), values.data(), values.size(), output_names, 1,
                                        &output));
      !e.empty())
    return fail(with(errors.inference, e));
  if (!output) return fail(std::string(errors.no_output));
  ValuePtr hold_output(output, release_value);

  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = take_error(api, api->GetTensorTypeAndShape(output, &info)); !e.empty())
    return fail(with(errors.extraction, e));
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> hold_info(
      info, [](OrtTensorTypeAndShapeInfo* i) {
        if (auto rt = onnx_runtime()) rt->api->ReleaseTensorTypeAndShapeInfo(i);
      });
  ONNXTensorElementDataType type{};
  std::size_t dims = 0, count = 0;
  std::string e = take_error(api, api->GetTensorElementType(info, &type));
  if (e.empty()) e = take_error(api, api->GetDimensionsCount(info, &dims));
  Output out;
  out.shape.resize(dims);
  if (e.empty()) e = take_error(api, api->GetDimensions(info, out.shape.data(), dims));
  if (e.empty()) e = take_error(api, api->GetTensorShapeElementCount(info, &count));
  if (e.empty() && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) e = "the output is not a 32-bit float tensor";
  void* data = nullptr;
  if (e.empty() && count > 0) e = take_error(api, api->GetTensorMutableData(output, &data));
  if (!e.empty()) return fail(with(errors.extraction, e));
  const float* floats = static_cast<const float*>(data);
  if (count > 0) out.values.assign(floats, floats + count);
  return out;
}

}  // namespace quillmere::injection_guard

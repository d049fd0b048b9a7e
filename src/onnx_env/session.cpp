/*
 * Opens a model graph in the shared runtime, runs it on tensors that borrow the caller's buffers,
 * and copies named outputs back into plain vectors. Opening records the graph's output names, and
 * a run asks for those unless the caller names its own. The values a run produces belong to the
 * result object, which releases them when it is destroyed, while the session handle belongs to the
 * session object. Each runtime call that returns a status has it turned into text, where empty
 * text means success.
 */
#include "onnx_env/session.h"

#include <sched.h>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

namespace quillmere::onnx_env {

namespace {

// Takes ownership of the status and releases it. Callers read an empty string as success, so a
// failure with a blank message has to come back as "unknown error".
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text.empty() ? "unknown error" : text;
}

// For the release paths that carry no Runtime of their own. What they release was made through the
// shared runtime, so shared() has already succeeded by then and only takes its lock and returns
// the stored pair.
const OrtApi* api_or_null() {
  auto rt = shared();
  return rt ? rt->api : nullptr;
}

}  // namespace

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask, not the machine: a process pinned to 2 of 16 processors gets 2.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return 4;
}

RunOutputs::RunOutputs(RunOutputs&& o) noexcept : names_(std::move(o.names_)), values_(std::move(o.values_)) {
  o.values_.clear();
}

RunOutputs& RunOutputs::operator=(RunOutputs&& o) noexcept {
  if (this != &o) {
    // Releases the values held now, then rebuilds the object in place from the source. Without the
    // self-check the values would be released before they were moved. The move constructor cannot
    // throw, so the object is not left destroyed.
    this->~RunOutputs();
    new (this) RunOutputs(std::move(o));
  }
  return *this;
}

// Null entries are skipped; they stand for outputs the runtime did not fill.
RunOutputs::~RunOutputs() {
  if (values_.empty()) return;
  if (const OrtApi* api = api_or_null())
    for (OrtValue* v : values_)
      if (v) api->ReleaseValue(v);
  values_.clear();
}

// names_ and values_ run in parallel, and a name whose value is null counts as missing.
bool RunOutputs::has(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name && values_[i]) return true;
  return false;
}

namespace {

// Shape and a copy of the values of an output of element type `want`.
template <class T>
Result<std::pair<std::vector<std::int64_t>, std::vector<T>>> read_tensor(const OrtApi* api, const OrtValue* value,
                                                                         ONNXTensorElementDataType want,
                                                                         const char* wrong_type) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = take_error(api, api->GetTensorTypeAndShape(value, &info)); !e.empty()) return fail(std::move(e));
  ONNXTensorElementDataType type{};
  std::size_t dims = 0, count = 0;
  std::vector<std::int64_t> shape;
  // From here errors gather in e instead of returning, so that info is released on every path.
  // After the first failure the remaining queries are skipped.
  std::string e = take_error(api, api->GetTensorElementType(info, &type));
  if (e.empty()) e = take_error(api, api->GetDimensionsCount(info, &dims));
  shape.resize(dims);
  if (e.empty()) e = take_error(api, api->GetDimensions(info, shape.data(), dims));
  if (e.empty()) e = take_error(api, api->GetTensorShapeElementCount(info, &count));
  api->ReleaseTensorTypeAndShapeInfo(info);
  // The cast to T below relies on this check, so `want` must be the element type that matches T.
  if (e.empty() && type != want) e = wrong_type;
  void* data = nullptr;
  // An empty tensor has no data to ask for and yields an empty vector. A scalar has no dimensions
  // but a count of 1, so it is read.
  if (e.empty() && count > 0) e = take_error(api, api->GetTensorMutableData(const_cast<OrtValue*>(value), &data));
  if (!e.empty()) return fail(std::move(e));
  std::vector<T> values;
  if (count > 0) values.assign(static_cast<const T*>(data), static_cast<const T*>(data) + count);
  return std::pair{std::move(shape), std::move(values)};
}

}  // namespace

Result<F32Tensor> RunOutputs::f32(std::string_view name) const {
  const OrtApi* api = api_or_null();
  if (!api) return fail(std::string("the ONNX runtime is not loaded"));
  // A null value is passed over like a wrong name, so both end in the "no output" error. The copy
  // made here outlives this object.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != name || !values_[i]) continue;
    auto got = read_tensor<float>(api, values_[i], ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "the output is not a 32-bit float tensor");
    if (!got) return fail(std::move(got.error()));
    return F32Tensor{std::move(got->first), std::move(got->second)};
  }
  return fail(fmt::format("no output '{}'", name));
}

Result<I32Tensor> RunOutputs::i32(std::string_view name) const {
  const OrtApi* api = api_or_null();
  if (!api) return fail(std::string("the ONNX runtime is not loaded"));
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != name || !values_[i]) continue;
    auto got = read_tensor<std::int32_t>(api, values_[i], ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32,
                                         "the output is not a 32-bit integer tensor");
    if (!got) return fail(std::move(got.error()));
    return I32Tensor{std::move(got->first), std::move(got->second)};
  }
  return fail(fmt::format("no output '{}'", name));
}

Result<Session> Session::open(const std::filesystem::path& model, const Options& options, std::string_view load_error) {
  auto rt = shared();
  if (!rt) return fail("ORT session builder failed: " + rt.error());
  const OrtApi* api = rt->api;
  OrtSessionOptions* opts = nullptr;
  if (auto e = take_error(api, api->CreateSessionOptions(&opts)); !e.empty()) return fail("ORT session builder failed: " + e);
  // Frees the options on every return from here on; the session does not need them once it is
  // created.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> hold(opts, [](OrtSessionOptions* o) {
    if (const OrtApi* a = api_or_null()) a->ReleaseSessionOptions(o);
  });
  // Level 3 is the layout level (not "all", 99).
  if (auto e = take_error(api, api->SetSessionGraphOptimizationLevel(opts, static_cast<GraphOptimizationLevel>(3))); !e.empty())
    return fail("ORT optimization level failed: " + e);
  const int threads = options.intra_threads > 0 ? options.intra_threads : available_processors();
  if (auto e = take_error(api, api->SetIntraOpNumThreads(opts, threads)); !e.empty()) return fail("ORT intra threads failed: " + e);
  OrtSession* session = nullptr;
  if (auto e = take_error(api, api->CreateSession(rt->env, model.c_str(), opts, &session)); !e.empty())
    return fail(fmt::format("{}: {}", load_error, e));

  std::vector<std::string> outputs;
  OrtAllocator* allocator = nullptr;
  std::size_t count = 0;
  // The default allocator belongs to the runtime and is not released here. Each name it hands out
  // is copied first and then given back to the same allocator.
  std::string e = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator));
  if (e.empty()) e = take_error(api, api->SessionGetOutputCount(session, &count));
  for (std::size_t i = 0; e.empty() && i < count; ++i) {
    char* name = nullptr;
    e = take_error(api, api->SessionGetOutputName(session, i, allocator, &name));
    if (e.empty() && name) {
      outputs.emplace_back(name);
      (void)take_error(api, api->AllocatorFree(allocator, name));
    }
  }
  if (!e.empty()) {
    // No Session object owns the handle yet, so it has to be released by hand.
    api->ReleaseSession(session);
    return fail(fmt::format("{}: {}", load_error, e));
  }
  return Session(*rt, session, std::move(outputs));
}

// The runtime pointers are only borrowed and can be copied, but the session handle has one owner:
// the source's is set to null so that its destructor releases nothing.
Session::Session(Session&& o) noexcept : rt_(o.rt_), session_(o.session_), outputs_(std::move(o.outputs_)) {
  o.session_ = nullptr;
}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    if (session_) rt_.api->ReleaseSession(session_);
    rt_ = o.rt_;
    session_ = o.session_;
    outputs_ = std::move(o.outputs_);
    o.session_ = nullptr;
  }
  return *this;
}

Session::~Session() {
  if (session_) rt_.api->ReleaseSession(session_);
}

Result<RunOutputs> Session::run(std::span<const TensorInput> inputs, std::span<const std::string> input_errors,
                                std::string_view run_error, std::span<const std::string> only) const {
  const OrtApi* api = rt_.api;
  // With fewer prefixes than inputs, the rest fall back to the input's own name, as in
  // "audio_codes failed".
  auto input_error = [&](std::size_t i) -> std::string {
    return i < input_errors.size() ? input_errors[i] : fmt::format("{} failed", inputs[i].name);
  };
  OrtMemoryInfo* memory = nullptr;
  if (auto e = take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !e.empty())
    return fail(fmt::format("{}: {}", inputs.empty() ? std::string(run_error) : input_error(0), e));
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> hold_memory(memory, [](OrtMemoryInfo* m) {
    if (const OrtApi* a = api_or_null()) a->ReleaseMemoryInfo(m);
  });
  // Owns the input tensors made so far, so an early return in the loop releases them too. The
  // tensors wrap the caller's buffers without copying, so those buffers must stay alive and
  // unchanged until Run returns.
  RunOutputs held_inputs;  // released with the run
  std::vector<const char*> names;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const TensorInput& in = inputs[i];
    OrtValue* value = nullptr;
    // The runtime reads an input buffer and never writes it.
    if (auto e = take_error(api, api->CreateTensorWithDataAsOrtValue(
                                     memory, const_cast<void*>(in.data), in.bytes, in.shape.data(), in.shape.size(),
                                     in.type == ElementType::kInt64   ? ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64
                                     : in.type == ElementType::kInt32 ? ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32
                                                                      : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                     &value));
        !e.empty())
      return fail(fmt::format("{}: {}", input_error(i), e));
    held_inputs.names_.emplace_back(in.name);
    held_inputs.values_.push_back(value);
    // Takes the caller's pointer, not one into held_inputs.names_, whose strings may move as that
    // vector grows.
    names.push_back(in.name);
  }
  const std::vector<std::string> wanted = only.empty() ? outputs_ : std::vector<std::string>(only.begin(), only.end());
  std::vector<const char*> output_names;
  // These pointers look into `wanted`, which must not change before Run returns.
  for (const auto& n : wanted) output_names.push_back(n.c_str());
  RunOutputs out;
  out.names_ = wanted;
  // A null slot asks the runtime to allocate that output. If the run fails, `out` releases
  // whatever was filled in.
  out.values_.assign(wanted.size(), nullptr);
  if (auto e = take_error(api, api->Run(session_, nullptr, names.data(), held_inputs.values_.data(), names.size(),
                                        output_names.data(), output_names.size(), out.values_.data()));
      !e.empty())
    return fail(fmt::format("{}: {}", run_error, e));
  return out;
}

}  // namespace quillmere::onnx_env

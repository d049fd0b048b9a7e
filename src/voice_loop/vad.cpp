/*
 * Loads a voice-activity graph into an ONNX Runtime session and runs it once per frame, feeding
 * the recurrent state of one run into the next. load_file() builds the session and records which
 * outputs the graph has and which rank it wants for the sample rate; speech_prob() relies on those
 * findings to shape its request. Runtime failures pass through take_error(), where an empty string
 * means success. Because each result depends on state_, frames must be fed in order, and separate
 * audio streams need separate instances.
 */
#include "voice_loop/vad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_c_api.h>

#include "model_store_core/system_models.h"
#include "onnx_env/onnx_env.h"

namespace quillmere::voice_loop {

namespace fs = std::filesystem;

namespace {

// Consumes the status. The message is copied before the release because its memory belongs to the
// status, and an empty message becomes "unknown error" so that callers testing for an empty string
// don't take a failure for success.
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text.empty() ? "unknown error" : text;
}

// The release function is a template argument, so the deleter holds no data. That is why the
// functions below look up the API again at release time; if it can't be obtained they release
// nothing.
template <class T, void (*Release)(T*)>
struct Releaser {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

const OrtApi* ort_api() {
  auto rt = onnx_env::shared();
  return rt ? rt->api : nullptr;
}

void release_value(OrtValue* v) {
  if (const OrtApi* api = ort_api(); api && v) api->ReleaseValue(v);
}
void release_info(OrtTensorTypeAndShapeInfo* i) {
  if (const OrtApi* api = ort_api(); api && i) api->ReleaseTensorTypeAndShapeInfo(i);
}
void release_memory(OrtMemoryInfo* m) {
  if (const OrtApi* api = ort_api(); api && m) api->ReleaseMemoryInfo(m);
}
void release_options(OrtSessionOptions* o) {
  if (const OrtApi* api = ort_api(); api && o) api->ReleaseSessionOptions(o);
}
using ValuePtr = std::unique_ptr<OrtValue, Releaser<OrtValue, release_value>>;
using InfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, Releaser<OrtTensorTypeAndShapeInfo, release_info>>;
using MemoryPtr = std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, release_memory>>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, release_options>>;

struct TensorRead {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// The float contents and shape of an output value, or the runtime's error text.
Result<TensorRead> read_floats(const OrtApi* api, OrtValue* value) {
  OrtTensorTypeAndShapeInfo* raw = nullptr;
  if (auto e = take_error(api, api->GetTensorTypeAndShape(value, &raw)); !e.empty()) return fail(e);
  InfoPtr info(raw);
  ONNXTensorElementDataType type{};
  std::size_t dims = 0, count = 0;
  // From here each call runs only while `e` is empty, so the first error is the one returned and
  // no later call works on a value that wasn't obtained.
  std::string e = take_error(api, api->GetTensorElementType(raw, &type));
  if (e.empty()) e = take_error(api, api->GetDimensionsCount(raw, &dims));
  TensorRead out;
  out.shape.resize(dims);
  // A scalar has rank 0 and no dimensions to fetch, so its shape stays empty.
  if (e.empty() && dims > 0) e = take_error(api, api->GetDimensions(raw, out.shape.data(), dims));
  if (e.empty()) e = take_error(api, api->GetTensorShapeElementCount(raw, &count));
  if (e.empty() && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) e = "the tensor is not of 32-bit floats";
  void* data = nullptr;
  if (e.empty() && count > 0) e = take_error(api, api->GetTensorMutableData(value, &data));
  if (!e.empty()) return fail(e);
  const float* floats = static_cast<const float*>(data);
  // The floats are copied out because `data` points into the tensor and is valid only as long as
  // the OrtValue lives.
  if (count > 0) out.values.assign(floats, floats + count);
  return out;
}

}  // namespace

// What load_file() learns about the graph, kept next to the session handle it owns. `api` must be
// set before `session`, since the destructor releases the session through it.
struct SileroVad::Session {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  bool has_output = false;
  bool has_state_out = false;
  // The rate is sent with the rank the graph declares for it ([] in the published model; [1]
  // for a graph that declares one dimension).
  std::vector<std::int64_t> sr_shape{1};
  ~Session() {
    if (session) api->ReleaseSession(session);
  }
};

unsigned vad_intra_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // Eight hardware threads give 2 and one gives 1; an unknown count, reported as 0, is taken as 4
  // and so also gives 2.
  return std::min(n == 0 ? 4u : n, 2u);
}

Result<SileroVad> SileroVad::load() {
  auto dir = model_store::ensure_system_sync(model_store::silero_vad_entry());
  if (!dir) return fail(std::move(dir.error()));
  return load_file(*dir / "silero_vad.onnx");
}

Result<SileroVad> SileroVad::load_file(const fs::path& model) {
  auto failed = [](const std::string& e) { return fail("voice_loop: Silero VAD session load failed: " + e); };
  auto rt = onnx_env::shared();
  if (!rt) return failed(rt.error());
  const OrtApi* api = rt->api;
  OrtSessionOptions* raw_options = nullptr;
  if (auto e = take_error(api, api->CreateSessionOptions(&raw_options)); !e.empty()) return failed(e);
  OptionsPtr options(raw_options);
  if (auto e = take_error(api, api->SetSessionGraphOptimizationLevel(raw_options, ORT_ENABLE_ALL)); !e.empty())
    return failed(e);
  if (auto e = take_error(api, api->SetIntraOpNumThreads(raw_options, static_cast<int>(vad_intra_threads()))); !e.empty())
    return failed(e);
  // The handle is created directly into its owner, so every later early return releases the
  // session.
  auto s = std::make_unique<Session>();
  s->api = api;
  if (auto e = take_error(api, api->CreateSession(rt->env, model.c_str(), raw_options, &s->session)); !e.empty())
    return failed(e);

  OrtAllocator* allocator = nullptr;
  if (auto e = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator)); !e.empty()) return failed(e);
  // A failed query counts as an absent name and doesn't fail the load. Each name is allocated by
  // the runtime with `allocator`, so it is copied and then given back to the same allocator.
  auto names = [&](bool outputs) {
    std::vector<std::string> list;
    std::size_t n = 0;
    if (!take_error(api, outputs ? api->SessionGetOutputCount(s->session, &n) : api->SessionGetInputCount(s->session, &n))
             .empty())
      return list;
    for (std::size_t i = 0; i < n; ++i) {
      char* name = nullptr;
      OrtStatus* st = outputs ? api->SessionGetOutputName(s->session, i, allocator, &name)
                              : api->SessionGetInputName(s->session, i, allocator, &name);
      if (take_error(api, st).empty() && name) {
        list.emplace_back(name);
        (void)take_error(api, api->AllocatorFree(allocator, name));
      }
    }
    return list;
  };
  for (const auto& n : names(true)) {
    // A graph lacking one of these outputs still loads; speech_prob() reports the lack when it is
    // called.
    if (n == "output") s->has_output = true;
    if (n == "stateN") s->has_state_out = true;
  }
  const auto inputs = names(false);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] != "sr") continue;
    OrtTypeInfo* type_info = nullptr;
    if (!take_error(api, api->SessionGetInputTypeInfo(s->session, i, &type_info)).empty() || !type_info) break;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // Starts at 1 so that only a rank read successfully as 0 clears the shape. In other cases the
    // rate keeps the default shape [1].
    std::size_t dims = 1;
    if (take_error(api, api->CastTypeInfoToTensorInfo(type_info, &tensor)).empty() && tensor &&
        take_error(api, api->GetDimensionsCount(tensor, &dims)).empty() && dims == 0)
      s->sr_shape.clear();
    // `tensor` is a view into `type_info` and isn't released itself; it must not be used after
    // this call.
    api->ReleaseTypeInfo(type_info);
  }
  return SileroVad(std::move(s));
}

// A new instance starts from an all-zero recurrent state, as at the beginning of a stream.
SileroVad::SileroVad(std::unique_ptr<Session> session) : session_(std::move(session)) { state_.fill(0.0f); }
SileroVad::SileroVad(SileroVad&&) noexcept = default;
SileroVad& SileroVad::operator=(SileroVad&&) noexcept = default;
SileroVad::~SileroVad() = default;

Result<float> SileroVad::speech_prob(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    std::fprintf(stderr, "voice_loop: a VAD frame holds exactly %zu samples, got %zu\n", kFrameSamples, frame.size());
    std::abort();
  }
  const OrtApi* api = session_->api;
  OrtMemoryInfo* raw_memory = nullptr;
  if (auto e = take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)); !e.empty())
    return fail("voice_loop: vad input failed: " + e);
  MemoryPtr memory(raw_memory);

  // The runtime reads these buffers and never writes them.
  std::array<float, kFrameSamples> input{};
  std::copy(frame.begin(), frame.end(), input.begin());
  // The run works on a copy, so a failure at any later step leaves state_ as it was and the next
  // frame continues from the last good one.
  std::array<float, kVadStateSize> state = state_;
  std::int64_t rate = 16000;
  const std::int64_t input_shape[2] = {1, static_cast<std::int64_t>(kFrameSamples)};
  const std::int64_t state_shape[3] = {2, 1, 128};

  // The tensors wrap the caller's buffers without copying them. `input`, `state` and `rate` must
  // therefore stay alive and in place until Run has returned.
  auto tensor = [&](void* data, std::size_t bytes, const std::int64_t* shape, std::size_t rank,
                    ONNXTensorElementDataType type, std::string_view what) -> Result<ValuePtr> {
    OrtValue* v = nullptr;
    if (auto e = take_error(api, api->CreateTensorWithDataAsOrtValue(raw_memory, data, bytes, shape, rank, type, &v));
        !e.empty())
      return fail(fmt::format("voice_loop: vad {} failed: {}", what, e));
    return ValuePtr(v);
  };
  auto in = tensor(input.data(), sizeof(input), input_shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "input");
  if (!in) return fail(in.error());
  auto st = tensor(state.data(), sizeof(state), state_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "state");
  if (!st) return fail(st.error());
  // An empty sr_shape passes rank 0 and makes a scalar; [1] makes a one-element vector. Both hold
  // exactly one int64, so the byte size is the same.
  auto sr = tensor(&rate, sizeof(rate), session_->sr_shape.data(), session_->sr_shape.size(),
                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "sr");
  if (!sr) return fail(sr.error());

  const char* input_names[3] = {"input", "state", "sr"};
  const OrtValue* input_values[3] = {in->get(), st->get(), sr->get()};
  // Only outputs the graph has are requested, because an unknown name would make Run itself fail
  // and hide the clearer "produced no" errors. The push order fixes the positions: "output" first,
  // "stateN" second.
  std::vector<const char*> output_names;
  if (session_->has_output) output_names.push_back("output");
  if (session_->has_state_out) output_names.push_back("stateN");
  std::vector<OrtValue*> outputs(output_names.size(), nullptr);
  if (!output_names.empty()) {
    if (auto e = take_error(api, api->Run(session_->session, nullptr, input_names, input_values, 3, output_names.data(),
                                          output_names.size(), outputs.data()));
        !e.empty())
      return fail("voice_loop: vad inference failed: " + e);
  }
  // Every returned value gets an owner before the checks below, so none of their early returns
  // leaks one.
  std::vector<ValuePtr> held;
  for (OrtValue* v : outputs) held.emplace_back(v);
  // This has to precede held[0]: without "output", that slot would hold "stateN" or not exist. The
  // check for "stateN" guards held[1] in the same way.
  if (!session_->has_output) return fail("voice_loop: vad produced no 'output'");
  auto out = read_floats(api, held[0].get());
  if (!out) return fail("voice_loop: vad output extract failed: " + out.error());
  if (!session_->has_state_out) return fail("voice_loop: vad produced no 'stateN'");
  auto next = read_floats(api, held[1].get());
  if (!next) return fail("voice_loop: vad state extract failed: " + next.error());
  if (out->values.size() != 1 || out->shape != std::vector<std::int64_t>{1, 1})
    return fail(fmt::format("voice_loop: vad output shape [{}] != [1, 1]", fmt::join(out->shape, ", ")));
  // Only the element count is checked here, 2 * 1 * 128 = 256; the values are copied flat,
  // whatever their shape.
  if (next->values.size() != kVadStateSize)
    return fail(fmt::format("voice_loop: vad state shape carried {} != 256 elems", next->values.size()));
  // The state is committed last, once both outputs have passed their checks.
  std::copy(next->values.begin(), next->values.end(), state_.begin());
  return out->values[0];
}

}  // namespace quillmere::voice_loop

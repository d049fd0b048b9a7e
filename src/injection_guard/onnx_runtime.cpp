/*
 * Opens model sessions and runs them through onnx_env, passing failures on as error results. The
 * two-argument run builds the classifier's tensors and hands them to the general run, which also
 * takes batches. The general run asks for one output and moves its floats and shape out, so the
 * caller owns them.
 */
#include "injection_guard/onnx_runtime.h"

#include <fmt/format.h>

#include "onnx_env/onnx_env.h"

namespace quillmere::injection_guard {

Result<OnnxRuntime> onnx_runtime() {
  auto shared = onnx_env::shared();
  if (!shared) return fail(std::move(shared.error()));
  return OnnxRuntime{shared->api, shared->env};
}

Result<std::unique_ptr<OnnxSession>> OnnxSession::open(const std::filesystem::path& model) {
  return open(model, Settings{});
}

Result<std::unique_ptr<OnnxSession>> OnnxSession::open(const std::filesystem::path& model, const Settings& settings) {
  // settings.open_error travels down with the call, so the error that comes back is passed on
  // without another prefix.
  auto session = onnx_env::Session::open(model, onnx_env::Session::Options{settings.intra_threads}, settings.open_error);
  if (!session) return fail(std::move(session.error()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<OnnxSession>(new OnnxSession(std::move(*session)));
}

// The mask must be as long as ids, because both tensors take their shape from ids: 512 ids give
// {1, 512}. The inputs only view the two vectors, which live until the inner run returns.
Result<OnnxSession::Output> OnnxSession::run(std::vector<std::int64_t> ids, std::vector<std::int64_t> mask) {
  const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(ids.size())};
  const Input inputs[2] = {{"input_ids", ids, shape, "input_ids tensor failed"},
                           {"attention_mask", mask, shape, "attention_mask tensor failed"}};
  return run(inputs, RunErrors{"classifier inference failed", "classifier model produced no output",
                               "classifier output extraction failed"});
}

Result<OnnxSession::Output> OnnxSession::run(std::span<const Input> inputs, const RunErrors& errors) {
  // The session's first output is the one read.
  if (session_.output_names().empty()) return fail(std::string(errors.no_output));
  const std::string first[1] = {session_.output_names().front()};
  std::vector<onnx_env::TensorInput> tensors;
  // Filled in step with tensors, so that entry i is the error text of input i.
  std::vector<std::string> input_errors;
  for (const Input& in : inputs) {
    tensors.push_back(onnx_env::TensorInput::int64s(in.name, in.shape, in.values));
    input_errors.emplace_back(in.error);
  }
  auto out = session_.run(tensors, input_errors, errors.inference, first);
  if (!out) return fail(std::move(out.error()));
  if (!out->has(first[0])) return fail(std::string(errors.no_output));
  auto floats = out->f32(first[0]);
  if (!floats) return fail(fmt::format("{}: {}", errors.extraction, floats.error()));
  return Output{std::move(floats->data), std::move(floats->shape)};
}

}  // namespace quillmere::injection_guard

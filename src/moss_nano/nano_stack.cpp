/*
 * Drives four ONNX graphs to turn prompt rows into audio, and loads them with the tokenizer and
 * manifest of one model folder. The path is encode_text, then generate_frames, then decode_audio;
 * the caller builds the request rows between the first two. generate_frames runs the prefill graph
 * once, then alternates the sampling graph with the decode step, handing the hidden state and the
 * key/value cache from run to run. That state is local to the call, while the random generator is
 * kept per thread outside the stack. The first failure ends a call and comes back as its Result
 * text.
 */
#include "moss_nano/nano_stack.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillmere::moss_nano {

namespace fs = std::filesystem;
using onnx_env::F32Tensor;
using onnx_env::I32Tensor;
using onnx_env::TensorInput;

namespace {

// A graph and the weights file that must lie beside it; load looks for both but opens only the
// graph path itself.
struct GraphFiles {
  const char* graph;
  const char* weights;
};
// load hands the opened sessions to the constructor by index, so the order must stay prefill,
// decode step, sampled frame, audio decoder. The first two rows name the same weights file.
constexpr GraphFiles kGraphs[] = {
    {"moss_tts_prefill.onnx", "moss_tts_global_shared.data"},
    {"moss_tts_decode_step.onnx", "moss_tts_global_shared.data"},
    {"moss_tts_local_fixed_sampled_frame.onnx", "moss_tts_local_shared.data"},
    {"moss_audio_tokenizer_decode_full.onnx", "moss_audio_tokenizer_decode_shared.data"},
};

// One generator per thread, so concurrent draws need no lock. It is seeded from random_device, so
// the same text can give different audio on each run.
std::mt19937& thread_generator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

std::string key_name(const char* kind, std::size_t i) { return fmt::format("{}_{}", kind, i); }

}  // namespace

// The distribution may return 0, and float rounding lets some library implementations return 1 as
// well. The clamp keeps both exact ends away from the sampling graph.
float draw_u() {
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  return std::clamp(uniform(thread_generator()), 1.1920929e-7f, 0.99999988f);
}

// The name is looked up before the conversion, so an absent output and a failed conversion give
// different texts. extract_i32 takes the same two steps for integer outputs.
Result<F32Tensor> extract_f32(const onnx_env::RunOutputs& outputs, std::string_view name) {
  if (!outputs.has(name)) return fail(fmt::format("local_runtime: moss-nano ONNX output '{}' missing", name));
  auto t = outputs.f32(name);
  if (!t) return fail(fmt::format("local_runtime: moss-nano output '{}' extraction failed: {}", name, t.error()));
  return t;
}

Result<I32Tensor> extract_i32(const onnx_env::RunOutputs& outputs, std::string_view name) {
  if (!outputs.has(name)) return fail(fmt::format("local_runtime: moss-nano ONNX output '{}' missing", name));
  auto t = outputs.i32(name);
  if (!t) return fail(fmt::format("local_runtime: moss-nano output '{}' extraction failed: {}", name, t.error()));
  return t;
}

// Expects a batch of one: shape[1] is taken as the row count and the data as rows laid end to end,
// each width floats long. A rank 2 tensor is passed on without checking it against width.
Result<F32Tensor> last_hidden(const F32Tensor& tensor, std::size_t width) {
  if (tensor.shape.size() == 2) return tensor;
  if (tensor.shape.size() != 3)
    return fail(fmt::format("local_runtime: moss-nano unexpected global_hidden rank [{}]", fmt::join(tensor.shape, ", ")));
  const std::int64_t rows = tensor.shape[1];
  // No last row at all (the graphs never give one) reads as a slice past the data.
  if (rows <= 0 || static_cast<std::size_t>(rows) * width > tensor.data.size())
    return fail(std::string("local_runtime: moss-nano global_hidden slice overruns"));
  // With 5 rows of width 768 the slice starts at 4 * 768 = 3072 and ends before 3840. The check
  // above has ruled out 0 rows, which would wrap this unsigned subtraction.
  const std::size_t from = (static_cast<std::size_t>(rows) - 1) * width;
  F32Tensor out;
  out.shape = {1, static_cast<std::int64_t>(width)};
  out.data.assign(tensor.data.begin() + static_cast<std::ptrdiff_t>(from),
                  tensor.data.begin() + static_cast<std::ptrdiff_t>(from + width));
  return out;
}

// The input holds each channel whole, one after the other. With 2 channels, 10 floats and a valid
// length of 3, per_channel is 5 and the result is elements 0, 5, 1, 6, 2, 7.
std::vector<float> interleave_audio(const F32Tensor& audio, const I32Tensor& lengths) {
  // An absent or negative length counts as 0 and gives an empty result.
  const std::size_t valid = lengths.data.empty() ? 0 : static_cast<std::size_t>(std::max(0, lengths.data.front()));
  // Axis 1 is the channel count, at least 1 so the division below is defined; a tensor without
  // that axis is read as stereo.
  const std::size_t channels = audio.shape.size() > 1 ? static_cast<std::size_t>(std::max<std::int64_t>(1, audio.shape[1])) : 2;
  const std::size_t per_channel = audio.data.size() / channels;
  // The reported length may be shorter than the buffer, which drops the tail, but can never push
  // reads past a channel's end.
  const std::size_t count = std::min(valid, per_channel);
  std::vector<float> out;
  out.reserve(count * channels);
  for (std::size_t t = 0; t < count; ++t)
    for (std::size_t c = 0; c < channels; ++c) out.push_back(audio.data[c * per_channel + t]);
  return out;
}

// All eight paths are checked before anything heavy is opened, so an incomplete folder fails early
// with the names of the graph and weights concerned.
Result<NanoStack> NanoStack::load(const fs::path& dir) {
  for (const auto& g : kGraphs) {
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    std::error_code ec;
    if (!fs::is_regular_file(dir / g.graph, ec) || !fs::is_regular_file(dir / g.weights, ec))
      return fail(fmt::format("local_runtime: moss-nano stack incomplete in {} (missing {} or {})", dir.string(), g.graph, g.weights));
  }
  // Only the error matters here: a runtime that cannot start is reported once, before the
  // manifest, the tokenizer and the sessions are loaded.
  if (auto rt = onnx_env::shared(); !rt) return fail("ORT session builder failed: " + rt.error());
  const onnx_env::Session::Options options{onnx_env::available_processors()};
  auto manifest = Manifest::load(dir);
  if (!manifest) return fail(std::move(manifest.error()));
  auto tokenizer = SpfTokenizer::load(dir);
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  std::vector<onnx_env::Session> sessions;
  for (const auto& g : kGraphs) {
    const fs::path path = dir / g.graph;
    auto s = onnx_env::Session::open(path, options, fmt::format("moss-nano ONNX session failed ({})", path.string()));
    if (!s) return fail(std::move(s.error()));
    sessions.push_back(std::move(*s));
  }
  return NanoStack(dir, std::move(sessions[0]), std::move(sessions[1]), std::move(sessions[2]), std::move(sessions[3]),
                   std::move(*tokenizer), std::move(*manifest));
}

// Empty text skips the tokenizer and ends in the same error as text that yields no ids, so a
// caller never gets an empty list.
Result<std::vector<std::int32_t>> NanoStack::encode_text(std::string_view text) const {
  std::vector<std::int32_t> ids = text.empty() ? std::vector<std::int32_t>{} : tokenizer_.encode(text);
  if (ids.empty()) return fail(std::string("local_runtime: moss-nano produced no text tokens"));
  return ids;
}

// Autoregressive loop: sample a frame from the hidden state, feed it back as one row, take the new
// hidden state and cache, repeat. It ends when the graph says stop or at kMaxFrames. An immediate
// stop returns an empty list, which is no error here but is one in decode_audio.
Result<std::vector<Frame>> NanoStack::generate_frames(const std::vector<std::int32_t>& rows) const {
  if (rows.empty() || rows.size() % kRowWidth != 0) return fail(std::string("local_runtime: moss-nano request rows corrupt"));
  const auto n = static_cast<std::int64_t>(rows.size() / kRowWidth);

  const std::vector<std::int64_t> rows_shape{1, n, static_cast<std::int64_t>(kRowWidth)};
  const std::vector<std::int64_t> mask_shape{1, n};
  // There is one sequence and no padding, so every row is attended to.
  const std::vector<std::int32_t> ones(static_cast<std::size_t>(n), 1);
  const TensorInput prefill_in[] = {TensorInput::int32s("input_ids", rows_shape, rows),
                                    TensorInput::int32s("attention_mask", mask_shape, ones)};
  const std::vector<std::string> prefill_errors = {"moss-nano prefill ids failed", "moss-nano prefill mask failed"};
  auto prefilled = prefill_.run(prefill_in, prefill_errors, "moss-nano prefill failed");
  if (!prefilled) return fail(std::move(prefilled.error()));

  // The hidden state and the cache of a run's outputs.
  F32Tensor hidden;
  std::vector<F32Tensor> keys(kCacheLayers), values(kCacheLayers);
  // Used after the prefill and after each decode step, since both graphs name these outputs alike.
  // It may fail with some layers already replaced; the callers then return at once, so a mixed
  // cache is never used.
  auto take_state = [&](const onnx_env::RunOutputs& out) -> Status {
    auto h = extract_f32(out, "global_hidden");
    if (!h) return fail(std::move(h.error()));
    auto last = last_hidden(*h, kHiddenWidth);
    if (!last) return fail(std::move(last.error()));
    hidden = std::move(*last);
    for (std::size_t i = 0; i < kCacheLayers; ++i) {
      auto k = extract_f32(out, key_name("present_key", i));
      if (!k) return fail(std::move(k.error()));
      auto v = extract_f32(out, key_name("present_value", i));
      if (!v) return fail(std::move(v.error()));
      keys[i] = std::move(*k);
      values[i] = std::move(*v);
    }
    return {};
  };
  if (auto ok = take_state(*prefilled); !ok) return fail(std::move(ok.error()));

  // Counts the rows already in the cache, not counting the one being fed. After a 40-row prompt
  // the first decode step is told 40, the second 41.
  std::int32_t cache_length = static_cast<std::int32_t>(n);
  std::vector<Frame> frames;
  // One flag per codebook and code, flattened by codebook: code 5 of codebook 2 is at 2 * 1024 + 5
  // = 2053. Flags are never cleared within a call.
  std::vector<std::int32_t> seen(kCodebooks * kCodesPerBook, 0);
  const std::vector<std::int64_t> seen_shape{1, static_cast<std::int64_t>(kCodebooks), static_cast<std::int64_t>(kCodesPerBook)};
  const std::vector<std::int64_t> one_shape{1};
  const std::vector<std::int64_t> audio_u_shape{1, static_cast<std::int64_t>(kCodebooks)};
  const std::vector<std::int64_t> step_shape{1, 1, static_cast<std::int64_t>(kRowWidth)};
  const std::vector<std::string> frame_errors = {"moss-nano frame hidden failed", "moss-nano frame mask failed",
                                                 "moss-nano frame assistant u failed", "moss-nano frame audio u failed"};
  std::vector<std::string> decode_errors = {"moss-nano decode ids failed", "moss-nano decode lengths failed"};
  // Names and error texts are built in the order decode_in uses: ids, lengths, then key and value
  // for each layer. The names are made once and left alone, so the c_str() pointers taken in the
  // loop stay valid.
  std::vector<std::string> cache_names;
  for (std::size_t i = 0; i < kCacheLayers; ++i) {
    cache_names.push_back(key_name("past_key", i));
    cache_names.push_back(key_name("past_value", i));
    decode_errors.push_back("moss-nano past k failed");
    decode_errors.push_back("moss-nano past v failed");
  }
  const std::int32_t slot = manifest_.data().tts_config.audio_assistant_slot_token_id;

  for (std::size_t step = 0; step < kMaxFrames; ++step) {
    // Each frame takes 17 fresh draws, one for the assistant decision and one for each codebook.
    const float assistant_u = draw_u();
    std::vector<float> audio_u(kCodebooks);
    for (float& u : audio_u) u = draw_u();
    const TensorInput frame_in[] = {TensorInput::floats("global_hidden", hidden),
                                    TensorInput::int32s("repetition_seen_mask", seen_shape, seen),
                                    TensorInput::floats("assistant_random_u", one_shape, std::span<const float>(&assistant_u, 1)),
                                    TensorInput::floats("audio_random_u", audio_u_shape, audio_u)};
    auto sampled = sampled_frame_.run(frame_in, frame_errors, "moss-nano sampled frame failed");
    if (!sampled) return fail(std::move(sampled.error()));
    auto go_on = extract_i32(*sampled, "should_continue");
    if (!go_on) return fail(std::move(go_on.error()));
    // The stop flag is read before the codes, so the frame of a stopping run is discarded. A
    // missing flag value also stops.
    if (go_on->data.empty() || go_on->data.front() < 1) break;
    auto codes = extract_i32(*sampled, "frame_token_ids");
    if (!codes) return fail(std::move(codes.error()));
    if (codes->data.size() != kCodebooks)
      return fail(fmt::format("local_runtime: moss-nano frame width {} != {}", codes->data.size(), kCodebooks));
    Frame frame{};
    for (std::size_t k = 0; k < kCodebooks; ++k) {
      frame[k] = codes->data[k];
      // The range check protects the write into seen. A code outside 0 to 1023 stays in the frame
      // but is not marked.
      if (frame[k] >= 0 && static_cast<std::size_t>(frame[k]) < kCodesPerBook) seen[k * kCodesPerBook + static_cast<std::size_t>(frame[k])] = 1;
    }
    frames.push_back(frame);

    // The row has the prompt's layout: the slot token in column 0, then the 16 codes, 17 values in
    // all.
    std::vector<std::int32_t> step_ids{slot};
    step_ids.insert(step_ids.end(), frame.begin(), frame.end());
    std::vector<TensorInput> decode_in = {TensorInput::int32s("input_ids", step_shape, step_ids),
                                          TensorInput::int32s("past_valid_lengths", one_shape, std::span<const std::int32_t>(&cache_length, 1))};
    for (std::size_t i = 0; i < kCacheLayers; ++i) {
      decode_in.push_back(TensorInput::floats(cache_names[2 * i].c_str(), keys[i]));
      decode_in.push_back(TensorInput::floats(cache_names[2 * i + 1].c_str(), values[i]));
    }
    auto decoded = decode_step_.run(decode_in, decode_errors, "moss-nano decode step failed");
    if (!decoded) return fail(std::move(decoded.error()));
    // The new state replaces the old only after the run that read it has finished.
    if (auto ok = take_state(*decoded); !ok) return fail(std::move(ok.error()));
    cache_length += 1;
  }
  return frames;
}

// Decodes the whole utterance in one run. Empty input is refused here, which is where a generation
// that stopped at once becomes an error.
Result<std::pair<std::vector<float>, std::uint32_t>> NanoStack::decode_audio(const std::vector<Frame>& frames) const {
  if (frames.empty()) return fail(std::string("local_runtime: moss-nano produced no frames"));
  std::vector<std::int32_t> codes;
  codes.reserve(frames.size() * kCodebooks);
  // Codes are laid out frame by frame, matching the [1, frames, codebooks] shape: 100 frames give
  // 1600 values.
  for (const Frame& f : frames) codes.insert(codes.end(), f.begin(), f.end());
  const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(frames.size()), static_cast<std::int64_t>(kCodebooks)};
  const std::vector<std::int64_t> one_shape{1};
  const std::int32_t count = static_cast<std::int32_t>(frames.size());
  const TensorInput in[] = {TensorInput::int32s("audio_codes", shape, codes),
                            TensorInput::int32s("audio_code_lengths", one_shape, std::span<const std::int32_t>(&count, 1))};
  const std::vector<std::string> errors = {"moss-nano codec codes failed", "moss-nano codec lengths failed"};
  auto out = audio_decoder_.run(in, errors, "moss-nano codec decode failed");
  if (!out) return fail(std::move(out.error()));
  auto audio = extract_f32(*out, "audio");
  if (!audio) return fail(std::move(audio.error()));
  auto lengths = extract_i32(*out, "audio_lengths");
  if (!lengths) return fail(std::move(lengths.error()));
  return std::pair{interleave_audio(*audio, *lengths), kNanoSampleRate};
}

}  // namespace quillmere::moss_nano

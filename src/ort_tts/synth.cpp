/*
 * Runs text through four ONNX graphs and returns mono samples. load reads the configuration, opens
 * the graphs and reads the code-point table; call cuts the text with chunk_text and hands the
 * pieces to infer one after another, each as a batch of one. infer predicts a duration, encodes
 * the text, denoises a random latent whose frame count comes from that duration, and decodes it.
 * The duration travels back with the wave because call needs it to cut the wave to length.
 */
#include "ort_tts/synth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quillmere::ort_tts {

using onnx_env::F32Tensor;
using onnx_env::TensorInput;

namespace {

// Each thread its own generator, seeded from the system's entropy.
std::mt19937& thread_generator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

// One text per input name, in the order given. infer lists the names in the order of its input
// arrays, so text i speaks of tensor i; keep both in step when an input is added.
std::vector<std::string> errors_for(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(fmt::format("supertonic {} failed", n));
  return out;
}

}  // namespace

std::size_t float_to_count(float v) {
  // The negated test catches NaN as well, since no comparison with NaN holds.
  if (!(v > 0.0f)) return 0;
  // Converting a float too large for the type is undefined behaviour, so such values, infinity
  // included, stop at the maximum.
  if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

float normal_sample(std::mt19937& generator) {
  // A lower bound above zero keeps log(u1) finite: at 2^-23 the result reaches its largest size,
  // sqrt(2 * 15.94), about 5.65.
  std::uniform_real_distribution<float> first(1.1920929e-7f, 1.0f), second(0.0f, 1.0f);
  float u1 = first(generator);
  // A float distribution can round up to its excluded upper bound, so both draws are brought back
  // into their half-open ranges.
  if (u1 >= 1.0f) u1 = std::nextafter(1.0f, 0.0f);
  float u2 = second(generator);
  if (u2 >= 1.0f) u2 = 0.0f;
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2);
}

std::pair<F32Tensor, F32Tensor> sample_noisy_latent(std::span<const float> durations, std::int32_t sample_rate,
                                                    std::int32_t base_chunk_size, std::int32_t chunk_compress_factor,
                                                    std::int32_t latent_dim) {
  // Starting at zero leaves negative durations out, and std::max with the arguments in this order
  // passes over NaN too.
  float max_dur = 0.0f;
  for (float d : durations) max_dur = std::max(max_dur, d);
  const std::size_t wav_len_max = float_to_count(max_dur * static_cast<float>(sample_rate));
  std::vector<std::size_t> wav_len;
  for (float d : durations) wav_len.push_back(float_to_count(d * static_cast<float>(sample_rate)));
  const std::size_t chunk = static_cast<std::size_t>(base_chunk_size) * static_cast<std::size_t>(chunk_compress_factor);
  // Rounds up so that a started chunk gets a whole frame: 2500 samples in chunks of 1000 give
  // (2500 + 999) / 1000 = 3. The chunk must not be zero.
  const std::size_t frames = (wav_len_max + chunk - 1) / chunk;
  const std::size_t channels = static_cast<std::size_t>(latent_dim) * static_cast<std::size_t>(chunk_compress_factor);
  F32Tensor latent = F32Tensor::zeros(durations.size(), channels, frames);
  std::mt19937& gen = thread_generator();
  for (float& v : latent.data) v = normal_sample(gen);  // b, then c, then t innermost
  std::vector<std::size_t> latent_len;
  // The same rounding as for the longest row, so a row's length stays within frames.
  for (std::size_t len : wav_len) latent_len.push_back((len + chunk - 1) / chunk);
  F32Tensor mask = onnx_env::length_to_mask(latent_len, frames);
  // Noise was drawn for the padding too; multiplying by the mask clears it past each row's own
  // length.
  for (std::size_t b = 0; b < durations.size(); ++b)
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t t = 0; t < frames; ++t) latent.set(b, c, t, latent.get(b, c, t) * mask.get(b, 0, t));
  return {std::move(latent), std::move(mask)};
}

Result<F32Tensor> extract_f32(const onnx_env::RunOutputs& outputs, std::string_view name) {
  // Asking first separates an absent output from one that is present but cannot be read as floats.
  if (!outputs.has(name)) return fail(fmt::format("local_runtime: supertonic ONNX output '{}' missing", name));
  auto t = outputs.f32(name);
  if (!t) return fail(fmt::format("local_runtime: supertonic output '{}' extraction failed: {}", name, t.error()));
  return t;
}

Result<SupertonicSynth> SupertonicSynth::load(const SupertonicStack& stack) {
  auto config = load_tts_json(stack.tts_json);
  if (!config) return fail(std::move(config.error()));
  const onnx_env::Session::Options options{onnx_env::available_processors()};
  std::vector<onnx_env::Session> sessions;
  // The order must match the constructor's parameters, because the sessions are handed over by
  // index below; they share one type, so a swap would still compile.
  for (const auto* path : {&stack.duration_predictor, &stack.text_encoder, &stack.vector_estimator, &stack.vocoder}) {
    auto s = onnx_env::Session::open(*path, options, fmt::format("supertonic ONNX session failed ({})", path->string()));
    if (!s) return fail(std::move(s.error()));
    sessions.push_back(std::move(*s));
  }
  auto processor = UnicodeProcessor::from_path(stack.unicode_indexer);
  if (!processor) return fail(std::move(processor.error()));
  return SupertonicSynth(std::move(sessions[0]), std::move(sessions[1]), std::move(sessions[2]), std::move(sessions[3]),
                         std::move(*processor), *config);
}

Result<std::vector<float>> SupertonicSynth::call(std::string_view text, std::string_view lang,
                                                 const VoiceStyle& style) const {
  // chunk_text measures UTF-8 bytes, so 120 holds about 40 Hangul or kana characters at three
  // bytes each.
  const std::size_t limit = (lang == "ko" || lang == "ja") ? 120 : 300;
  const std::size_t gap = float_to_count(static_cast<float>(config_.sample_rate) * 0.1f);
  std::vector<float> out;
  for (const std::string& chunk : chunk_text(text, limit)) {
    // chunk_text answers blank text with one empty string, which must not reach the models.
    if (chunk.empty()) continue;
    auto spoken = infer(chunk, lang, style);
    // A failing chunk ends the call, and the audio already gathered is dropped with it.
    if (!spoken) return fail(std::move(spoken.error()));
    if (spoken->durations.empty()) return fail(std::string("local_runtime: supertonic produced no duration"));
    // The latent was rounded up to whole frames, so the wave can run past the predicted length. At
    // 24000 Hz a duration of 1.5 s keeps 36000 samples; the min below covers a shorter wave.
    const std::size_t n = float_to_count(static_cast<float>(config_.sample_rate) * spoken->durations.front());
    // Testing the output rather than a chunk counter keeps silence off the front even when earlier
    // chunks gave no samples.
    if (!out.empty()) out.insert(out.end(), gap, 0.0f);
    const std::size_t take = std::min(n, spoken->wav.size());
    out.insert(out.end(), spoken->wav.begin(), spoken->wav.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

Result<SupertonicSynth::Chunk> SupertonicSynth::infer(std::string_view text, std::string_view lang,
                                                      const VoiceStyle& style) const {
  auto front = unicode_processor_.call({std::string(text)}, {std::string(lang)});
  if (!front) return fail(std::move(front.error()));
  if (front->ids.empty()) return fail(std::string("local_runtime: supertonic produced no token ids"));
  const std::vector<std::int64_t> ids = front->ids.front();
  const std::vector<std::int64_t> ids_shape{1, static_cast<std::int64_t>(ids.size())};
  // A reference into front, which therefore has to live until the last denoising step.
  const F32Tensor& text_mask = front->mask;

  const TensorInput dp_in[] = {TensorInput::int64s("text_ids", ids_shape, ids), TensorInput::floats("style_dp", style.dp),
                               TensorInput::floats("text_mask", text_mask)};
  auto dp_out = duration_predictor_.run(dp_in, errors_for({"text_ids", "style_dp", "text_mask"}),
                                        "supertonic duration inference failed");
  if (!dp_out) return fail(std::move(dp_out.error()));
  auto duration = extract_f32(*dp_out, "duration");
  if (!duration) return fail(std::move(duration.error()));

  const TensorInput te_in[] = {TensorInput::int64s("text_ids", ids_shape, ids), TensorInput::floats("style_ttl", style.ttl),
                               TensorInput::floats("text_mask", text_mask)};
  auto te_out = text_encoder_.run(te_in, errors_for({"text_ids", "style_ttl", "text_mask"}), "supertonic text encoding failed");
  if (!te_out) return fail(std::move(te_out.error()));
  auto text_emb = extract_f32(*te_out, "text_emb");
  if (!text_emb) return fail(std::move(text_emb.error()));

  // The first duration output sizes the latent, so the random start can only be made after that
  // graph has run.
  auto [latent, latent_mask] = sample_noisy_latent(duration->data, config_.sample_rate, config_.base_chunk_size,
                                                   config_.chunk_compress_factor, config_.latent_dim);
  const std::vector<std::int64_t> scalar_shape{1};
  const F32Tensor total{scalar_shape, {static_cast<float>(kDenoiseSteps)}};
  const auto ve_errors = errors_for({"noisy_latent", "text_emb", "style_ttl", "latent_mask", "text_mask", "current_step", "total_step"});
  // current_step runs from 0 to kDenoiseSteps - 1 while total_step stays at the full count; the
  // step in the error text is zero-based too.
  for (int step = 0; step < kDenoiseSteps; ++step) {
    const F32Tensor current{scalar_shape, {static_cast<float>(step)}};
    const TensorInput ve_in[] = {TensorInput::floats("noisy_latent", latent), TensorInput::floats("text_emb", *text_emb),
                                 TensorInput::floats("style_ttl", style.ttl),  TensorInput::floats("latent_mask", latent_mask),
                                 TensorInput::floats("text_mask", text_mask),  TensorInput::floats("current_step", current),
                                 TensorInput::floats("total_step", total)};
    auto ve_out = vector_estimator_.run(ve_in, ve_errors, fmt::format("supertonic denoise step {} failed", step));
    if (!ve_out) return fail(std::move(ve_out.error()));
    auto denoised = extract_f32(*ve_out, "denoised_latent");
    if (!denoised) return fail(std::move(denoised.error()));
    // The output becomes the next step's noisy_latent, so the steps cannot be reordered or run in
    // parallel. The masks, text embedding and style stay the same throughout.
    latent = std::move(*denoised);
  }

  const TensorInput voc_in[] = {TensorInput::floats("latent", latent)};
  auto voc_out = vocoder_.run(voc_in, errors_for({"latent"}), "supertonic vocoder failed");
  if (!voc_out) return fail(std::move(voc_out.error()));
  auto wav = extract_f32(*voc_out, "wav_tts");
  if (!wav) return fail(std::move(wav.error()));
  return Chunk{std::move(wav->data), std::move(duration->data)};
}

}  // namespace quillmere::ort_tts

/*
 * Speaks text with a native voice, either into a WAV file or as WAV byte strings from a session
 * that keeps the model loaded. Both ways go through load_with_voice once and then speak_piece,
 * which chains tokens, rows, frames and audio. The entries without a data folder argument locate
 * it and pass on to their _in counterparts. The file entry speaks its text as a single piece,
 * under one frame limit; a session splits the text first, so each piece has a limit of its own.
 */
#include "moss_nano/nano_synthesize.h"

#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "moss_nano/request_rows.h"
#include "ort_tts/wav.h"
#include "utils/data_dir.h"

namespace quillmere::moss_nano {

namespace fs = std::filesystem;

namespace {

// Anything but a style name gives nullopt, for which voice_codes picks the manifest's first voice.
std::optional<std::string> style_of(const ort_tts::VoiceRef& voice) {
  if (const auto* s = std::get_if<ort_tts::VoiceStyleName>(&voice)) return s->name;
  return std::nullopt;
}

// Text to stereo samples: tokens, rows with the voice's codes, frames, the decoder.
Result<std::pair<std::vector<float>, std::uint32_t>> speak_piece(const NanoStack& stack,
                                                                 const std::vector<std::vector<std::int32_t>>& codes,
                                                                 std::string_view text) {
  // The steps depend on each other in this order, and the first error is passed on unchanged.
  // Nothing carries over to the next piece except the voice codes the caller passes again.
  auto tokens = stack.encode_text(text);
  if (!tokens) return fail(std::move(tokens.error()));
  const std::vector<std::int32_t> rows = build_request_rows(stack.manifest().prompt_layout(), codes, *tokens);
  auto frames = stack.generate_frames(rows);
  if (!frames) return fail(std::move(frames.error()));
  return stack.decode_audio(*frames);
}

// Returns the stack with its voice codes as a pair, so that an unknown voice fails here and not at
// the first spoken text.
Result<std::pair<NanoStack, std::vector<std::vector<std::int32_t>>>> load_with_voice(const layout::DataDir& data,
                                                                                      std::string_view model_id,
                                                                                      const ort_tts::VoiceRef& voice) {
  auto dir = resolve_nano_dir(data, model_id);
  if (!dir) return fail(std::move(dir.error()));
  auto stack = NanoStack::load(*dir);
  if (!stack) return fail(std::move(stack.error()));
  auto codes = stack->manifest().voice_codes(style_of(voice));
  if (!codes) return fail(std::move(codes.error()));
  // codes points into the manifest inside the stack, so the copy has to be made before the stack
  // is moved out on the next line.
  std::vector<std::vector<std::int32_t>> copy = **codes;
  return std::pair{std::move(*stack), std::move(copy)};
}

}  // namespace

std::string wav_bytes_stereo_i16(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels) {
  return ort_tts::wav_bytes_pcm16(samples, sample_rate, channels);
}

Result<fs::path> synthesize_with_moss_nano(const ort_tts::TtsRequest& request) {
  // Checked before the data folder is located, so a cloning request gets this error even where
  // there is no folder. The _in function repeats the check because it can be called directly.
  if (std::holds_alternative<ort_tts::VoiceReference>(request.voice)) return fail(std::string(kNoCloning));
  ort_tts::log_dropped_instruction("moss-tts-nano's prompt grammar has no delivery channel", request.instruct);
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  // The request is const, so the instruction is removed from a copy.
  ort_tts::TtsRequest quiet = request;
  quiet.instruct.reset();  // logged once above
  return synthesize_with_moss_nano_in(*data, quiet);
}

Result<fs::path> synthesize_with_moss_nano_in(const layout::DataDir& data, const ort_tts::TtsRequest& request) {
  if (std::holds_alternative<ort_tts::VoiceReference>(request.voice)) return fail(std::string(kNoCloning));
  ort_tts::log_dropped_instruction("moss-tts-nano's prompt grammar has no delivery channel", request.instruct);
  auto loaded = load_with_voice(data, request.model_id, request.voice);
  if (!loaded) return fail(std::move(loaded.error()));
  auto audio = speak_piece(loaded->first, loaded->second, request.text);
  if (!audio) return fail(std::move(audio.error()));
  const fs::path parent = request.out_path.parent_path();
  // A bare name such as out.wav has no parent path, so there is no folder to make.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    // The error code is tested, not the return value, because create_directories also returns
    // false when the folder already exists.
    if (ec) return fail(fmt::format("local_runtime: failed to create {}: {}", parent.string(), ec.message()));
  }
  // The samples carry no channel count, so the 2 has to agree with what interleave_audio wrote.
  if (auto ok = fsio::atomic_replace(request.out_path, wav_bytes_stereo_i16(audio->first, audio->second, 2)); !ok)
    return fail(fmt::format("local_runtime: moss-nano wav write failed: {}", ok.error()));
  return request.out_path;
}

Result<std::unique_ptr<NanoStreamSession>> open_nano_stream(std::string_view model_id, const ort_tts::VoiceRef& voice) {
  if (std::holds_alternative<ort_tts::VoiceReference>(voice)) return fail(std::string(kNoCloning));
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return open_nano_stream_in(*data, model_id, voice);
}

Result<std::unique_ptr<NanoStreamSession>> open_nano_stream_in(const layout::DataDir& data, std::string_view model_id,
                                                               const ort_tts::VoiceRef& voice) {
  if (std::holds_alternative<ort_tts::VoiceReference>(voice)) return fail(std::string(kNoCloning));
  auto loaded = load_with_voice(data, model_id, voice);
  if (!loaded) return fail(std::move(loaded.error()));
  // The constructor is private and only this function is a friend, so make_unique could not reach
  // it.
  return std::unique_ptr<NanoStreamSession>(new NanoStreamSession(std::move(loaded->first), std::move(loaded->second)));
}

// Pieces are spoken one after another and returned together, so the caller gets no audio before
// the last one is done. Text that splits into nothing gives an empty list without running the
// model.
Result<std::vector<std::string>> NanoStreamSession::speak(std::string_view text) {
  std::vector<std::string> wavs;
  for (const std::string& piece : split_speech_sentences(text)) {
    auto audio = speak_piece(stack_, reference_codes_, piece);
    if (!audio) return fail(std::move(audio.error()));
    wavs.push_back(wav_bytes_stereo_i16(audio->first, audio->second, 2));
  }
  return wavs;
}

}  // namespace quillmere::moss_nano

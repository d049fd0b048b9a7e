/*
 * Takes a speech request from model id to finished WAV file. Both entries log an instruction that
 * will not be honoured, then meet in speak, which resolves the stack, language and style, makes
 * the output folder, loads the synthesiser and writes the samples. The first error ends the run,
 * and the file is written only after the whole text has been spoken.
 */
#include "ort_tts/synthesize.h"

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ort_tts/stack.h"
#include "ort_tts/synth.h"
#include "ort_tts/text_front.h"
#include "ort_tts/wav.h"
#include "utils/data_dir.h"

namespace quillmere::ort_tts {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

void log_dropped_instruction(std::string_view engine_reason, const std::optional<std::string>& instruct,
                             std::string_view suffix) {
  // An empty instruction counts as blank too, since the search finds no other character in it.
  if (!instruct || blank(*instruct)) return;
  spdlog::info("[625E] delivery instruction dropped ({}): \"{}\"{}", engine_reason, *instruct, suffix);
}

constexpr std::string_view kInstructReason = "supertonic's style packs are the only delivery surface";

static Result<std::filesystem::path> speak(const layout::DataDir& data, const TtsRequest& request);

Result<std::filesystem::path> synthesize_with_supertonic(const TtsRequest& request) {
  // Logged before the request is checked, so the line appears even when synthesis then fails. Each
  // entry logs for itself; moving the call into speak as well would double the line.
  log_dropped_instruction(kInstructReason, request.instruct);
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return speak(*data, request);
}

Result<std::filesystem::path> synthesize_with_supertonic_in(const layout::DataDir& data, const TtsRequest& request) {
  log_dropped_instruction(kInstructReason, request.instruct);
  return speak(data, request);
}

static Result<std::filesystem::path> speak(const layout::DataDir& data, const TtsRequest& request) {
  auto stack = resolve_supertonic_stack_in(data, request.model_id);
  if (!stack) return fail(std::move(stack.error()));
  const std::string language = request.language.value_or("en");
  if (!is_valid_lang(language)) return fail(unsupported_lang_error(language));
  std::optional<std::string> requested;
  // A reference recording or no voice leaves this empty, and resolve_style_path then chooses from
  // the stack.
  if (const auto* style = std::get_if<VoiceStyleName>(&request.voice)) requested = style->name;
  auto style_path = resolve_style_path(*stack, requested);
  if (!style_path) return fail(std::move(style_path.error()));
  auto style = load_voice_style(*style_path);
  if (!style) return fail(std::move(style.error()));

  const std::filesystem::path parent = request.out_path.parent_path();
  // A bare file name has an empty parent, and there is no folder to create for it.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(fmt::format("local_runtime: failed to create {}: {}", parent.string(), ec.message()));
  }
  // Loading the sessions waits until the folder exists, so an output path that cannot be made
  // fails first.
  auto synth = SupertonicSynth::load(*stack);
  if (!synth) return fail(std::move(synth.error()));
  auto samples = synth->call(request.text, language, *style);
  if (!samples) return fail(std::move(samples.error()));
  if (auto written = write_wav_i16(request.out_path, *samples, static_cast<std::uint32_t>(synth->sample_rate())); !written)
    return fail(std::move(written.error()));
  return request.out_path;
}

}  // namespace quillmere::ort_tts

/*
 * Maps the program's speech, voice-list and cloning records onto one elevenlabs_api call each, and
 * maps the answer back. Failures reported by the service travel as its own error text.
 */
#include "voice_provider/elevenlabs_provider.h"

#include "elevenlabs_api/calls.h"
#include "voice_provider/audio_names.h"

namespace quillmere::voice_provider {

std::optional<codec::Value> elevenlabs_voice_settings(const VoiceTtsArgs& args) {
  // With none of the four given there is no settings object at all, instead of one full of
  // defaults. One given value brings the other three: stability 0.3 alone yields 0.3, 0.75, 0.0
  // and false.
  if (!args.stability && !args.similarity && !args.style && !args.use_speaker_boost) return std::nullopt;
  codec::Value settings = codec::Value::object();
  settings.set("stability", args.stability.value_or(0.5));
  settings.set("similarity_boost", args.similarity.value_or(0.75));
  settings.set("style", args.style.value_or(0.0));
  settings.set("use_speaker_boost", args.use_speaker_boost.value_or(false));
  return settings;
}

VoiceTtsResult ElevenLabsVoiceProvider::tts(const VoiceTtsArgs& args) const {
  // Checked first, so a request without a voice never reaches the service.
  if (!args.voice || args.voice->empty()) return VoiceTtsResult::failed(std::string(kElevenLabsNeedsVoice));
  elevenlabs_api::TtsPreviewArgs preview{.voice_id = *args.voice,
                                         .text = args.text,
                                         .model_id = args.model_id,
                                         .save_path = args.save_path,
                                         .voice_settings = elevenlabs_voice_settings(args),
                                         .language_code = std::nullopt};
  elevenlabs_api::TtsPreviewResult r = elevenlabs_api::elevenlabs_tts_preview_sync(std::move(preview));
  VoiceTtsResult result{.success = r.success, .audio_path = r.audio_path, .audio_url = {}, .error = r.error};
  // The data URL is read back from the saved file; without a path there is nothing to read and
  // audio_url stays empty.
  if (r.audio_path) result.audio_url = file_data_url(*r.audio_path, "audio/mpeg");
  return result;
}

Result<std::vector<VoiceEntry>> ElevenLabsVoiceProvider::list_voices(const VoiceListVoicesArgs&) const {
  auto voices = elevenlabs_api::elevenlabs_list_voices_sync();
  if (!voices) return fail(std::move(voices.error()));
  std::vector<VoiceEntry> out;
  out.reserve(voices->size());
  // The strings are moved out, which is fine because the fetched list is local and dropped on
  // return.
  for (auto& v : *voices) out.push_back({std::move(v.voice_id), std::move(v.name)});
  return out;
}

VoiceCloneResult ElevenLabsVoiceProvider::clone(const VoiceCloneArgs& args) const {
  auto r = elevenlabs_api::elevenlabs_clone_voice_sync({args.name, args.description, {args.sample_path}});
  return {.success = r.success, .provider_id = "elevenlabs", .voice_id = r.voice_id, .error = r.error};
}

}  // namespace quillmere::voice_provider

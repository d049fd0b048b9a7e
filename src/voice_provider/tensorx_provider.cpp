/*
 * Speaks text through TensorX with a fixed set of voices. Listing reads the built-in table and
 * cloning is refused, both without a key or a request. tts settles everything it can locally,
 * namely key, voice, save path and host, before post_speech sends the JSON body and stores the
 * audio.
 */
#include "voice_provider/tensorx_provider.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "media_calls/api_call.h"
#include "providers/api_keys.h"
#include "utils/text.h"
#include "voice_provider/remote_audio.h"

namespace quillmere::voice_provider {

namespace {

// The match is case-sensitive, so tensorx_voice_ok passes names already lower-cased; "Alice.wav"
// gives "Alice".
std::string trailing_wav_dropped(std::string_view name) {
  return std::string(name.ends_with(".wav") ? name.substr(0, name.size() - 4) : name);
}

// The extension of the answer's audio: wav, ogg (for Ogg and Opus), else mp3.
std::string audio_ext(std::string_view media_type) {
  // "audio/x-wav" gives wav and "audio/opus" gives ogg; an empty type, from an answer without
  // Content-Type, gives mp3.
  if (media_type.find("wav") != std::string_view::npos) return "wav";
  if (media_type.find("ogg") != std::string_view::npos || media_type.find("opus") != std::string_view::npos) return "ogg";
  return "mp3";
}

}  // namespace

// The first entry serves as the example in error texts, and the order is the one list_voices
// gives. The number 28 also stands in a message in tts, so a changed table must change both.
const std::array<std::string_view, 28> kTensorXVoices = {
    "Abigail.wav", "Adrian.wav",   "Alexander.wav", "Alice.wav",  "Austin.wav",   "Axel.wav",    "Connor.wav",
    "Cora.wav",    "Elena.wav",    "Eli.wav",       "Emily.wav",  "Everett.wav",  "Gabriel.wav", "Gianna.wav",
    "Henry.wav",   "Ian.wav",      "Jade.wav",      "Jeremiah.wav", "Jordan.wav", "Julian.wav",  "Layla.wav",
    "Leonardo.wav", "Michael.wav", "Miles.wav",     "Olivia.wav", "Ryan.wav",     "Taylor.wav",  "Thomas.wav"};

// Compares whole names without regard to case: "alice" and "ALICE.WAV" pass, "Ali" does not.
bool tensorx_voice_ok(std::string_view voice) {
  const std::string lower = utils::ascii_lowercase(voice);
  for (std::string_view entry : kTensorXVoices) {
    const std::string file = utils::ascii_lowercase(entry);
    if (lower == file || lower == trailing_wav_dropped(file)) return true;
  }
  return false;
}

Result<std::string> TensorXVoiceProvider::api_key() {
  auto key = providers::get_provider_api_key_from_store("tensorx");
  // Whatever the reason the store gave, the caller sees this one text.
  if (!key) return fail(std::string(kTensorXKeyMissing));
  return key;
}

std::vector<VoiceEntry> TensorXVoiceProvider::list_voices(const VoiceListVoicesArgs&) const {
  std::vector<VoiceEntry> out;
  out.reserve(kTensorXVoices.size());
  for (std::string_view entry : kTensorXVoices) out.push_back({std::string(entry), trailing_wav_dropped(entry)});
  return out;
}

VoiceCloneResult TensorXVoiceProvider::clone(const VoiceCloneArgs&) const {
  return {.success = false, .provider_id = "tensorx", .voice_id = {},
          .error = "Voice cloning via provider 'tensorx' is not implemented (no cloning endpoint documented)."};
}

VoiceTtsResult TensorXVoiceProvider::tts(const VoiceTtsArgs& args) const {
  auto key = api_key();
  if (!key) return VoiceTtsResult::failed(std::move(key.error()));
  const std::string model = args.model_id.value_or(std::string(kTensorXDefaultModel));
  if (!args.voice || args.voice->empty()) {
    return VoiceTtsResult::failed(
        fmt::format("TensorX TTS requires a predefined voice filename (e.g. '{}')", kTensorXVoices.front()));
  }
  const std::string& voice = *args.voice;
  if (!tensorx_voice_ok(voice)) {
    return VoiceTtsResult::failed(fmt::format(
        "TensorX TTS speaks only its 28 predefined voice filenames (e.g. '{}'); 'This voice handle has no TensorX twin: {}'",
        kTensorXVoices.front(), voice));
  }
  // The suffix test ignores case, so "Alice" becomes "Alice.wav" while "Alice.WAV" gets no second
  // suffix.
  const std::string voice_file = utils::ascii_lowercase(voice).ends_with(".wav") ? voice : voice + ".wav";
  // Must come before the POST, because post_speech looks at the save path only once the audio is
  // back.
  if (auto ok = check_audio_save_path(args.save_path); !ok)
    return VoiceTtsResult::failed(fmt::format("Failed to write audio: {}", ok.error()));
  auto base = media_calls::api_base("tensorx", kTensorXLiveHost, "/v1");
  if (!base) return VoiceTtsResult::failed(fmt::format("TensorX hosts setting unusable: {}", base.error()));

  nlohmann::json body{{"model", model}, {"input", args.text}, {"voice", voice_file}};
  // Optional settings enter the body only when given, and an empty response_format counts as not
  // given.
  if (args.response_format && !args.response_format->empty()) body["response_format"] = *args.response_format;
  if (args.speed) body["speed"] = *args.speed;
  // The file's extension follows the type the service answers with, not the response_format asked
  // for.
  return post_speech({.label = "TensorX", .id = "tensorx", .audio_ext = audio_ext}, *base, *key, body.dump(), args.save_path);
}

}  // namespace quillmere::voice_provider

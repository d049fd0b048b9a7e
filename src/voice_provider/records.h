// The records of one-shot speech, voice cloning and voice lists: what the page (or the media
// plugin) asks for under "args" and what every provider answers. A JSON null reads as absent; the result always writes its four
// keys, an absent value as null.
#pragma once

#include <optional>
#include <string>

#include "media_calls/record.h"

namespace quillmere::voice_provider {

// Only provider_id and text are plain strings; every other field is optional, so an absent setting
// can be told from an explicit 0, false or empty string. The TensorX provider, for one, sends
// speed whenever it is set, even at 0. A new field also needs its entry in the codec list below.
struct VoiceTtsArgs {
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> voice;
  std::string text;
  std::optional<std::string> agentname;
  // When absent, save_remote_audio writes to the voice cache under a fresh name.
  std::optional<std::string> save_path;
  std::optional<double> speed;
  std::optional<double> temperature;
  std::optional<double> top_p;
  // The one-shot streaming lane puts the derived delivery phrase here.
  std::optional<std::string> emotion_prompt;
  std::optional<std::string> language;
  std::optional<std::string> response_format;
  std::optional<double> stability;
  std::optional<double> similarity;
  std::optional<double> style;
  std::optional<bool> use_speaker_boost;
  std::optional<std::string> audio_url;
  std::optional<double> exaggeration;
};

struct VoiceTtsResult {
  bool success = false;
  std::optional<std::string> audio_path;
  // On output post_speech puts the whole audio here as a data URL, so the record grows by about
  // four characters for every three bytes of audio.
  std::optional<std::string> audio_url;
  std::optional<std::string> error;
  // Designated initializers must follow the declaration order, so reordering the fields above
  // means reordering this list.
  static VoiceTtsResult failed(std::string e) {
    return {.success = false, .audio_path = {}, .audio_url = {}, .error = std::move(e)};
  }
};

struct VoiceCloneArgs {
  std::string provider_id;
  std::optional<std::string> model_id;
  std::string name;
  std::optional<std::string> description;
  std::string sample_path;
};
// provider_id is plain, so it is written on failure as well; the TensorX refusal fills it with its
// own id.
struct VoiceCloneResult {
  bool success = false;
  std::string provider_id;
  std::optional<std::string> voice_id;
  std::optional<std::string> error;
};
struct VoiceListVoicesArgs {
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> agentname;
};
// The voice_id is what a later request can hand back as voice. TensorX lists "Alice.wav" with the
// name "Alice" and accepts either form.
struct VoiceEntry {
  std::string voice_id;
  std::string name;
  // Compares both strings exactly, case included.
  friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
};

}  // namespace quillmere::voice_provider

namespace quillmere::codec {

// In these lists .optional() marks exactly the std::optional members, so changing a member's type
// means changing its mark too. The quoted names are the JSON keys the page uses, and renaming one
// changes that contract.
QM_MEDIA_RECORD(voice_provider, VoiceTtsArgs, field("provider_id", &M::provider_id),
                field("model_id", &M::model_id).optional(), field("voice", &M::voice).optional(), field("text", &M::text),
                field("agentname", &M::agentname).optional(), field("save_path", &M::save_path).optional(),
                field("speed", &M::speed).optional(), field("temperature", &M::temperature).optional(),
                field("top_p", &M::top_p).optional(), field("emotion_prompt", &M::emotion_prompt).optional(),
                field("language", &M::language).optional(), field("response_format", &M::response_format).optional(),
                field("stability", &M::stability).optional(), field("similarity", &M::similarity).optional(),
                field("style", &M::style).optional(), field("use_speaker_boost", &M::use_speaker_boost).optional(),
                field("audio_url", &M::audio_url).optional(), field("exaggeration", &M::exaggeration).optional())
QM_MEDIA_RECORD(voice_provider, VoiceTtsResult, field("success", &M::success), field("audio_path", &M::audio_path).optional(),
                field("audio_url", &M::audio_url).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(voice_provider, VoiceCloneArgs, field("provider_id", &M::provider_id), field("model_id", &M::model_id).optional(),
                field("name", &M::name), field("description", &M::description).optional(), field("sample_path", &M::sample_path))
QM_MEDIA_RECORD(voice_provider, VoiceCloneResult, field("success", &M::success), field("provider_id", &M::provider_id),
                field("voice_id", &M::voice_id).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(voice_provider, VoiceListVoicesArgs, field("provider_id", &M::provider_id),
                field("model_id", &M::model_id).optional(), field("agentname", &M::agentname).optional())
QM_MEDIA_RECORD(voice_provider, VoiceEntry, field("voice_id", &M::voice_id), field("name", &M::name))

}  // namespace quillmere::codec

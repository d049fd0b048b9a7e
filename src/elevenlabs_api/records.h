// The records of the voice commands: what the page passes under "args", what each command
// answers (every key always written, an absent value as null) and the service's answers (every
// field optional, other keys ignored).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/value.h"
#include "media_calls/record.h"

namespace quillmere::elevenlabs_api {

// voice_id and name are plain strings here but optional in ElVoiceEntry, so code that turns an
// entry into this record must decide what an entry lacking either one becomes. category and
// description are optional on both sides and can be carried over unchanged.
struct ElevenLabsVoice {
  std::string voice_id;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> description;
  // Compares all four fields. An absent category or description equals only another absent one, so
  // a voice with no category differs from one whose category is an empty string.
  friend bool operator==(const ElevenLabsVoice&, const ElevenLabsVoice&) = default;
};

// The samples are named by path, not carried as bytes. The record itself accepts an empty
// sample_paths list, so a minimum number of samples has to be checked by whoever uses it.
struct CloneVoiceArgs {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> sample_paths;
};
// Failure travels as a value: a default-constructed result already reads as failed, without a
// reason, so a successful path must set success itself.
struct CloneVoiceResult {
  bool success = false;
  std::optional<std::string> voice_id;
  std::optional<std::string> error;
  // Designated initializers must follow the order in which the members are declared, so reordering
  // the fields means changing this line too. The empty braces leave voice_id absent, and the text
  // is moved rather than copied.
  static CloneVoiceResult failed(std::string e) { return {.success = false, .voice_id = {}, .error = std::move(e)}; }
};

struct DesignVoiceArgs {
  std::string gender;
  std::string age;
  std::string accent;
  std::optional<double> accent_strength;  // accepted, used by no request
  std::string text;
};
struct DesignVoiceResult {
  bool success = false;
  std::optional<std::string> generated_voice_id;
  std::optional<std::string> preview_url;
  std::optional<std::string> error;
  static DesignVoiceResult failed(std::string e) {
    return {.success = false, .generated_voice_id = {}, .preview_url = {}, .error = std::move(e)};
  }
};

// Only voice_id and text are plain strings. The other four are optional, so code must tell "not
// given" from "given but empty" before it uses one of them.
struct TtsPreviewArgs {
  std::string voice_id;
  std::string text;
  std::optional<std::string> model_id;
  std::optional<std::string> save_path;
  // Held as a generic codec::Value instead of a typed record, so nothing here checks which keys it
  // has or what ranges their values lie in.
  std::optional<codec::Value> voice_settings;
  std::optional<std::string> language_code;
};
struct TtsPreviewResult {
  bool success = false;
  std::optional<std::string> audio_path;
  std::optional<std::string> error;
  static TtsPreviewResult failed(std::string e) { return {.success = false, .audio_path = {}, .error = std::move(e)}; }
};

// Every field is optional so that one entry lacking a field need not spoil the decoding of the
// whole list.
struct ElVoiceEntry {
  std::optional<std::string> voice_id;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::optional<std::string> description;
};
// The optional around the vector keeps an answer without the key apart from an answer with an
// empty list; test it before iterating.
struct ElListVoicesResponse {
  std::optional<std::vector<ElVoiceEntry>> voices;
};
struct ElAddVoiceResponse {
  std::optional<std::string> voice_id;
};
// The three fields are independent: either form of audio, both or neither may be present, so test
// the one you need before reading it.
struct ElVoicePreview {
  std::optional<std::string> generated_voice_id;
  std::optional<std::string> audio_base_url;
  std::optional<std::string> audio_base_64;
};
// Reaching an id takes three checks: previews is present, the list is not empty, and the chosen
// element has its generated_voice_id.
struct ElVoiceDesignPreviewResponse {
  std::optional<std::vector<ElVoicePreview>> previews;
};

}  // namespace quillmere::elevenlabs_api

namespace quillmere::codec {

// These mappings tie each member to its key in the data. The quoted text is the key, so renaming a
// C++ member leaves the key alone, while a new member has to be added here as well as in its
// struct. Each std::optional member is marked optional(); keep the two in step when a field's type
// changes.
QM_MEDIA_RECORD(elevenlabs_api, ElevenLabsVoice, field("voice_id", &M::voice_id), field("name", &M::name),
                field("category", &M::category).optional(), field("description", &M::description).optional())
QM_MEDIA_RECORD(elevenlabs_api, CloneVoiceArgs, field("name", &M::name), field("description", &M::description).optional(),
                field("sample_paths", &M::sample_paths))
QM_MEDIA_RECORD(elevenlabs_api, CloneVoiceResult, field("success", &M::success), field("voice_id", &M::voice_id).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(elevenlabs_api, DesignVoiceArgs, field("gender", &M::gender), field("age", &M::age), field("accent", &M::accent),
                field("accent_strength", &M::accent_strength).optional(), field("text", &M::text))
QM_MEDIA_RECORD(elevenlabs_api, DesignVoiceResult, field("success", &M::success),
                field("generated_voice_id", &M::generated_voice_id).optional(), field("preview_url", &M::preview_url).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(elevenlabs_api, TtsPreviewArgs, field("voice_id", &M::voice_id), field("text", &M::text),
                field("model_id", &M::model_id).optional(), field("save_path", &M::save_path).optional(),
                field("voice_settings", &M::voice_settings).optional(), field("language_code", &M::language_code).optional())
QM_MEDIA_RECORD(elevenlabs_api, TtsPreviewResult, field("success", &M::success), field("audio_path", &M::audio_path).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(elevenlabs_api, ElVoiceEntry, field("voice_id", &M::voice_id).optional(), field("name", &M::name).optional(),
                field("category", &M::category).optional(), field("description", &M::description).optional())
QM_MEDIA_RECORD(elevenlabs_api, ElListVoicesResponse, field("voices", &M::voices).optional())
QM_MEDIA_RECORD(elevenlabs_api, ElAddVoiceResponse, field("voice_id", &M::voice_id).optional())
QM_MEDIA_RECORD(elevenlabs_api, ElVoicePreview, field("generated_voice_id", &M::generated_voice_id).optional(),
                field("audio_base_url", &M::audio_base_url).optional(), field("audio_base_64", &M::audio_base_64).optional())
QM_MEDIA_RECORD(elevenlabs_api, ElVoiceDesignPreviewResponse, field("previews", &M::previews).optional())

}  // namespace quillmere::codec

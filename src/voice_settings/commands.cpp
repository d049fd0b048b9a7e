/*
 * Connects the default voice setting to the command table. Both commands find the data directory
 * anew at each call, hand the work to the load or save function, and turn the resulting record
 * into a value; a failure of any step is returned with its own text.
 */
#include "voice_settings/commands.h"

#include "codec/record.h"

namespace quillmere::voice_settings {

namespace {

// All three keys are present in the answer, null for none, so a caller need not tell a missing key
// from an empty choice.
codec::Value as_value(const VoiceSettings& s) {
  codec::Value out = codec::Value::object();
  auto put = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) out.set(std::string(key), *v);
    else out.set(std::string(key), codec::Value());
  };
  put("provider_id", s.provider_id);
  put("model_id", s.model_id);
  put("voice", s.voice);
  return out;
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.add("voice_settings_get", []() -> Result<codec::Value> {
    auto data = layout::DataDir::locate();
    if (!data) return fail(std::move(data.error()));
    auto stored = load_voice_settings_in(*data);
    if (!stored) return fail(std::move(stored.error()));
    return as_value(*stored);
  });
  table.add(
      "voice_settings_save",
      [](app::AppHandlePtr events, codec::Value settings) -> Result<codec::Value> {
        auto data = layout::DataDir::locate();
        if (!data) return fail(std::move(data.error()));
        auto saved = save_voice_settings_in(*data, settings, events);
        if (!saved) return fail(std::move(saved.error()));
        // Answers the stored record, not the argument: an empty text sent in comes back as null.
        return as_value(*saved);
      },
      app::app_handle(), app::arg<codec::Value>("settings"));
}

}  // namespace quillmere::voice_settings

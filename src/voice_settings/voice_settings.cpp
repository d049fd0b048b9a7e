/*
 * Loads and saves one small record through the shared settings file class. A save decodes the
 * given object, turns empty texts into none, checks how the three fields fit together, and then
 * writes them all. The checks come before the write, so a refused choice leaves the stored one as
 * it was.
 */
#include "voice_settings/voice_settings.h"

#include <array>
#include <tuple>

#include <fmt/format.h>

#include "codec/record.h"
#include "layout/record_file.h"
#include "model_store_core/store_layout.h"
#include "settings/settings_file.h"

namespace quillmere::codec {
template <>
struct RecordTraits<voice_settings::VoiceSettings> {
  using M = voice_settings::VoiceSettings;
  static constexpr std::string_view name = "VoiceSettings";
  // All three are optional, so an object that lacks some of these keys still decodes, with those
  // fields absent.
  static constexpr auto fields = std::tuple{
      field("provider_id", &M::provider_id).optional(),
      field("model_id", &M::model_id).optional(),
      field("voice", &M::voice).optional(),
  };
};
}  // namespace quillmere::codec

namespace quillmere::voice_settings {

namespace fs = std::filesystem;

namespace {

// The provider ids the speech dispatch routes, compared exactly.
constexpr std::array<std::string_view, 5> kProviders = {"local", "elevenlabs", "venice", "fal-ai", "tensorx"};

// Made afresh for each load or save, so no state is carried from one call to the next.
settings::SettingsFile<VoiceSettings> file_in(const layout::DataDir& data_dir) {
  return settings::SettingsFile<VoiceSettings>("voice", layout::RecordFile{.path = voice_settings_file(data_dir)});
}

// Without a provider the record is good only if it is wholly empty. With one, the model and voice
// of a remote provider are not checked here, as only "local" has rules of its own.
Status check(const VoiceSettings& s) {
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (!given(s.provider_id)) {
    if (given(s.model_id) || given(s.voice)) return fail(std::string("A model or voice needs a voice provider"));
    return {};
  }
  bool known = false;
  // Exact comparison: "venice" is known, "Venice" is refused.
  for (auto id : kProviders) known = known || *s.provider_id == id;
  if (!known) return fail(fmt::format("Unknown voice provider '{}'", *s.provider_id));
  if (*s.provider_id == "local") {
    if (!given(s.model_id)) return fail(std::string("The local voice needs an installed model"));
    // The id names a model folder, so its form is checked before it is stored. Whether that model
    // is installed is not tested here.
    if (!model_store::is_valid_model_id(*s.model_id)) return fail(fmt::format("'{}' is not a model id", *s.model_id));
  }
  return {};
}

}  // namespace

fs::path voice_settings_file(const layout::DataDir& data_dir) { return data_dir / "user" / "settings" / "voice.json"; }

Result<VoiceSettings> load_voice_settings_in(const layout::DataDir& data_dir) { return file_in(data_dir).load(); }

Result<VoiceSettings> save_voice_settings_in(const layout::DataDir& data_dir, const codec::Value& settings,
                                             const app::AppHandlePtr& events) {
  // Comes before the decoding so that a list or a plain text gets a clear message of its own.
  if (!settings.is_object()) return fail(std::string("Invalid settings update: expected an object of settings"));
  auto wanted = codec::decode<VoiceSettings>(settings);
  if (!wanted) return fail("Invalid settings update: " + wanted.error());
  // Empty texts are "none", as null is.
  for (auto* v : {&wanted->provider_id, &wanted->model_id, &wanted->voice})
    if (*v && (*v)->empty()) v->reset();
  // Must follow the loop above, so that what is checked is exactly what is stored.
  if (Status ok = check(*wanted); !ok) return fail(std::move(ok.error()));
  // The whole record replaces the stored one: every key is written, a null puts it back to none.
  codec::Value whole = codec::Value::object();
  // A null is written for none and not left out: in a merge a missing key would leave the old
  // value standing.
  auto put = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) whole.set(std::string(key), *v);
    else whole.set(std::string(key), codec::Value());
  };
  put("provider_id", wanted->provider_id);
  put("model_id", wanted->model_id);
  put("voice", wanted->voice);
  return file_in(data_dir).merge(whole, events);
}

}  // namespace quillmere::voice_settings

/*
 * Speaks text and mints voices through one remote service. A speech request settles the key, the
 * save path and the API base before it looks for a voice, so a mint is not paid for when one of
 * these has already failed. With no voice named, the agent's bindings file is searched for a
 * handle, its age is tested, and a miss uploads the sample and writes the new handle back. That
 * file is a cache: failing to write it is logged and the speech goes on. Cloning uses the same
 * upload but leaves the cache alone.
 */
#include "voice_provider/venice_provider.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agents/binding_records.h"
#include "app/resources.h"
#include "agents/plugin_bindings.h"
#include "codec/codec.h"
#include "elevenlabs_api/calls.h"
#include "fsio/file_io.h"
#include "fsio/path_lock.h"
#include "media_source/media_hosts.h"
#include "model_catalog/catalog_store.h"
#include "providers/api_keys.h"
#include "utils/text.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/local_provider.h"
#include "voice_provider/remote_audio.h"

namespace quillmere::voice_provider {

namespace fs = std::filesystem;

namespace {

// Speech that must first mint a voice makes two requests one after the other, so such a call can
// last about twice this long.
constexpr std::chrono::seconds kRequestTimeout{180};
constexpr std::string_view kProviderId = "venice";

// Asks for the hosts setting at each call and keeps no copy here. A setting that cannot be loaded
// fails the request; there is no fallback to a built-in address.
Result<std::string> api_base() {
  auto hosts = media_source::load_media_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  return hosts->venice_api;
}

// The extension of the answer's audio: wav, ogg, flac, else mp3.
std::string audio_ext(std::string_view media_type) {
  // A substring search, so prefixes and parameters do not matter: "audio/x-wav" gives wav and
  // "audio/ogg; codecs=opus" gives ogg. An empty or unlisted type such as "audio/mpeg" falls
  // through to mp3.
  for (std::string_view ext : {"wav", "ogg", "flac"})
    if (media_type.find(ext) != std::string_view::npos) return std::string(ext);
  return "mp3";
}

// Plain ranges instead of std::isalnum, which depends on the locale and must not be given a
// negative char.
bool is_handle_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// None when the agent has no valid folder. A path says nothing about the file being there;
// venice_cache_handle tests that itself.
std::optional<fs::path> bindings_file(const layout::DataDir& data, std::string_view agent) {
  auto folder = layout::AgentFolder::of(data, agent);
  if (!folder) return std::nullopt;
  return folder->path() / "plugin_bindings.json";
}

// The handle of the agent's own voice for the model: cached and fresh, else minted now from the
// reference sample (and cached when the bindings have a place for it).
Result<std::string> agent_voice(const std::string& key, const std::string& model, const std::string& agent,
                                const fs::path& sample) {
  // Without a data directory nothing can be read from or written to the cache, yet the mint still
  // takes place, so each such request uploads the sample again.
  const auto data = layout::DataDir::find();
  std::optional<agents::MaterializedVoice> cached;
  if (data) cached = venice_cached_voice_entry(*data, agent, kProviderId, model);
  if (auto handle = resolve_venice_agent_voice(cached, kProviderId, model, now_unix_millis())) return *handle;
  auto minted = venice_mint_upload(key, model, sample.string());
  if (!minted) return fail(fmt::format("Venice voice clone (the agent's reference voice) failed: {}", minted.error()));
  if (data) {
    // The minted handle is usable even when it cannot be stored, so this is a warning and not a
    // failure. The price is another upload at the next request.
    if (auto stored = venice_cache_handle(*data, agent, kProviderId, model, *minted); !stored)
      spdlog::warn("[649B] venice_lazy_mint cache write failed: {}", stored.error());
  }
  // Twelve characters of the handle, "vv_" and up to nine more, are enough to recognise it in the
  // log without writing it out whole.
  spdlog::info("[649B] venice_lazy_mint: the agent's reference voice materialized (model {}, handle {}...)", model,
               minted->substr(0, 12));
  return minted;
}

using Table = std::vector<VoiceEntry>;

// Built at the first call and kept; venice_builtin_voices returns a copy, so callers cannot change
// the table.
const Table& kokoro() {
  static const Table t{{"af_sky", "Sky (female)"},   {"af_bella", "Bella (female)"}, {"af_nicole", "Nicole (female)"},
                       {"am_adam", "Adam (male)"},   {"am_eric", "Eric (male)"},     {"am_michael", "Michael (male)"},
                       {"bf_emma", "Emma (female, British)"}, {"bm_george", "George (male, British)"}};
  return t;
}

}  // namespace

Result<std::string> VeniceVoiceProvider::api_key() {
  auto key = providers::get_provider_api_key_from_store(kProviderId);
  if (!key) return fail(std::string(kVeniceKeyMissing));
  return key;
}

// The tests run from top to bottom and the first hit wins, so a new word that can occur together
// with an older one must be placed with care. Matching is by lower-case words: "tts-kokoro" gives
// the kokoro table, but "TTS-Kokoro" would get the last one, which is why list_voices lowers the
// id first.
std::vector<VoiceEntry> venice_builtin_voices(std::string_view model) {
  auto has = [&](std::string_view word) { return model.find(word) != std::string_view::npos; };
  auto same = [](std::initializer_list<std::string_view> ids) {
    Table t;
    for (std::string_view id : ids) t.push_back({std::string(id), std::string(id)});
    return t;
  };
  if (has("kokoro")) return kokoro();
  if (has("qwen")) return {{"Vivian", "Vivian"}, {"Serena", "Serena"}, {"Dylan", "Dylan"}, {"Ono_Anna", "Anna"}, {"Aiden", "Aiden"}};
  if (has("xai") || has("grok")) return {{"eve", "Eve"}, {"ara", "Ara"}, {"rex", "Rex"}, {"leo", "Leo"}, {"sal", "Sal"}};
  if (has("orpheus")) return {{"tara", "Tara"}, {"leah", "Leah"}, {"jess", "Jess"}, {"dan", "Dan"}, {"zoe", "Zoe"}};
  if (has("chatterbox")) return same({"Aurora", "Blade", "Luna", "Pixie", "Carl"});
  if (has("minimax")) return same({"WiseWoman", "DeepVoiceMan", "FriendlyPerson", "CalmWoman", "CasualGuy"});
  if (has("elevenlabs")) return same({"Rachel", "Aria", "Laura", "Roger", "Charlie"});
  if (has("gradium")) return same({"Emma", "Kent", "Mia", "Leo", "Davi"});
  return {{"af_sky", "Sky (female)"}, {"am_adam", "Adam (male)"}, {"af_bella", "Bella (female)"}, {"am_eric", "Eric (male)"}};
}

std::vector<VoiceEntry> VeniceVoiceProvider::list_voices(const VoiceListVoicesArgs& args) const {
  // The default replaces an absent model, not an empty one: an empty id matches no word and gets
  // the four-voice table.
  return venice_builtin_voices(utils::ascii_lowercase(args.model_id.value_or(std::string(kVeniceSpeechModel))));
}

// The test is for the exact word or the word with a colon. "agentref:x" therefore means the
// agent's own voice, while "agentref2" is passed on to the service as a voice name.
bool venice_pref_is_explicit(const std::optional<std::string>& voice) {
  return voice && !voice->empty() && *voice != "agentref" && !voice->starts_with("agentref:");
}

// When either half is missing, tts sends no voice at all and leaves the choice to the service.
bool venice_agent_voice_eligible(bool model_clones, bool has_reference_sample) { return model_clones && has_reference_sample; }

// Each failure on the way reads as "cannot clone", so a catalogue that will not load costs the
// agent its own voice but does not stop the speech.
bool venice_model_clones(std::string_view model_id) {
  const auto data = layout::DataDir::find();
  if (!data) return false;
  auto catalog = model_catalog::load_catalog_shared(*data, app::resource_root().value_or(app::build_tree_root()));
  if (!catalog) return false;
  for (const auto& row : (*catalog)->models) {
    if (row.provider_id == kProviderId && row.model_id == model_id) return model_catalog::supports_voice_cloning(row);
  }
  return false;
}

// Searches the raw answer, so the handle is found whatever JSON field holds it. In "vv_ , vv_a1"
// the match at 0 has nothing after its prefix, the search resumes at 3, and the match at 6 gives
// "vv_a1".
std::optional<std::string> extract_vv_handle(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("vv_", from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at + 3;
    while (end < text.size() && is_handle_byte(text[end])) ++end;
    if (end > at + 3) return std::string(text.substr(at, end - at));
    // Moves at least three bytes past the bare prefix; without it the same match would be found
    // forever.
    from = end;
  }
}

// With boundary "b", "--b" opens each part and "--b--" ends the body. The boundary must not occur
// in the sample, or the receiver would cut the file there.
std::string venice_mint_body(std::string_view boundary, std::string_view model, std::string_view file_name, std::string_view mime,
                             std::string_view sample) {
  std::string body = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n{1}\r\n--{0}\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"{2}\"\r\nContent-Type: {3}\r\n\r\n",
      boundary, model, file_name, mime);
  body.append(sample);
  // The leading CR LF belongs to the delimiter, so it does not become part of the sample.
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

Result<std::string> venice_mint_upload(const std::string& key, std::string_view model, const std::string& sample_path) {
  // The sample is read before anything is sent, so an unreadable one costs no request.
  auto sample = elevenlabs_api::read_voice_sample(sample_path);
  if (!sample) return fail(std::move(sample.error()));
  auto base = api_base();
  if (!base) return fail(std::move(base.error()));
  // The header and the body must carry the same boundary, hence one string for both.
  const std::string boundary = fmt::format("----QuillmereVoice{}", now_unix_millis());
  auto answer = post_with_bearer(*base + "/audio/voices", key, fmt::format("multipart/form-data; boundary={}", boundary),
                                 venice_mint_body(boundary, model, sample->file_name, sample->content_type, sample->bytes),
                                 kRequestTimeout);
  if (!answer) return fail(fmt::format("Venice clone request failed: {}", answer.error().message));
  if (answer->status < 200 || answer->status >= 300) {
    return fail(fmt::format("Venice /audio/voices (HTTP {}): {}", answer->status, redacted_body(answer->body, key)));
  }
  // A success status is not enough: an answer without a handle is a failure too, since there would
  // be no voice to speak with.
  if (auto handle = extract_vv_handle(answer->body)) return *handle;
  return fail(fmt::format("Venice did not return a voice handle. Response: {}", truncate(redacted_body(answer->body, key), 500)));
}

std::optional<agents::MaterializedVoice> venice_cached_voice_entry(const layout::DataDir& data, std::string_view agent,
                                                                   std::string_view provider_id, std::string_view model_id) {
  if (!bindings_file(data, agent)) return std::nullopt;
  const agents::AgentPluginBindings bindings = agents::load_plugin_bindings_sync(data, agent);
  for (const auto& binding : bindings.bindings) {
    for (const auto& assignment : binding.capabilities) {
      const auto& voice = assignment.materialized_voice;
      // Compares what the voice itself was minted for, not the assignment's present provider and
      // model. A voice minted for another model is passed over even if its assignment has since
      // been switched to this one.
      if (voice && voice->provider_id == provider_id && voice->model_id == model_id) return *voice;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_venice_agent_voice(const std::optional<agents::MaterializedVoice>& entry,
                                                      std::string_view provider_id, std::string_view model_id,
                                                      std::uint64_t now_ms) {
  // Checks provider and model again, so the function also holds for an entry that did not come
  // from venice_cached_voice_entry.
  if (!entry || entry->provider_id != provider_id || entry->model_id != model_id) return std::nullopt;
  // The values are unsigned: without this test a voice stamped 5 ms ahead of now would wrap to a
  // huge age and count as stale.
  const std::uint64_t age = now_ms > entry->minted_at_ms ? now_ms - entry->minted_at_ms : 0;
  // The limit itself is stale: an age of 518'399'999 ms still passes, 518'400'000 does not.
  if (age >= kVeniceHandleLifetimeMs) return std::nullopt;
  return entry->handle;
}

Status venice_cache_handle(const layout::DataDir& data, std::string_view agent, std::string_view provider_id,
                           std::string_view model_id, std::string_view handle) {
  const auto path = bindings_file(data, agent);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link here is refused just like a missing
  // file, and the replace below never puts a file in a link's place. The error code keeps a failed
  // lookup from throwing.
  if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec))) {
    return fail(std::string("No plugin bindings file to cache the minted voice in"));
  }
  // Read, change and replace under the file's writer lock: a save of the bindings meanwhile
  // waits, and is then read by nobody's stale copy.
  const fsio::PathLock lock(*path);
  auto text = fsio::read_file(*path);
  if (!text) return fail(fmt::format("Read plugin_bindings.json: {}", text.error()));
  auto bindings = agents::decode_bindings_text(*text);
  if (!bindings) return fail(fmt::format("Parse plugin_bindings.json: {}", bindings.error()));
  // One record for all matching assignments, so they share one time stamp and go stale together.
  const agents::MaterializedVoice minted{.handle = std::string(handle), .provider_id = std::string(provider_id),
                                         .model_id = std::string(model_id), .minted_at_ms = now_unix_millis()};
  bool matched = false;
  for (auto& binding : bindings->bindings) {
    for (auto& assignment : binding.capabilities) {
      // Here the assignment's own provider and model decide, as it may hold no voice yet or one
      // for another model.
      if (assignment.provider_id == provider_id && assignment.model_id == model_id) {
        assignment.materialized_voice = minted;
        matched = true;
      }
    }
  }
  if (!matched) return fail(std::string("No matching voice assignment to cache the minted voice in"));
  if (auto written = fsio::atomic_replace(*path, codec::write_pretty(*bindings)); !written) {
    return fail(fmt::format("Write plugin_bindings.json: {}", written.error()));
  }
  return {};
}

VoiceTtsResult VeniceVoiceProvider::tts(const VoiceTtsArgs& args) const {
  auto key = api_key();
  if (!key) return VoiceTtsResult::failed(std::move(key.error()));
  const std::string model = args.model_id.value_or(std::string(kVeniceSpeechModel));
  // Tested before the mint and the speech request, so a refused path costs neither.
  if (auto ok = check_audio_save_path(args.save_path); !ok)
    return VoiceTtsResult::failed(fmt::format("Failed to write audio: {}", ok.error()));
  auto base = api_base();
  if (!base) return VoiceTtsResult::failed(std::move(base.error()));

  // Stays empty when no voice is named and the agent's own cannot be used; the request then has no
  // "voice" field.
  std::optional<std::string> voice;
  if (venice_pref_is_explicit(args.voice)) {
    voice = args.voice;
  } else {
    std::optional<fs::path> sample;
    if (args.agentname) sample = agent_reference_sample(*args.agentname);
    // A sample exists only if an agent name was given, which is why the name can be dereferenced
    // below without a test of its own.
    if (venice_agent_voice_eligible(venice_model_clones(model), sample.has_value())) {
      auto handle = agent_voice(*key, model, *args.agentname, *sample);
      // A failed mint ends the request; it does not fall back to speaking in some other voice.
      if (!handle) return VoiceTtsResult::failed(std::move(handle.error()));
      voice = std::move(*handle);
    }
  }

  nlohmann::json body{{"model", model}, {"input", args.text}};
  // Absent and empty texts are both left out, so the service applies its own default. The numbers
  // below are sent whenever present, even as 0.
  auto put_text = [&](const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) body[name] = *value;
  };
  put_text("voice", voice);
  put_text("response_format", args.response_format);
  if (args.speed) body["speed"] = *args.speed;
  if (args.temperature) body["temperature"] = *args.temperature;
  if (args.top_p) body["top_p"] = *args.top_p;
  put_text("prompt", args.emotion_prompt);
  put_text("language", args.language);

  // audio_ext is handed over as a function because the media type is known only once the answer is
  // there.
  return post_speech({.label = "Venice", .id = kProviderId, .audio_ext = audio_ext}, *base, *key, body.dump(), args.save_path);
}

VoiceCloneResult VeniceVoiceProvider::clone(const VoiceCloneArgs& args) const {
  auto key = api_key();
  if (!key) return {.success = false, .provider_id = std::string(kProviderId), .voice_id = {}, .error = std::move(key.error())};
  // Without a model this mints for the clone model, while tts without one uses the speech model. A
  // caller who wants to speak with the new voice has to name the model there.
  auto minted = venice_mint_upload(*key, args.model_id.value_or(std::string(kVeniceCloneModel)), args.sample_path);
  if (!minted) return {.success = false, .provider_id = std::string(kProviderId), .voice_id = {}, .error = std::move(minted.error())};
  return {.success = true, .provider_id = std::string(kProviderId), .voice_id = std::move(*minted), .error = {}};
}

}  // namespace quillmere::voice_provider

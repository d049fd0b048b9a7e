/*
 * Locates the folder of an installed TTS model and turns its JSON manifest into typed values.
 * Manifest::load reads the file and passes it to parse, which refuses duplicate keys and then lets
 * read copy the fields through small checking helpers. Those helpers throw, and parse turns what
 * they throw into a failed Result, so a Manifest it returns has passed every check. voice_codes,
 * voice_names and prompt_layout then answer from that stored data without reading the file again.
 */
#include "moss_nano/manifest.h"

#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "ort_tts/stack.h"

namespace quillmere::moss_nano {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lets a helper at any depth give up with a message; being a std::exception, it is caught in parse
// together with the JSON library's own errors.
struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gives a reference into object, valid while the parsed document lives. A key whose value is null
// counts as present and is refused later by the type check of the caller. The record name serves
// only the message.
const json& member(const json& object, const char* record, const char* key) {
  if (!object.is_object()) throw Invalid(fmt::format("{} is not an object", record));
  auto it = object.find(key);
  if (it == object.end()) throw Invalid(fmt::format("missing field `{}` in {}", key, record));
  return *it;
}

// The JSON library keeps non-negative parsed integers as unsigned, so these are compared as 64-bit
// unsigned first; read as signed, a huge value could wrap to a negative one and seem to fit.
// 2147483647 and -2147483648 pass, 2147483648 is refused, and so is 1.0, which is a floating-point
// number.
std::int32_t i32(const json& v, const char* key) {
  if (!v.is_number_integer()) throw Invalid(fmt::format("`{}` is not an integer", key));
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                             : (v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                                v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
    throw Invalid(fmt::format("`{}` is out of the signed 32-bit range", key));
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

std::uint64_t u64(const json& v, const char* key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Covers a value held as signed that is still not negative, such as a literal -0.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw Invalid(fmt::format("`{}` is not an unsigned integer", key));
}

std::string text(const json& v, const char* key) {
  if (!v.is_string()) throw Invalid(fmt::format("`{}` is not a string", key));
  return v.get<std::string>();
}

// One bad element refuses the whole list, and the message names the list's key, not the position.
// An empty list is accepted.
std::vector<std::int32_t> i32_list(const json& v, const char* key) {
  if (!v.is_array()) throw Invalid(fmt::format("`{}` is not a list", key));
  std::vector<std::int32_t> out;
  out.reserve(v.size());
  for (const json& x : v) out.push_back(i32(x, key));
  return out;
}

// Fields not asked for here are ignored, and a missing one throws, except text_samples. The first
// problem met ends the reading, so a message names one fault at a time.
NanoManifest read(const json& doc) {
  NanoManifest m;
  const json& cfg = member(doc, "the manifest", "tts_config");
  m.tts_config.n_vq = u64(member(cfg, "tts_config", "n_vq"), "n_vq");
  m.tts_config.audio_pad_token_id = i32(member(cfg, "tts_config", "audio_pad_token_id"), "audio_pad_token_id");
  m.tts_config.im_start_token_id = i32(member(cfg, "tts_config", "im_start_token_id"), "im_start_token_id");
  m.tts_config.audio_start_token_id = i32(member(cfg, "tts_config", "audio_start_token_id"), "audio_start_token_id");
  m.tts_config.audio_end_token_id = i32(member(cfg, "tts_config", "audio_end_token_id"), "audio_end_token_id");
  m.tts_config.audio_user_slot_token_id = i32(member(cfg, "tts_config", "audio_user_slot_token_id"), "audio_user_slot_token_id");
  m.tts_config.audio_assistant_slot_token_id =
      i32(member(cfg, "tts_config", "audio_assistant_slot_token_id"), "audio_assistant_slot_token_id");

  const json& tpl = member(doc, "the manifest", "prompt_templates");
  // Pairing each key with the address of its target keeps the two together, and the same key is
  // used for the lookup and for the error text.
  for (auto [key, slot] : {std::pair{"user_prompt_prefix_token_ids", &m.prompt_templates.user_prompt_prefix_token_ids},
                           std::pair{"user_prompt_after_reference_token_ids", &m.prompt_templates.user_prompt_after_reference_token_ids},
                           std::pair{"assistant_prompt_prefix_token_ids", &m.prompt_templates.assistant_prompt_prefix_token_ids}})
    *slot = i32_list(member(tpl, "prompt_templates", key), key);

  const json& voices = member(doc, "the manifest", "builtin_voices");
  if (!voices.is_array()) throw Invalid("`builtin_voices` is not a list");
  for (const json& v : voices) {
    NanoBuiltinVoice voice;
    voice.voice = text(member(v, "a builtin voice", "voice"), "voice");
    voice.display_name = text(member(v, "a builtin voice", "display_name"), "display_name");
    voice.group = text(member(v, "a builtin voice", "group"), "group");
    voice.audio_file = text(member(v, "a builtin voice", "audio_file"), "audio_file");
    const json& codes = member(v, "a builtin voice", "prompt_audio_codes");
    if (!codes.is_array()) throw Invalid("`prompt_audio_codes` is not a list");
    for (const json& frame : codes) voice.prompt_audio_codes.push_back(i32_list(frame, "prompt_audio_codes"));
    m.builtin_voices.push_back(std::move(voice));
  }
  // The one optional member: when absent, the sample list stays empty, but a null or any other
  // non-list value is refused.
  if (auto it = doc.find("text_samples"); it != doc.end()) {
    if (!it->is_array()) throw Invalid("`text_samples` is not a list");
    for (const json& s : *it) {
      NanoTextSample sample;
      sample.id = text(member(s, "a text sample", "id"), "id");
      sample.text = text(member(s, "a text sample", "text"), "text");
      sample.text_token_ids = i32_list(member(s, "a text sample", "text_token_ids"), "text_token_ids");
      m.text_samples.push_back(std::move(sample));
    }
  }
  return m;
}

}  // namespace

// The id is validated before it becomes part of a path. The user folder is tried before the system
// one, so a user copy hides a system copy of the same id.
Result<fs::path> resolve_nano_dir(const layout::DataDir& data_dir, std::string_view model_id) {
  if (auto ok = ort_tts::validate_model_id(model_id); !ok) return fail(std::move(ok.error()));
  for (const char* root : {"user", "system"}) {
    const fs::path candidate = data_dir / "models" / root / std::string(model_id);
    auto content = fsio::read_file(candidate / "store-manifest.json");
    // A store manifest that cannot be read or parsed does not end the search; the next root is
    // tried, and only when both fail is the model reported as not installed.
    if (!content) continue;
    json store;
    try {
      store = json::parse(*content);
    } catch (const json::exception&) {
      continue;
    }
    // Once a store manifest parses, it decides the outcome. If it is no object, or its model_type
    // is not the string "tts", the call fails here, even if the other root holds a TTS model with
    // that id.
    const auto type = store.is_object() ? store.find("model_type") : store.end();
    if (store.is_object() && type != store.end() && type->is_string() && type->get<std::string>() == "tts") return candidate;
    return fail(fmt::format("local_runtime: '{}' is not a TTS model (the nano lane serves TTS stacks)", model_id));
  }
  return fail(fmt::format("local_runtime: tts model '{}' is not installed", model_id));
}

// Keeps a file that cannot be read apart from one with wrong content: the first gets its message
// here, the second in parse.
Result<Manifest> Manifest::load(const fs::path& dir) {
  auto content = fsio::read_file(dir / kManifestFile);
  if (!content) return fail("local_runtime: moss-nano manifest unreadable: " + content.error());
  return parse(*content);
}

Result<Manifest> Manifest::parse(std::string_view content) {
  // A member given twice is refused (the reader would otherwise keep the last one silently).
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  // Keeps one set of keys for each object still open, the innermost last, so a key repeats only
  // within its own object. {"a": 1, "b": {"a": 2}} passes, while {"a": 1, "a": 2} records a. Only
  // the first duplicate is remembered, and returning true keeps every value in the document.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
        duplicate = parsed.get<std::string>();
    }
    return true;
  };
  Manifest m;
  try {
    const json doc = json::parse(content, watch);
    // Tested before read, because the document no longer shows that a value was replaced. A syntax
    // error is reported first, since the parse throws before this point.
    if (!duplicate.empty()) return fail(fmt::format("local_runtime: moss-nano manifest invalid: duplicate field `{}`", duplicate));
    m.manifest_ = read(doc);
  } catch (const std::exception& e) {
    return fail(std::string("local_runtime: moss-nano manifest invalid: ") + e.what());
  }
  return m;
}

// The pointer leads into this Manifest and must not be used after it is destroyed or changed. No
// voice, or an empty name, selects the first one in the manifest's order. A name must match
// exactly, and of two voices with the same name the earlier is taken; an unknown name fails with
// the list of names instead of falling back.
Result<const std::vector<std::vector<std::int32_t>>*> Manifest::voice_codes(const std::optional<std::string>& voice) const {
  if (!voice || voice->empty()) {
    if (manifest_.builtin_voices.empty()) return fail(std::string("local_runtime: moss-nano manifest ships no voices"));
    return &manifest_.builtin_voices.front().prompt_audio_codes;
  }
  for (const auto& v : manifest_.builtin_voices)
    if (v.voice == *voice) return &v.prompt_audio_codes;
  return fail(fmt::format("local_runtime: moss-nano has no native voice '{}' (available: {})", *voice,
                          fmt::join(voice_names(), ", ")));
}

// Names keep the manifest's order, and repeated ones are not removed, so the first entry is the
// voice that voice_codes picks by default.
std::vector<std::string> Manifest::voice_names() const {
  std::vector<std::string> out;
  for (const auto& v : manifest_.builtin_voices) out.push_back(v.voice);
  return out;
}

// Copies the lists and ids, so the layout stays usable after the Manifest is gone. It combines the
// three templates with the audio start and end ids; the other ids of tts_config are not part of
// it.
PromptLayout Manifest::prompt_layout() const {
  PromptLayout p;
  p.user_prompt_prefix_token_ids = manifest_.prompt_templates.user_prompt_prefix_token_ids;
  p.user_prompt_after_reference_token_ids = manifest_.prompt_templates.user_prompt_after_reference_token_ids;
  p.assistant_prompt_prefix_token_ids = manifest_.prompt_templates.assistant_prompt_prefix_token_ids;
  p.audio_start_token_id = manifest_.tts_config.audio_start_token_id;
  p.audio_end_token_id = manifest_.tts_config.audio_end_token_id;
  return p;
}

}  // namespace quillmere::moss_nano

/*
 * Gathers what a voice call needs in one pass: a configured key, a valid agent name, the agent's
 * voice id and the user's display name. The name check has to come before the voice lookup,
 * because the name becomes part of a path. A missing voice id still counts as success, an
 * unreadable or malformed meta file does not, and trouble with the display name is swallowed.
 */
#include "elevenlabs_conversational/voice_call.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/encrypted_file.h"
#include "layout/data_folders.h"
#include "media_generation/output_path.h"
#include "providers/api_keys.h"
#include "utils/data_dir.h"

namespace quillmere::elevenlabs_conversational {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoDataDir = "QuillmereData directory not found";

// The two layers mean different things: a failed Result is a missing data directory or a file that
// cannot be read or parsed, an empty optional is no voice recorded. {"clean":{"voice_id":"abc"}}
// gives "abc"; {"clean":{}} and a voice_id of 7 both succeed with nothing.
Result<std::optional<std::string>> read_voice_id(std::string_view agent) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  const fs::path meta = voice_meta_path(*data, agent);
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw but returns false, so it is
  // treated like a missing file.
  if (!fs::exists(meta, ec)) return std::optional<std::string>();
  // The page keeps the file sealed under the vault like the agent's voice samples.
  auto text = crypto::read_encrypted_file(meta);
  if (!text) return fail(fmt::format("Failed to read voice meta: {}", text.error()));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Invalid voice meta JSON: {}", e.what()));
  }
  if (doc.is_object()) {
    auto clean = doc.find("clean");
    if (clean != doc.end() && clean->is_object()) {
      auto id = clean->find("voice_id");
      if (id != clean->end() && id->is_string()) return std::optional<std::string>(id->get<std::string>());
    }
  }
  return std::optional<std::string>();
}

std::optional<std::string> read_display_name() {
  auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  const fs::path config = utils::user_config_path(*data);
  std::error_code ec;
  if (!fs::exists(config, ec)) return std::nullopt;
  auto bytes = crypto::read_or_default_encrypted_file(config, {});
  if (!bytes) return std::nullopt;
  // The final false makes malformed text yield a discarded value instead of an exception; that
  // value is not an object, so the next check covers it too.
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto name = doc.find("display_name");
  if (name == doc.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

// Joins the agent name as given, with no check of its own; voice_call_start runs check_plain_name
// before it gets here.
fs::path voice_meta_path(const layout::DataDir& data, std::string_view agent) {
  return data / "agents" / std::string(agent) / "References" / "Voice" / "_voice_meta.json";
}

StartVoiceCallResult voice_call_start(StartVoiceCallArgs args) {
  // Only the presence of a key is tested; the key is not put into the answer.
  if (!providers::get_provider_api_key_from_store("elevenlabs")) return StartVoiceCallResult::failed(std::string(kKeyMissing));
  // The name becomes a path component: one plain folder name only.
  if (auto plain = media_generation::check_plain_name(args.agentname, "agent"); !plain) return StartVoiceCallResult::failed(plain.error());
  std::optional<std::string> voice_id;
  try {
    auto id = read_voice_id(args.agentname);
    if (!id) return StartVoiceCallResult::failed(std::move(id.error()));
    voice_id = std::move(*id);
  } catch (const std::exception& e) {
    return StartVoiceCallResult::failed(fmt::format("Task panicked: {}", e.what()));
  }
  StartVoiceCallResult result;
  result.success = true;
  result.voice_id = std::move(voice_id);
  // success and voice_id are already set, so an exception here costs only the display name.
  try {
    result.user_display_name = read_display_name();
  } catch (...) {
    // The name is optional: any failure leaves it absent.
  }
  return result;
}

}  // namespace quillmere::elevenlabs_conversational

/*
 * Turns a speech request into a job on the fal queue and waits for its audio. tts() settles the
 * key, model, reference sound, save path and hosts before it sends anything, then submits, polls,
 * fetches the result and downloads the sound. find_audio_url is applied to the submission's answer
 * first, so an answer that already holds an address skips the polling, and later to the finished
 * result. Excerpts of answers shown in errors go through error_excerpt, which is given the key to
 * redact.
 */
#include "voice_provider/fal_provider.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fal_api/queue.h"
#include "media_source/media_hosts.h"
#include "utils/text.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/remote_audio.h"

namespace quillmere::voice_provider {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Used only in the timeout message. The wait itself is bounded by the pacing, by default 60 polls
// x 2000 ms = 120 s of pauses, so the two must change together.
constexpr int kSynthesisBudgetSeconds = 120;

std::string trimmed(std::string_view s) { return std::string(utils::trim_whitespace(s)); }

// Null for a missing name and for a value that is not an object, so callers need no type check
// first. The pointer refers into the given value and is good only while that value lives
// unchanged.
const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Takes null as "no match", so the result of member() can be passed straight in.
std::optional<std::string> audio_string(const json* value) {
  if (value && value->is_string() && looks_like_audio_url(value->get_ref<const std::string&>())) return value->get<std::string>();
  return std::nullopt;
}

// One submission's outcome: the answer as JSON, or an error text with the answer's status (0
// when there was no answer).
struct Submitted {
  std::optional<json> answer;
  std::string error;
  // Also stays 0 when a 2xx body does not parse; the submit loop relies on this, since only a 422
  // moves it on to the next body.
  long status = 0;
};

std::string error_excerpt(std::string_view body, const std::string& key, std::size_t max) {
  // Redact first, cut second: a cut through the middle of the key would leave a piece that no
  // longer matches the whole key.
  return truncate(redacted_body(body, key), max);
}

bool is_success(long status) { return status >= 200 && status < 300; }

}  // namespace

bool looks_like_audio_url(std::string_view text) {
  if (!text.starts_with("http")) return false;
  const std::string lower = utils::ascii_lowercase(text);
  for (std::string_view ext : {".mp3", ".wav", ".ogg", ".m4a", ".flac"}) {
    // The '?' form catches addresses with a query: one that ends in "/A.MP3?sig=1" is lowercased
    // and matches ".mp3?".
    if (lower.ends_with(ext) || lower.find(std::string(ext) + "?") != std::string::npos) return true;
  }
  // A loose test on the whole address, so "audio" in the host, the path or the query is enough.
  return lower.find("audio") != std::string::npos || lower.find(kFalMediaHost) != std::string::npos ||
         lower.find(kFalStorageHost) != std::string::npos;
}

std::optional<std::string> scan_for_audio_url(const json& value) {
  // Depth first on a stack of our own, so an answer nested however deep cannot exhaust the
  // thread's stack. nlohmann's objects keep their members sorted by name, byte by byte.
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (auto hit = audio_string(v)) return hit;
    } else if (v->is_array() || v->is_object()) {
      // The stack pops from its end, so the children just pushed are reversed to bring the first
      // one to the top. For ["a", "b"] the new tail becomes b, a, and "a" is looked at next,
      // before anything pushed earlier.
      const std::size_t at = pending.size();
      for (const auto& item : *v) pending.push_back(&item);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_audio_url(const json& value) {
  const json* audio = member(value, "audio");
  // The usual places are tried before the deep search, because that would return whichever address
  // comes first by member name. The plain "audio" member comes last, for answers where it is the
  // address itself and not an object with a "url". "output" is tested before it is dereferenced,
  // as member() may return null.
  for (const json* candidate : {audio ? member(*audio, "url") : nullptr, member(value, "audio_url"), member(value, "url"),
                                member(value, "output") ? member(*member(value, "output"), "url") : nullptr, audio}) {
    if (auto hit = audio_string(candidate)) return hit;
  }
  return scan_for_audio_url(value);
}

VoiceCloneResult FalVoiceProvider::clone(const VoiceCloneArgs&) const {
  return {.success = false, .provider_id = "fal-ai", .voice_id = {},
          .error = "fal.ai voice cloning is not yet wired (use Venice Chatterbox HD or ElevenLabs for voice cloning)."};
}

VoiceTtsResult FalVoiceProvider::tts(const VoiceTtsArgs& args) const {
  auto key = fal_api::get_fal_api_key();
  if (!key) return VoiceTtsResult::failed(std::string(kFalKeyMissing));
  std::string model = args.model_id && !args.model_id->empty() ? *args.model_id : std::string(kFalDefaultModel);
  constexpr std::string_view kSts = "/speech-to-speech";
  // The request carries text to speak, so a speech-to-speech model id is switched to its sibling:
  // "x/speech-to-speech" becomes "x/text-to-speech".
  if (model.ends_with(kSts)) {
    const std::string tts_model = model.substr(0, model.size() - kSts.size()) + "/text-to-speech";
    spdlog::info("Fal.ai voice_tts: normalizing STS model_id '{}' → TTS endpoint '{}'", model, tts_model);
    model = tts_model;
  }

  std::optional<std::string> reference;
  if (args.audio_url && !args.audio_url->empty()) {
    const std::string& value = *args.audio_url;
    // The prefixes are matched in exact case. These forms go to the model as they are; other text
    // is taken as a local path and must pass local_reference_data_url, which also gets the agent's
    // name.
    if (value.starts_with("http://") || value.starts_with("https://") || value.starts_with("data:")) {
      reference = value;
    } else {
      auto data_url = local_reference_data_url(value, args.agentname);
      if (!data_url) return VoiceTtsResult::failed(fmt::format("Failed to read local audio reference '{}': {}", value, data_url.error()));
      reference = std::move(*data_url);
    }
  }
  // Checked before the submission, so an unusable path fails without starting a job whose sound
  // could not be stored.
  if (auto ok = check_audio_save_path(args.save_path); !ok)
    return VoiceTtsResult::failed(fmt::format("Failed to download fal audio: {}", ok.error()));
  auto hosts = media_source::load_media_hosts();
  if (!hosts) return VoiceTtsResult::failed(std::move(hosts.error()));
  const std::string& base = hosts->fal_queue;

  json params = json::object();
  auto put_number = [&](const char* name, const std::optional<double>& v) {
    if (v) params[name] = *v;
  };
  // Blank text counts as not given: "  en " is sent as "en", while "   " leaves the field out.
  auto put_text = [&](const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    std::string t = trimmed(*v);
    if (!t.empty()) params[name] = std::move(t);
  };
  put_number("speed", args.speed);
  put_number("temperature", args.temperature);
  put_number("top_p", args.top_p);
  put_number("exaggeration", args.exaggeration);
  put_text("emotion", args.emotion_prompt);
  put_text("language", args.language);
  put_text("response_format", args.response_format);
  put_text("voice", args.voice);
  if (reference) params["audio_url"] = *reference;

  // Copies params at the time of the call, so params must be complete before the candidates below
  // are built. The text goes in last and untrimmed.
  auto body_of = [&](const char* text_key, bool with_params) {
    json body = with_params ? params : json::object();
    body[text_key] = args.text;
    return body;
  };
  // Both field names are tried with the parameters before either is tried without them. Voice,
  // speed, language and the reference sound are therefore given up only after "prompt+params" and
  // "text+params" have both been refused.
  const std::pair<const char*, json> candidates[] = {{"prompt+params", body_of("prompt", true)},
                                                     {"text+params", body_of("text", true)},
                                                     {"prompt", body_of("prompt", false)},
                                                     {"text", body_of("text", false)}};

  const fal_api::QueueClient queue{*key, remote};
  const std::string submit_url = base + "/" + model;
  std::optional<json> queued;
  std::string last_error;
  for (const auto& [label, body] : candidates) {
    Submitted outcome;
    auto answer = queue.send("POST", submit_url, body.dump());
    if (!answer) {
      outcome.error = fmt::format("Fal.ai request failed: {}", answer.error());
    } else if (!is_success(answer->status)) {
      outcome.status = answer->status;
      outcome.error = fmt::format("Fal.ai submit (HTTP {}): {}", answer->status, error_excerpt(answer->body, *key, 800));
    } else {
      try {
        outcome.answer = json::parse(answer->body);
      } catch (const json::exception& e) {
        outcome.error = fmt::format("Failed to parse Fal.ai response: {}", e.what());
      }
    }
    if (outcome.answer) {
      queued = std::move(outcome.answer);
      break;
    }
    // Other failures end the attempt at once. A lost connection or an unreadable 2xx answer does
    // not show that the job was refused, and sending another body could start a second one.
    if (outcome.status != 422) return VoiceTtsResult::failed(std::move(outcome.error));
    spdlog::warn("Fal.ai submit ({}) returned 422, trying next candidate", label);
    last_error = std::move(outcome.error);
  }
  // Reached without a queued answer only after all four bodies got a 422; the error is that of the
  // last one.
  if (!queued) return VoiceTtsResult::failed(std::move(last_error));

  // Shared by the early and the late success. The extension taken from the address sets both the
  // file's name and the MIME type, and the data URL is made from the downloaded bytes, so the
  // saved file is not read again.
  auto finish = [&](const std::string& url) -> VoiceTtsResult {
    auto fetched = media_source::fetch_https(url, 60s, kMaxRemoteAnswerBytes, remote);
    if (!fetched) return VoiceTtsResult::failed(fmt::format("Failed to download fal audio: {}", fetched.error()));
    const std::string ext = audio_url_ext(url);
    auto saved = save_remote_audio("fal", ext, args.save_path, fetched->body);
    if (!saved) return VoiceTtsResult::failed(fmt::format("Failed to download fal audio: {}", saved.error()));
    VoiceTtsResult result;
    result.success = true;
    result.audio_path = saved->string();
    result.audio_url = audio_data_url(audio_mime(ext), fetched->body);
    return result;
  };
  auto compact = [&](const json& value) { return error_excerpt(value.dump(), *key, 800); };

  if (auto url = find_audio_url(*queued)) return finish(*url);
  const json* id = member(*queued, "request_id");
  // Without an address the job can only be followed by its id, so an answer with neither is an
  // error.
  if (!id || !id->is_string())
    return VoiceTtsResult::failed(fmt::format("Fal.ai returned no audio URL and no request_id. Response: {}", compact(*queued)));
  const std::string request_base = fmt::format("{}/requests/{}", submit_url, id->get<std::string>());
  auto named = [&](const char* name) -> std::optional<std::string> {
    const json* v = member(*queued, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  // The answer's own addresses are preferred, with ones built from the id to fall back on: for id
  // "abc", the submit address plus "/requests/abc/status", and the same without "/status" for the
  // result.
  const std::string status_url = fal_api::on_queue_host(named("status_url"), base, request_base + "/status");
  const std::string result_url = fal_api::on_queue_host(named("response_url"), base, request_base);

  bool completed = false;
  // The pause comes before each poll, including the first, so a stop is noticed before the next
  // request goes out. A max_polls of 0 asks nothing and ends in the timeout below.
  for (int poll = 0; poll < pacing.max_polls && !completed; ++poll) {
    if (!fal_api::pause_unless_stopped(pacing.poll_interval, remote.stop))
      return VoiceTtsResult::failed("Fal.ai status poll failed: cancelled");
    auto polled = queue.send("GET", status_url);
    if (!polled) return VoiceTtsResult::failed(fmt::format("Fal.ai status poll failed: {}", polled.error()));
    if (!is_success(polled->status)) {
      return VoiceTtsResult::failed(
          fmt::format("Fal.ai status poll (HTTP {}): {}", polled->status, error_excerpt(polled->body, *key, 500)));
    }
    json status;
    try {
      status = json::parse(polled->body);
    } catch (const json::exception& e) {
      return VoiceTtsResult::failed(fmt::format("Failed to parse Fal.ai status: {}", e.what()));
    }
    const json* state = member(status, "status");
    // A missing or non-string status becomes an empty word. Like any word other than COMPLETED and
    // FAILED, it means the job is still running and polling goes on.
    const std::string word = state && state->is_string() ? state->get<std::string>() : std::string();
    if (word == "COMPLETED") completed = true;
    else if (word == "FAILED") return VoiceTtsResult::failed("Fal.ai synthesis failed (status FAILED)");
  }
  if (!completed) return VoiceTtsResult::failed(fmt::format("Fal.ai synthesis timed out after {}s", kSynthesisBudgetSeconds));

  auto fetched = queue.send("GET", result_url);
  if (!fetched) return VoiceTtsResult::failed(fmt::format("Fal.ai result fetch failed: {}", fetched.error()));
  if (!is_success(fetched->status)) {
    return VoiceTtsResult::failed(
        fmt::format("Fal.ai result fetch (HTTP {}): {}", fetched->status, error_excerpt(fetched->body, *key, 800)));
  }
  json result;
  try {
    result = json::parse(fetched->body);
  } catch (const json::exception& e) {
    return VoiceTtsResult::failed(fmt::format("Failed to parse Fal.ai result: {}", e.what()));
  }
  // COMPLETED says only that the job ended; the address still has to be found in the result, by
  // the same search as before.
  if (auto url = find_audio_url(result)) return finish(*url);
  return VoiceTtsResult::failed(fmt::format("Fal.ai completed but returned no audio URL. Result: {}", compact(result)));
}

}  // namespace quillmere::voice_provider

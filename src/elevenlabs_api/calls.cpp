/*
 * Talks to the ElevenLabs HTTP API to list, clone and design voices and to speak preview texts.
 * Each operation first calls start() for key and base address, sends its requests through send(),
 * and checks in turn for a transport failure, a status of 400 or more and, where JSON is expected,
 * an unreadable answer. Cloning reads local samples under strict path rules before anything is
 * sent; the speech preview stores the returned audio on disk. Failures come back as text in the
 * result.
 */
#include "elevenlabs_api/calls.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "media_calls/api_call.h"
#include "media_calls/media_save.h"
#include "providers/api_keys.h"
#include "utils/data_dir.h"

namespace quillmere::elevenlabs_api {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves as both the total and the idle limit of one request. Designing a voice sends two
// requests, so it can take about twice as long.
constexpr std::chrono::seconds kRequestTimeout{60};

// Looked up once per operation, so the two requests of a voice design use the same key and host.
struct Call {
  std::string key;
  std::string base;
};

// The key is looked up first, so with both key and hosts setting unusable the user hears about the
// key.
Result<Call> start() {
  auto key = get_el_api_key();
  if (!key) return fail(std::move(key.error()));
  auto base = el_api_base();
  if (!base) return fail(std::move(base.error()));
  return Call{std::move(*key), std::move(*base)};
}

// A clock set before 1970 gives 0, where the plain cast would wrap to a huge number.
std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One request with the key header; a transport failure is the error, any status an answer.
http_client::Outcome<http_client::Response> send(const Call& call, std::string method, std::string path, http_client::Headers headers,
                                                 std::string body) {
  http_client::Request request;
  request.method = std::move(method);
  // Base and path are joined as they are, so `path` must begin with a slash.
  request.url = call.base + path;
  headers.emplace_back("xi-api-key", call.key);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.total_timeout = kRequestTimeout;
  request.idle_timeout = kRequestTimeout;
  request.secrets = {call.key};
  return http_client::perform(request);
}

// The body of an error answer with the key taken out, should the service echo it.
std::string error_body(const Call& call, const http_client::Response& response) {
  return http_client::redact(response.body, {call.key});
}

http_client::Outcome<http_client::Response> post_json(const Call& call, std::string path, const json& body) {
  return send(call, "POST", std::move(path), {{"content-type", "application/json"}}, body.dump());
}

// An agent's own voice samples: <data>/agents/<agent>/References/Voice/... or the voice
// candidates under .meta/wizard_pool/Voice, without a link on the way.
Status check_sample_path(const fs::path& path) {
  auto refused = [&] { return fail(fmt::format("Sample file refused: {} is not one of an agent's voice samples", path.string())); };
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  if (!path.is_absolute()) return refused();
  // Compares path texts only and touches no disk; links are dealt with further down. A file
  // outside the agents folder gives a relative path that starts with "..".
  const fs::path relative = path.lexically_normal().lexically_relative(data->path() / "agents");
  std::vector<std::string> parts;
  for (const auto& p : relative) parts.push_back(p.string());
  // The shortest accepted form has four parts, such as ann, References, Voice, a.wav. With three
  // parts the path would name the Voice folder itself.
  if (parts.size() < 4 || parts[0] == ".." || parts[0] == "." || parts[0].empty()) return refused();
  const bool references = parts[1] == "References" && parts[2] == "Voice";
  // One folder deeper than the references, hence at least five parts: ann, .meta, wizard_pool,
  // Voice, a.wav.
  const bool candidates = parts.size() >= 5 && parts[1] == ".meta" && parts[2] == "wizard_pool" && parts[3] == "Voice";
  if (!references && !candidates) return refused();
  if (std::ranges::any_of(parts, [](const std::string& p) { return p == ".."; })) return refused();
  // The text rules have passed; now the folders on disk are checked as well.
  if (!layout::DataFolder::inside(*data, path.parent_path())) return refused();
  std::error_code ec;
  // symlink_status does not follow the last link, so a link to a regular file is refused too.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return refused();
  return {};
}

// Where a preview is written: a save path in an agent's media folders (its missing folders below
// the agent made first), else a fresh name in the data directory's preview folder.
Result<fs::path> write_preview(const std::optional<std::string>& save_path, std::string_view audio) {
  if (save_path) {
    const fs::path target(*save_path);
    auto data = layout::DataDir::locate();
    if (data && target.is_absolute()) {
      // The first part of this relative path is the agent's folder. Folders are made only when
      // that folder passes the inside check.
      const fs::path relative = target.lexically_normal().lexically_relative(data->path() / "agents");
      if (!relative.empty() && *relative.begin() != ".." && std::ranges::none_of(relative, [](const fs::path& p) { return p == ".."; })) {
        auto agent = layout::DataFolder::inside(*data, data->path() / "agents" / *relative.begin());
        if (agent) {
          std::error_code ignored;
          // The error code is dropped on purpose: save_agent_media below decides on the path, and
          // its error is the one returned.
          fs::create_directories(target.parent_path(), ignored);
        }
      }
    }
    if (auto saved = media_calls::save_agent_media(*save_path, audio); !saved) return fail(std::move(saved.error()));
    return target;
  }
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const fs::path folder = data->path() / "cache" / "voice_previews";
  if (auto checked = layout::DataFolder::inside(*data, data->path() / "cache"); !checked && checked.error().kind != layout::Refusal::Kind::kOutside) {
    return fail(fmt::format("{} is not a plain folder", checked.error().at.string()));
  }
  // Read once, so that all tries share one stamp and differ only in their number.
  const std::uint64_t ms = now_ms();
  // The first try has no number, the next ones end in -2, -3 and so on up to -999. create_new
  // answers false for a name already taken, so an earlier preview is not overwritten.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? fmt::format("quillmere_tts_preview_{}.mp3", ms) : fmt::format("quillmere_tts_preview_{}-{}.mp3", ms, n);
    auto created = fsio::create_new(folder / name, audio);
    if (!created) return fail(std::move(created.error()));
    if (*created) return folder / name;
  }
  return fail("no free preview name");
}

}  // namespace

Result<std::string> get_el_api_key() {
  auto key = providers::get_provider_api_key_from_store(kProviderId);
  // Whatever reason the store gives is replaced by one fixed message.
  if (!key) return fail(std::string(kKeyMissing));
  return key;
}

Result<std::string> el_api_base() {
  auto base = media_calls::api_base(kProviderId, kLiveHost, "/v1");
  if (!base) return fail(fmt::format("ElevenLabs hosts setting unusable: {}", base.error()));
  return base;
}

Result<std::string> el_ws_base() {
  auto base = el_api_base();
  if (!base) return base;
  if (base->starts_with("https://")) return "wss://" + base->substr(8);
  if (base->starts_with("http://")) return "ws://" + base->substr(7);
  return fail("the API base is neither https nor http");
}

// Refuses control characters other than tab, above all CR and LF, which would end the header line
// and begin another. Bytes from 0x80 up pass; the unsigned parameter matters here, since as
// negative chars they would fall below 0x20.
bool header_value_ok(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Works byte by byte: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. A slash is encoded too,
// so a voice id stays a single path segment.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // isalnum needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Goes by the file name alone: "take.MP3" gives audio/mpeg. No dot, only a leading dot or an
// unknown ending falls back to audio/wav.
std::string sample_content_type(std::string_view path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  std::string ext = (dot == std::string::npos || dot == 0) ? "wav" : name.substr(dot + 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "flac") return "audio/flac";
  return "audio/wav";
}

// Looks at the leading bytes only, not at whether the rest can be played.
bool looks_like_audio(std::string_view b) {
  auto at = [&](std::size_t offset, std::string_view magic) { return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic; };
  // Bytes 4 to 7 of a RIFF file hold its size, so they are skipped between the two marks.
  if (at(0, "RIFF") && at(8, "WAVE")) return true;
  if (at(0, "ID3") || at(0, "OggS") || at(0, "fLaC") || at(0, "\x1a\x45\xdf\xa3")) return true;
  // The four bytes before "ftyp" are the box's length and vary from file to file.
  if (at(4, "ftyp")) return true;  // MP4 family (m4a)
  // An MPEG audio frame or an AAC ADTS header: eleven sync bits.
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xff && (static_cast<unsigned char>(b[1]) & 0xe0) == 0xe0;
}

// The checks run from cheap to costly: existence, place, stored size, then the decrypted content.
// The first one that fails names the reason.
Result<CloneSample> read_voice_sample(const std::string& path_text) {
  const fs::path path(path_text);
  std::error_code ec;
  // Does not follow a link, so a dangling one counts as present and is refused by
  // check_sample_path instead of being reported as not found.
  if (!fs::exists(fs::symlink_status(path, ec))) return fail(fmt::format("Sample file not found: {}", path_text));
  if (auto ok = check_sample_path(path); !ok) return fail(std::move(ok.error()));
  // Asked before reading, so that an oversized file is never loaded into memory.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(fmt::format("Failed to read sample: {}", ec.message()));
  // A sealed file is a little larger than its audio; the cap is on what is stored.
  if (size > kMaxSampleBytes + 4096) {
    return fail(fmt::format("Sample file too large: {} ({} bytes, at most {})", path_text, size, kMaxSampleBytes));
  }
  auto bytes = crypto::read_encrypted_file(path);
  if (!bytes) return fail(fmt::format("Failed to read sample: {}", bytes.error()));
  // The exact cap, now on the audio itself; the allowance of 4096 bytes above could let a slightly
  // larger one through.
  if (bytes->size() > kMaxSampleBytes) {
    return fail(fmt::format("Sample file too large: {} ({} bytes, at most {})", path_text, bytes->size(), kMaxSampleBytes));
  }
  if (!looks_like_audio(*bytes)) return fail(fmt::format("Sample file is not audio: {}", path_text));
  std::string name = path.filename().string();
  if (name.empty()) name = "sample.wav";
  // The type comes from the file's ending, although looks_like_audio accepted it by content.
  return CloneSample{std::move(name), std::move(*bytes), sample_content_type(path_text)};
}

// Builds a multipart/form-data body: the name, the description if there is one, then one part per
// sample. `boundary` must be the one announced in the content-type header, or the service cannot
// split the parts.
std::string build_clone_voice_body(std::string_view boundary, std::string_view name, const std::optional<std::string>& description,
                                   const std::vector<CloneSample>& samples) {
  constexpr std::string_view crlf = "\r\n";
  std::string body;
  auto part = [&](std::string_view field, std::string_view value) {
    // The doubled line break ends the part's headers; the value follows it, and the last break
    // belongs to the next delimiter.
    body += fmt::format("--{}{}Content-Disposition: form-data; name=\"{}\"{}{}{}{}", boundary, crlf, field, crlf, crlf, value, crlf);
  };
  part("name", name);
  if (description) part("description", *description);
  for (const auto& s : samples) {
    // Samples all use the field name "files"; repeating the field is how a form sends several
    // files.
    body += fmt::format("--{}{}Content-Disposition: form-data; name=\"files\"; filename=\"{}\"{}Content-Type: {}{}{}", boundary, crlf,
                        s.file_name, crlf, s.content_type, crlf, crlf);
    body += s.bytes;
    body += crlf;
  }
  // The two dashes after the boundary mark the end of the whole body.
  body += fmt::format("--{}--{}", boundary, crlf);
  return body;
}

Result<std::vector<ElevenLabsVoice>> elevenlabs_list_voices_sync() {
  auto call = start();
  if (!call) return fail(std::move(call.error()));
  auto answer = send(*call, "GET", "/voices", {}, {});
  if (!answer) return fail(fmt::format("ElevenLabs API error: {}", answer.error().message));
  if (answer->status >= 400) return fail(fmt::format("ElevenLabs API error: HTTP status {}", answer->status));
  auto parsed = codec::decode_text<ElListVoicesResponse>(answer->body);
  if (!parsed) return fail(fmt::format("Failed to parse voices: {}", parsed.error()));
  std::vector<ElevenLabsVoice> voices;
  // A missing list counts as an empty one. value_or returns a copy that lives as long as the loop,
  // so its entries can be moved from.
  for (auto& entry : parsed->voices.value_or(std::vector<ElVoiceEntry>{})) {
    // An entry without an id cannot be used in later calls and is left out; a missing name only
    // becomes empty text.
    if (!entry.voice_id) continue;
    voices.push_back({std::move(*entry.voice_id), entry.name.value_or(""), std::move(entry.category), std::move(entry.description)});
  }
  return voices;
}

CloneVoiceResult elevenlabs_clone_voice_sync(CloneVoiceArgs args) {
  auto call = start();
  if (!call) return CloneVoiceResult::failed(std::move(call.error()));
  std::vector<CloneSample> samples;
  // Samples are read before the request goes out, so one bad file ends the call with nothing
  // uploaded.
  for (const auto& path : args.sample_paths) {
    auto sample = read_voice_sample(path);
    if (!sample) return CloneVoiceResult::failed(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  const std::string boundary = fmt::format("----QuillmereBoundary{}", now_ms());
  auto answer = send(*call, "POST", "/voices/add", {{"content-type", fmt::format("multipart/form-data; boundary={}", boundary)}},
                     build_clone_voice_body(boundary, args.name, args.description, samples));
  if (!answer) return CloneVoiceResult::failed(fmt::format("Network error: {}", answer.error().message));
  if (answer->status >= 400) {
    return CloneVoiceResult::failed(fmt::format("ElevenLabs API error {}: {}", answer->status, error_body(*call, *answer)));
  }
  auto parsed = codec::decode_text<ElAddVoiceResponse>(answer->body);
  if (!parsed) return CloneVoiceResult::failed(fmt::format("Failed to parse response: {}", parsed.error()));
  CloneVoiceResult result;
  result.success = parsed->voice_id.has_value();
  result.voice_id = std::move(parsed->voice_id);
  return result;
}

// Takes two requests: the first has the service generate previews from a description, the second
// turns the first preview into a stored voice. A failure in between leaves no voice created by
// this call.
DesignVoiceResult elevenlabs_design_voice_sync(DesignVoiceArgs args) {
  auto call = start();
  if (!call) return DesignVoiceResult::failed(std::move(call.error()));
  // For "young", "female" and "British" this reads "young female with a British accent"; the
  // voice's name below becomes "young female British".
  const std::string description = fmt::format("{} {} with a {} accent", args.age, args.gender, args.accent);
  auto first = post_json(*call, "/text-to-voice/create-previews", json{{"voice_description", description}, {"text", args.text}});
  if (!first) return DesignVoiceResult::failed(fmt::format("Network error: {}", first.error().message));
  if (first->status >= 400) {
    return DesignVoiceResult::failed(fmt::format("ElevenLabs create-previews error {}: {}", first->status, error_body(*call, *first)));
  }
  auto previews = codec::decode_text<ElVoiceDesignPreviewResponse>(first->body);
  if (!previews) return DesignVoiceResult::failed(fmt::format("Failed to parse preview response: {}", previews.error()));
  if (!previews->previews || previews->previews->empty()) return DesignVoiceResult::failed("No previews returned");
  // Further previews in the answer are ignored.
  auto& preview = previews->previews->front();
  if (!preview.generated_voice_id) return DesignVoiceResult::failed("No generated_voice_id in preview response");
  auto second = post_json(*call, "/text-to-voice",
                          json{{"generated_voice_id", *preview.generated_voice_id},
                               {"voice_name", fmt::format("{} {} {}", args.age, args.gender, args.accent)},
                               {"voice_description", description}});
  if (!second) return DesignVoiceResult::failed(fmt::format("Network error: {}", second.error().message));
  if (second->status >= 400) {
    return DesignVoiceResult::failed(fmt::format("ElevenLabs create-from-preview error {}: {}", second->status, error_body(*call, *second)));
  }
  auto created = codec::decode_text<ElAddVoiceResponse>(second->body);
  if (!created) return DesignVoiceResult::failed(fmt::format("Failed to parse create-from-preview response: {}", created.error()));
  if (!created->voice_id) return DesignVoiceResult::failed("create-from-preview returned no voice_id");
  DesignVoiceResult result;
  result.success = true;
  // Despite the field's name, this is the id of the stored voice from the second answer, not the
  // preview's generated_voice_id.
  result.generated_voice_id = std::move(created->voice_id);
  return result;
}

TtsPreviewResult elevenlabs_tts_preview_sync(TtsPreviewArgs args) {
  auto call = start();
  if (!call) return TtsPreviewResult::failed(std::move(call.error()));
  std::string path = "/text-to-speech/" + percent_encode(args.voice_id);
  // The language travels in the query, not in the JSON body, and so needs encoding as well.
  if (args.language_code) path += "?language_code=" + percent_encode(*args.language_code);
  json body{{"text", args.text}, {"model_id", args.model_id.value_or(std::string(kDefaultTtsModel))}};
  // The settings are a codec value while the body is an nlohmann one; the compact text carries
  // them across.
  if (args.voice_settings) body["voice_settings"] = json::parse(codec::write_compact(*args.voice_settings));
  // Calls send directly because post_json has no place for the accept header.
  auto answer = send(*call, "POST", std::move(path), {{"content-type", "application/json"}, {"accept", "audio/mpeg"}}, body.dump());
  if (!answer) {
    // An oversized answer means the service was reached, so it is reported as a reading failure
    // and not as a network error.
    if (answer.error().kind == http_client::Error::Kind::kTooLarge) {
      return TtsPreviewResult::failed(fmt::format("Failed to read audio: {}", answer.error().message));
    }
    return TtsPreviewResult::failed(fmt::format("Network error: {}", answer.error().message));
  }
  if (answer->status >= 400) return TtsPreviewResult::failed(fmt::format("ElevenLabs TTS error {}: {}", answer->status, error_body(*call, *answer)));
  // Comes after the status check, so an error answer's text is never stored as audio.
  auto written = write_preview(args.save_path, answer->body);
  if (!written) return TtsPreviewResult::failed(fmt::format("Failed to write audio: {}", written.error()));
  TtsPreviewResult result;
  result.success = true;
  result.audio_path = written->string();
  return result;
}

}  // namespace quillmere::elevenlabs_api

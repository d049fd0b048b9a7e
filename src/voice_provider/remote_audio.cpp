/*
 * Carries a speech request from the bearer-key POST to a written file and a data URL, and decides
 * which local files a request may write or send along. A provider calls check_audio_save_path
 * first and post_speech second, since post_speech itself checks the target only after the answer
 * has arrived. post_speech turns each failure into a worded result and hands a good body to
 * save_remote_audio, which resolves the target again at write time. local_reference_data_url works
 * the other way, turning a permitted local sample into text for a request. Nothing is kept in
 * memory between calls.
 */
#include "voice_provider/remote_audio.h"

#include <system_error>

#include <fmt/format.h>

#include "agent_media/data_url.h"
#include "app/picked_paths.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "media_calls/media_save.h"
#include "media_source/media_access.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/local_provider.h"

namespace quillmere::voice_provider {

namespace fs = std::filesystem;

namespace {

// A speech request's whole time: long texts take the services minutes.
constexpr std::chrono::seconds kSpeechTimeout{180};

}  // namespace

http_client::Outcome<http_client::Response> post_with_bearer(const std::string& url, const std::string& key,
                                                             std::string content_type, std::string body,
                                                             std::chrono::seconds timeout) {
  http_client::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", std::move(content_type)}};
  request.body = std::move(body);
  request.total_timeout = timeout;
  // The idle limit equals the total one, so a service that stays silent while it synthesises is
  // not cut off early.
  request.idle_timeout = timeout;
  // This covers the client's own error texts; an answer's body must still pass through
  // redacted_body before it is quoted.
  request.secrets = {key};
  // An answer past 64 MiB fails as kTooLarge, which post_speech words apart from other transport
  // errors.
  request.max_body_bytes = kMaxRemoteAnswerBytes;
  return http_client::perform(request);
}

std::string redacted_body(std::string_view body, const std::string& key) {
  return http_client::redact(std::string(body), {key});
}

std::string answer_media_type(const http_client::Response& response) {
  auto type = response.header("content-type");
  return type ? media_source::media_type_of(*type) : std::string();
}

namespace {

// <data>/cache/voice_tts, when no step of it is a link or a file.
Result<fs::path> voice_cache_folder() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::move(data.error()));
  const fs::path folder = *data / "cache" / "voice_tts";
  // The folder is only checked here, not made; save_remote_audio creates it afterwards.
  if (auto checked = layout::DataFolder::inside(*data, folder); !checked) {
    return fail(fmt::format("{} is not a plain folder", checked.error().at.string()));
  }
  return folder;
}

}  // namespace

// The two branches mirror those of save_remote_audio and must stay in step with them. A save path
// that is present but empty still takes the first branch, not the cache.
Status check_audio_save_path(const std::optional<std::string>& save_path) {
  if (save_path) {
    auto target = media_calls::agent_media_target_making_folders(*save_path);
    if (!target) return fail(std::move(target.error()));
    return {};
  }
  auto folder = voice_cache_folder();
  if (!folder) return fail(std::move(folder.error()));
  return {};
}

Result<fs::path> save_remote_audio(std::string_view prefix, std::string_view ext, const std::optional<std::string>& save_path,
                                   std::string_view bytes) {
  if (save_path) {
    auto target = media_calls::agent_media_target_making_folders(*save_path);
    if (!target) return fail(std::move(target.error()));
    if (auto written = fsio::atomic_replace(*target, bytes); !written) return fail(std::move(written.error()));
    // Gives back the path as the caller wrote it, not the resolved target.
    return fs::path(*save_path);
  }
  auto checked = voice_cache_folder();
  if (!checked) return fail(std::move(checked.error()));
  const fs::path& folder = *checked;
  if (auto ec = fsio::create_private_dirs(folder)) return fail(fmt::format("Failed to create {}: {}", folder.string(), ec.message()));
  const std::uint64_t millis = now_unix_millis();
  // The first try is named like tensorx_tts_1700000000000.mp3, the next
  // tensorx_tts_1700000000000-1.mp3, and so on up to -9999.
  for (unsigned n = 0; n < 10000; ++n) {
    const fs::path path =
        folder / (n == 0 ? fmt::format("{}_tts_{}.{}", prefix, millis, ext) : fmt::format("{}_tts_{}-{}.{}", prefix, millis, n, ext));
    // There are three outcomes: an error ends the search, false means the name is taken and the
    // next is tried, true means the bytes are written. Mode 0600 leaves the file to its owner
    // alone.
    auto created = fsio::create_new(path, bytes, 0600);
    if (!created) return fail(std::move(created.error()));
    if (*created) return path;
  }
  return fail(fmt::format("No free name for the audio in {}", folder.string()));
}

VoiceTtsResult post_speech(const SpeechService& service, const std::string& base, const std::string& key,
                           std::string body, const std::optional<std::string>& save_path) {
  auto answer = post_with_bearer(base + "/audio/speech", key, "application/json", std::move(body), kSpeechTimeout);
  if (!answer) {
    if (answer.error().kind == http_client::Error::Kind::kTooLarge)
      return VoiceTtsResult::failed(fmt::format("Failed to read {} audio bytes: {}", service.label, answer.error().message));
    return VoiceTtsResult::failed(fmt::format("{} request failed: {}", service.label, answer.error().message));
  }
  if (answer->status < 200 || answer->status >= 300) {
    return VoiceTtsResult::failed(
        fmt::format("{} /audio/speech (HTTP {}): {}", service.label, answer->status, redacted_body(answer->body, key)));
  }
  // One media type drives both the service's file extension and the MIME type in the data URL.
  const std::string type = answer_media_type(*answer);
  auto saved = save_remote_audio(service.id, service.audio_ext(type), save_path, answer->body);
  if (!saved) return VoiceTtsResult::failed(fmt::format("Failed to write audio: {}", saved.error()));
  return {.success = true, .audio_path = saved->string(), .audio_url = audio_data_url(audio_mime(type), answer->body),
          .error = {}};
}

// The bytes "abc" as audio/mpeg give "data:audio/mpeg;base64,YWJj".
std::string audio_data_url(std::string_view mime, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime, crypto::base64_encode(bytes));
}

namespace {

// The pool sample `path` names (as written, or the same file), read from the pool itself.
std::optional<fs::path> pool_sample(const fs::path& path, const std::optional<std::string>& agentname) {
  if (!agentname || agentname->empty()) return std::nullopt;
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist. A failure lands in ec and
  // only rules out the comparison by resolved path, not the one by spelling.
  const fs::path canonical = fs::weakly_canonical(path, ec);
  for (const fs::path& sample : reference_voice_pool(*agentname)) {
    if (sample == path.lexically_normal()) return sample;
    std::error_code sample_ec;
    const fs::path sample_canonical = fs::weakly_canonical(sample, sample_ec);
    // Both error codes must be clear: a failed call returns an empty path, and two empty paths
    // would compare equal.
    if (!ec && !sample_ec && sample_canonical == canonical) return sample;
  }
  return std::nullopt;
}

// The file the user picked that `path` names, link-free.
std::optional<fs::path> picked_file(const fs::path& path) {
  std::error_code ec;
  // Unlike weakly_canonical this needs the file to exist, so a missing file is refused here.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !app::is_picked_path(canonical)) return std::nullopt;
  return canonical;
}

}  // namespace

// A relative path leaves allowed empty and is refused like any other. The pool is tried before the
// picked files, and what gets read is the path those checks returned, not the text of the request.
Result<std::string> local_reference_data_url(const std::string& path_text, const std::optional<std::string>& agentname) {
  const fs::path path(path_text);
  std::optional<fs::path> allowed;
  if (path.is_absolute()) {
    allowed = pool_sample(path, agentname);
    if (!allowed) allowed = picked_file(path);
  }
  if (!allowed) return fail(std::string("only a reference voice sample of the speaking agent or a file you picked is sent"));
  return agent_media::audio_file_to_data_url(*allowed);
}

}  // namespace quillmere::voice_provider

/*
 * Uploads one audio file to the speech service and turns the answer, or whatever went wrong, into
 * a result record. scribe_batch_transcribe is the entry for the page: it resolves the path,
 * demands that it was picked, and hands the resolved path to scribe_batch_transcribe_sync. That
 * one does not ask about picking, so its callers must have settled the right to read the file. It
 * checks key, size, readability and leading bytes in turn, posts the body made by batch_body, and
 * copies the members it knows from the JSON reply.
 */
#include "scribe_stt/batch.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/picked_paths.h"
#include "elevenlabs_api/calls.h"
#include "http_client/http_client.h"
#include "providers/api_keys.h"
#include "scribe_stt/realtime.h"

namespace quillmere::scribe_stt {

namespace fs = std::filesystem;

namespace {

constexpr auto kTimeout = std::chrono::seconds(120);

// Strips ASCII white space at both ends; a text of nothing else becomes empty, which the error
// path relies on.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Reads the length of each character from its first byte and then requires that many continuation
// bytes. 0xE2 announces three bytes; a character cut off at the end of the text, or a continuation
// byte in first place, makes the whole text invalid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The first `max` bytes, cut back to the last whole character.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[end] is the first byte left out. If it continues a character, the cut would split it, so the
  // end moves back to that character's first byte. With a limit of 300 and a three-byte character
  // at offsets 299 to 301, 299 bytes are kept.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

// A missing member and one of another type look alike to the caller: both give no value, never an
// exception.
std::optional<std::string> json_text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}
std::optional<double> json_number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

}  // namespace

// Compares magic bytes at fixed offsets. The helper checks the length first, so a head shorter
// than a signature simply does not match.
bool looks_like_audio(std::string_view h) {
  auto at = [&](std::size_t off, std::string_view magic) { return h.size() >= off + magic.size() && h.substr(off, magic.size()) == magic; };
  if (at(0, "RIFF") && at(8, "WAVE")) return true;
  if (at(0, "ID3") || at(0, "OggS") || at(0, "fLaC") || at(0, "#!AMR")) return true;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return true;
  if (at(0, "\x1a\x45\xdf\xa3")) return true;  // WebM / Matroska
  if (at(4, "ftyp")) return true;              // MP4 family (m4a, mp4 audio)
  // Tests for a frame's eleven leading one bits: all of the first byte and the top three of the
  // second. 0xFF 0xFB passes, since 0xFB & 0xE0 is 0xE0.
  if (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xff && (static_cast<unsigned char>(h[1]) & 0xe0) == 0xe0)
    return true;  // an MPEG audio frame (mp3, aac in ADTS)
  return false;
}

// An option that is not set is left out entirely, whereas a diarize of false is sent as "false".
std::string batch_body(const ScribeBatchArgs& args, const std::string& boundary, const std::string& file_name,
                       const std::string& bytes) {
  std::string body;
  auto field = [&](std::string_view name, std::string_view value) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
  };
  field("model_id", args.model_id);
  if (args.language_code) field("language_code", *args.language_code);
  if (args.diarize) field("diarize", *args.diarize ? "true" : "false");
  if (args.num_speakers) field("num_speakers", std::to_string(*args.num_speakers));
  if (args.file_format) field("file_format", *args.file_format);
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\nContent-Type: "
                      "application/octet-stream\r\n\r\n",
                      boundary, file_name);
  // Appended as raw bytes, so zero bytes and line ends in the audio are kept.
  body += bytes;
  // The line break before the closing delimiter belongs to the delimiter and does not become part
  // of the file.
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

ScribeBatchResult scribe_batch_transcribe_sync(ScribeBatchArgs args) {
  auto key = providers::get_provider_api_key_from_store("elevenlabs");
  if (!key) return ScribeBatchResult::refused("ElevenLabs API key not configured.");
  std::error_code ec;
  const fs::path path(args.audio_path);
  const auto size = fs::file_size(path, ec);
  // Checked before the read, so an oversized file is not loaded into memory. Exactly
  // kMaxAudioBytes is still accepted. A failure to get the size is left for the open below to
  // report.
  if (!ec && size > kMaxAudioBytes)
    return ScribeBatchResult::refused(fmt::format("the audio file is larger than {} bytes", kMaxAudioBytes));
  std::ifstream in(path, std::ios::binary);
  // A directory is tested for separately, because opening one as a stream can succeed on some
  // platforms.
  if (!in || fs::is_directory(path, ec)) {
    const std::error_code why = ec ? ec : std::error_code(errno ? errno : ENOENT, std::generic_category());
    return ScribeBatchResult::refused("the audio file is unreadable: " + why.message());
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return ScribeBatchResult::refused("the audio file is unreadable: read error");
  // Looks at no more than the first 64 bytes. An empty file is not refused here.
  if (!bytes.empty() && !looks_like_audio(std::string_view(bytes).substr(0, 64)))
    return ScribeBatchResult::refused("the file is not audio by its contents");
  std::string file_name = path.has_filename() ? path.filename().string() : std::string("audio.wav");
  // Size and clock make the boundary differ from request to request. The remainder of 10^19 keeps
  // the number within 64 bits, whose largest value is about 1.8 * 10^19.
  const std::string boundary =
      fmt::format("--qm-scribe-{}-{}", bytes.size(), static_cast<unsigned long long>(now_nanos() % 10'000'000'000'000'000'000ull));
  auto base = elevenlabs_api::el_api_base();
  if (!base) return ScribeBatchResult::refused("the batch request failed (transport)");
  http_client::Request request;
  request.method = "POST";
  request.url = *base + "/speech-to-text";
  // The header names the bare boundary; batch_body puts two further dashes before it at each
  // delimiter.
  request.headers = {{"xi-api-key", *key}, {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  request.body = batch_body(args, boundary, file_name, bytes);
  request.total_timeout = kTimeout;
  request.idle_timeout = kTimeout;
  auto response = http_client::perform(request);
  if (!response) return ScribeBatchResult::refused("the batch request failed (transport)");
  if (response->status >= 400) {
    // A body that is not UTF-8 is treated as empty, so unreadable bytes do not end up in the
    // message shown for the error.
    std::string body = valid_utf8(response->body) ? trim(response->body) : std::string();
    // The limit counts bytes and not characters, and the ellipsis comes on top of it.
    if (body.size() > 300) body = cut_utf8(body, 300) + "…";
    if (body.empty()) return ScribeBatchResult::refused("the batch request failed (transport)");
    return ScribeBatchResult::refused("the batch request failed: " + body);
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(response->body);
  } catch (const std::exception& e) {
    return ScribeBatchResult::refused(std::string("the parse failed: ") + e.what());
  }
  ScribeBatchResult r;
  r.success = true;
  // JSON that is not an object still counts as success, with every optional member left empty.
  if (doc.is_object()) {
    r.text = json_text(doc, "text");
    r.language_code = json_text(doc, "language_code");
    r.language_probability = json_number(doc, "language_probability");
    r.audio_duration_secs = json_number(doc, "audio_duration_secs");
    r.transcription_id = json_text(doc, "transcription_id");
  }
  return r;
}

// Resolves links and ".." before the check, and passes the resolved path on, so that the path
// checked is also the path read. A file that does not exist fails to resolve and gets the same
// refusal as one that was not picked.
ScribeBatchResult scribe_batch_transcribe(ScribeBatchArgs args) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(args.audio_path), ec);
  if (ec || !app::is_picked_path(canonical))
    return ScribeBatchResult::refused("the audio file is not one you picked");
  args.audio_path = canonical.string();
  return scribe_batch_transcribe_sync(std::move(args));
}

}  // namespace quillmere::scribe_stt

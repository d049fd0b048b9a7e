/*
 * Speaks a text with a local engine and returns the WAV file it wrote. tts() picks the voice,
 * reserves an output name, fills one request record and chooses the engine by the model's registry
 * row, then by model id. The reserved file ties the steps together: output_wav_path_in creates it
 * empty, the engine gets it as out_path, and tts() removes it if the engine fails and it is still
 * empty. The pool functions supply the voice to clone when the request names none.
 */
#include "voice_provider/local_provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "llama_tts/llama_tts.h"
#include "model_store_core/registry/suggested.h"
#include "moss_fork/realtime_session.h"
#include "moss_nano/nano_synthesize.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/delivery.h"

namespace quillmere::voice_provider {

namespace fs = std::filesystem;

namespace {

bool is_pool_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return false;
  // extension() includes the dot, which substr(1) drops: "a.MP3" gives "mp3". A file named just
  // ".mp3" has no extension by the library's rules and was refused above.
  ext = utils::ascii_lowercase(std::string_view(ext).substr(1));
  for (std::string_view known : {"mp3", "wav", "flac", "ogg", "opus", "m4a", "aac"})
    if (ext == known) return true;
  return false;
}

std::string refusal_text(const layout::Refusal& r) {
  switch (r.kind) {
    case layout::Refusal::Kind::kLink: return fmt::format("{} is a symbolic link", r.at.string());
    case layout::Refusal::Kind::kNotAFolder: return fmt::format("{} is not a folder", r.at.string());
    case layout::Refusal::Kind::kOutside: return fmt::format("{} is outside the data directory", r.at.string());
  }
  // Reached only by a kind outside the cases above; it gives the function a value on that path
  // too.
  return "refused";
}

}  // namespace

std::vector<fs::path> reference_voice_pool_in(const layout::DataDir& data_dir, std::string_view agentname) {
  std::vector<fs::path> pool;
  const layout::DataDir data = layout::DataDir::adopt(data_dir);
  auto folder = layout::DataFolder::inside(data, data_dir / "agents" / fs::path(std::string(agentname)) / "References" / "Voice" / "Clean");
  // An empty agent name must be refused here: the joined path would collapse to
  // agents/References/Voice/Clean, which belongs to no agent.
  if (!folder || agentname.empty()) return pool;
  std::error_code ec;
  fs::directory_iterator it(folder->path(), ec), end;
  // The error_code forms do not throw. A folder that cannot be opened skips the loop, and an error
  // midway ends it with the samples found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A link inside the pool is not followed: only the folder's own regular files are samples.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (is_pool_extension(it->path())) pool.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the pool's first sample, the one
  // agent_reference_sample picks, the same from run to run.
  std::sort(pool.begin(), pool.end());
  return pool;
}

std::vector<fs::path> reference_voice_pool(std::string_view agentname) {
  auto data = layout::DataDir::find();
  if (!data) return {};
  return reference_voice_pool_in(*data, agentname);
}

std::optional<fs::path> agent_reference_sample(std::string_view agentname) {
  auto pool = reference_voice_pool(agentname);
  if (pool.empty()) return std::nullopt;
  return pool.front();
}

ort_tts::VoiceRef local_voice_ref(const std::optional<std::string>& voice, const std::optional<std::string>& agentname) {
  if (!voice || voice->empty()) {
    if (agentname)
      if (auto sample = agent_reference_sample(*agentname)) return ort_tts::VoiceReference{*sample};
    return ort_tts::DefaultVoice{};
  }
  const std::string_view v = *voice;
  if (v.starts_with("style:")) {
    // "style:" is 6 characters long, so a size of 6 means no name follows. "style:anna" and plain
    // "anna" both give the named voice "anna".
    if (v.size() == 6) return ort_tts::DefaultVoice{};
    return ort_tts::VoiceStyleName{std::string(v.substr(6))};
  }
  if (v.starts_with("agentref:")) return ort_tts::VoiceReference{fs::path(std::string(v.substr(9)))};
  return ort_tts::VoiceStyleName{*voice};
}

Result<fs::path> output_wav_path_in(const layout::DataDir& data) {
  const fs::path dir = data / ".scratch" / "tts";
  // Must come before create_directories, which would follow a link already present in the path and
  // create folders behind it.
  auto folder = layout::DataFolder::inside(data, dir);
  if (!folder) return fail(fmt::format("Failed to create {}: {}", dir.string(), refusal_text(folder.error())));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));
  const std::uint64_t millis = now_unix_millis();
  for (unsigned n = 0;; ++n) {
    const fs::path path = dir / (n == 0 ? fmt::format("local-tts-{}.wav", millis) : fmt::format("local-tts-{}-{}.wav", millis, n));
    // O_EXCL makes the test for the name and its creation one step. Of two calls in millisecond
    // 5000, one gets local-tts-5000.wav, while the other sees EEXIST and moves on to
    // local-tts-5000-1.wav.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; other errors would repeat. The limit on n keeps the
    // loop finite.
    if (errno != EEXIST || n >= 10000)
      return fail(fmt::format("Failed to create {}: {}", path.string(), std::strerror(errno)));
  }
}

VoiceTtsResult LocalVoiceProvider::tts(const VoiceTtsArgs& args) const {
  if (!args.model_id || args.model_id->empty()) return VoiceTtsResult::failed(std::string(kLocalNeedsModel));
  const std::string& model = *args.model_id;
  auto data = layout::DataDir::locate(kLocalNoDataDir);
  if (!data) return VoiceTtsResult::failed(data.error());
  ort_tts::TtsRequest request;
  request.voice = local_voice_ref(args.voice, args.agentname);
  // From here on an empty file exists on disk, so a later failure has to go through the cleanup
  // below.
  auto out = output_wav_path_in(*data);
  if (!out) return VoiceTtsResult::failed(out.error());
  request.model_id = model;
  request.text = args.text;
  request.language = resolve_local_language(model, args.language, args.text);
  request.out_path = *out;
  request.instruct = args.emotion_prompt;

  using model_store::EngineLane;
  // A placeholder, since a Result must hold a value or an error; each branch below replaces it.
  Result<fs::path> written = fail(std::string());
  const auto* row = model_store::registry::suggested_by_id(model);
  // A model without a registry row goes to the llama engine. The null test has to stay first,
  // because the other conditions read through row.
  if (!row || row->engine_lane == EngineLane::LlamaServer || row->engine_lane == EngineLane::SdServer) {
    written = llama_tts::synthesize_with_llama_tts(request);
  } else if (row->engine_lane == EngineLane::MossFork) {
    written = moss_fork::synthesize_with_moss_fork(request);
  } else if (model == "moss-tts-nano") {
    // The lanes are used up by now, so the remaining models are told apart by id.
    written = moss_nano::synthesize_with_moss_nano(request);
  } else if (model == "supertonic-3") {
    written = ort_tts::synthesize_with_supertonic(request);
  } else {
    written = fail(fmt::format("local_runtime: no ort engine driver serves '{}' yet (the lane exists, the driver does not)", model));
  }
  if (!written) {
    // The reserved name holds nothing: leave no empty file behind.
    std::error_code ec;
    // The size test keeps whatever an engine wrote before it failed; only the untouched
    // reservation is deleted.
    if (fs::is_regular_file(*out, ec) && fs::file_size(*out, ec) == 0) fs::remove(*out, ec);
    return VoiceTtsResult::failed(written.error());
  }
  VoiceTtsResult result;
  result.success = true;
  // A path may hold bytes that are not UTF-8, so this text can differ from the real name. The file
  // is therefore read through the path itself.
  result.audio_path = utils::utf8_lossy(written->string());
  result.audio_url = file_data_url(*written, "audio/wav");
  return result;
}

}  // namespace quillmere::voice_provider

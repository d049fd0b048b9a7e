/*
 * Stores an agent's voice samples, candidates and metadata as encrypted files and takes part in
 * re-sealing them when the key changes. Calls that name an agent go through agent_data first,
 * which finds the data folder and checks the name before any path is built from it. Audio from
 * both slots and the candidate pool is written by write_audio_source, while metadata has its own
 * read, write and delete path. sealed_voice_files repeats the folder layout for the key change, so
 * a new place for voice files has to be added there too.
 */
#include "agent_media/voice_store.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "agent_media/media_folders.h"
#include "agent_media/media_kinds.h"
#include "codec/text_reader.h"
#include "codec/writer.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/rekey_registry.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace fs = std::filesystem;

namespace {

// Shared by listing and clearing, so clearing an audio folder leaves files with other extensions
// alone, such as the metadata JSON.
bool audio_ext(std::string_view ext) { return is_audio_ext(ext); }

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The name check matters because the path helpers are given the agent name as it stands and it
// becomes a folder in the path.
Result<layout::DataDir> agent_data(std::string_view agent) {
  auto data = media_data_dir();
  if (!data) return data;
  if (auto st = require_plain_name(agent); !st) return std::unexpected(st.error());
  return data;
}

// Expects a filename that already passed require_plain_name, as both callers ensure; it is joined
// to the folder here without another check.
Result<std::string> save_sample(const fs::path& folder, std::string_view filename, std::string_view source,
                                const SourcePolicy& policy) {
  const fs::path target = folder / std::string(filename);
  if (auto st = write_audio_source(target, source, policy); !st) return std::unexpected(st.error());
  return utils::utf8_lossy(target.native());
}

// Every file of the voice tree of every agent that is sealed.
std::vector<fs::path> sealed_voice_files(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator agents(data / "agents", ec);
  if (ec) return out;
  auto take_sealed = [&](const fs::path& file) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link is not a regular file here and its target is
    // not re-sealed through it.
    if (!fs::is_regular_file(fs::symlink_status(file, type_ec))) return;
    std::ifstream in(file, std::ios::binary);
    std::string head(crypto::kBlobMagic.size(), '\0');
    // Only as many bytes as the magic has are read. A file shorter than that fails the read and is
    // passed over, so an empty file is never taken for a sealed one.
    if (in.read(head.data(), static_cast<std::streamsize>(head.size())) && crypto::looks_sealed(head))
      out.push_back(file);
  };
  // The error_code forms of construction and increment report trouble through ec instead of
  // throwing; a default-constructed iterator marks the end.
  for (const fs::directory_iterator end; agents != end; agents.increment(ec)) {
    if (ec) break;
    const fs::path agent = agents->path();
    const fs::path voice = agent / "References" / "Voice";
    // The metadata file lies directly in Voice, outside the three folders listed below, so it
    // needs its own call.
    take_sealed(voice / "_voice_meta.json");
    for (const fs::path& folder : {voice / "Clean", voice / "Style", agent / ".meta" / "wizard_pool" / "Voice"}) {
      std::error_code list_ec;
      fs::directory_iterator it(folder, list_ec);
      // An agent need not have all three folders; one that cannot be opened is skipped and the
      // next is tried.
      if (list_ec) continue;
      for (const fs::directory_iterator stop; it != stop; it.increment(list_ec)) {
        if (list_ec) break;
        take_sealed(it->path());
      }
    }
  }
  return out;
}

}  // namespace

Status write_audio_source(const fs::path& dest, std::string_view source, const SourcePolicy& policy) {
  // The reader opens a sealed local source, so a candidate copied into a slot arrives here as
  // plain audio and is sealed afresh below, not sealed twice.
  auto bytes = read_media_source(source, MediaKind::kAudio, policy);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto st = crypto::write_encrypted_file(dest, *bytes); !st)
    return std::unexpected(fmt::format("Write failed: {}", st.error()));
  return {};
}

Result<std::vector<std::string>> list_audio_files(const fs::path& dir) { return list_files_by_ext(dir, audio_ext); }

Status clear_audio_dir(const fs::path& dir) { return clear_files_by_ext(dir, audio_ext); }

Result<std::string> save_agent_reference_audio(std::string_view agent, std::string_view slot,
                                               std::string_view filename, std::string_view source,
                                               const SourcePolicy& policy) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  // Only the check counts here, the directory name itself is not used: an unknown slot is refused
  // before the filename is looked at.
  if (auto name = voice_slot_dir(slot); !name) return std::unexpected(name.error());
  if (auto st = require_plain_name(filename); !st) return std::unexpected(st.error());
  auto folder = agent_voice_reference_dir(*data, agent, slot);
  if (!folder) return std::unexpected(folder.error());
  auto saved = save_sample(*folder, filename, source, policy);
  if (!saved) return saved;
  // The clean slot holds one sample: the others go once the new one is safely stored.
  if (slot == "clean") {
    // The filename passed last is the one spared. With "a.mp3" in the slot, saving "b.wav" stores
    // "b.wav" and then removes "a.mp3"; saving "a.mp3" again replaces it and removes nothing. If
    // the clearing fails, the caller gets an error although the new sample is already stored.
    if (auto st = clear_files_by_ext(*folder, audio_ext, filename); !st) return std::unexpected(st.error());
  }
  return saved;
}

Result<std::vector<std::string>> list_agent_reference_audio(std::string_view agent, std::string_view slot) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  auto folder = agent_voice_reference_dir(*data, agent, slot);
  if (!folder) return std::unexpected(folder.error());
  // Names come from the folder listing alone, so no sample is decrypted and listing needs no key.
  return list_audio_files(*folder);
}

Status delete_agent_reference_audio(std::string_view agent, std::string_view slot, std::string_view filename) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  auto folder = agent_voice_reference_dir(*data, agent, slot);
  if (!folder) return std::unexpected(folder.error());
  auto removed = delete_inside(*folder, filename);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<std::string> save_voice_candidate(std::string_view agent, std::string_view filename, std::string_view source,
                                         const SourcePolicy& policy) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  // The ".mp3" ending makes an unnamed candidate visible to audio_ext, whatever audio kind the
  // bytes hold.
  const std::string name = blank(filename) ? fmt::format("{}_candidate.mp3", epoch_millis()) : std::string(filename);
  // Checked after the default name is filled in, as a blank name is allowed here, and before the
  // folder is created, so a refused name leaves nothing behind.
  if (auto st = require_plain_name(name); !st) return std::unexpected(st.error());
  const fs::path folder = agent_voice_candidates_dir(*data, agent);
  // write_audio_source expects an existing folder, and an agent's first candidate may come before
  // there is one.
  if (auto st = create_folder(folder); !st) return std::unexpected(st.error());
  return save_sample(folder, name, source, policy);
}

Result<std::vector<std::string>> list_agent_voice_candidates(std::string_view agent) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  return list_audio_files(agent_voice_candidates_dir(*data, agent));
}

Status clear_agent_voice_candidates(std::string_view agent) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  // Removes sealed and plain candidates alike, since the filter looks at the extension and not at
  // the contents.
  return clear_audio_dir(agent_voice_candidates_dir(*data, agent));
}

Status delete_agent_voice_candidate(std::string_view agent, std::string_view filename) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  auto removed = delete_inside(agent_voice_candidates_dir(*data, agent), filename);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<codec::Value> read_voice_meta(std::string_view agent) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  const fs::path path = voice_meta_path(*data, agent);
  std::error_code ec;
  // Absence is a normal answer and gives a null value. A link whose target is missing still counts
  // as present, so it goes on to the read below and is not reported as null.
  if (!fs::exists(fs::symlink_status(path, ec))) return codec::Value();
  auto text = crypto::read_encrypted_file(path);
  if (!text) return std::unexpected(fmt::format("Failed to read voice meta: {}", text.error()));
  // Reading and parsing fail with different texts, so a file that cannot be opened can be told
  // from one that opens but holds malformed text.
  auto value = codec::parse(*text);
  if (!value) return std::unexpected(fmt::format("Failed to parse voice meta: {}", value.error()));
  return value;
}

Status save_voice_meta(std::string_view agent, const codec::Value& meta) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  const fs::path path = voice_meta_path(*data, agent);
  // Metadata can be saved before any sample exists, so the Voice folder may have to be made first.
  // This error is passed on as it is, without the "Failed to write" prefix.
  if (auto st = create_folder(path.parent_path()); !st) return st;
  if (auto st = crypto::write_encrypted_file(path, codec::write_pretty(meta)); !st)
    return std::unexpected(fmt::format("Failed to write voice meta: {}", st.error()));
  return {};
}

Status delete_voice_meta(std::string_view agent) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  if (auto st = fsio::remove_file(voice_meta_path(*data, agent)); !st)
    return std::unexpected(fmt::format("Failed to delete voice meta: {}", st.error()));
  return {};
}

// Counts files by extension without opening them, so the answer does not show whether a sample can
// be decrypted.
Result<VoiceReferenceStatus> voice_reference_status(std::string_view agent) {
  auto data = agent_data(agent);
  if (!data) return std::unexpected(data.error());
  // Spelled out here instead of taken from agent_voice_reference_dir; it has to name the same
  // folder that saves into the clean slot use, or the count would miss them.
  const fs::path clean = *data / "agents" / std::string(agent) / "References" / "Voice" / "Clean";
  auto files = list_audio_files(clean);
  // A folder that cannot be listed counts as zero samples and not as an error; one audio file
  // gives {true, 1}.
  const std::size_t count = files ? files->size() : 0;
  return VoiceReferenceStatus{count > 0, count};
}

void install_voice_rekey() {
  // The two callbacks work as a pair: collect names the files, and reseal turns one file's old
  // contents into new contents. reseal ignores the path and writes nothing itself, so samples and
  // metadata are treated alike.
  crypto::register_rekey_participant({
      .name = "agent_media.voice",
      .collect = sealed_voice_files,
      .reseal = [](const fs::path&, std::string_view contents, crypto::KeyView old_key,
                   crypto::KeyView new_key) -> Result<std::string> {
        // A file that only begins with the magic but does not open is not ours: left as it is.
        auto plain = crypto::decrypt_bytes(contents, old_key);
        // Returning the contents unchanged counts as success, so one such file does not make the
        // callback report a failure for the password change.
        if (!plain) return std::string(contents);
        std::string sealed = crypto::encrypt_bytes(*plain, new_key);
        // Wipes the decrypted voice data before its memory is released. OPENSSL_cleanse is used
        // because the compiler may drop a plain memset on a buffer that is not read again.
        OPENSSL_cleanse(plain->data(), plain->size());
        return sealed;
      },
  });
}

}  // namespace quillmere::agent_media

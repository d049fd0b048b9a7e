#include "crypto/rekey_registry.h"

#include <algorithm>
#include <mutex>

namespace quillmere::crypto {

namespace {

// Where the stores built so far seal whole blobs. An agent's Files (received, generated and
// quarantined files), References (pictures and voice samples) and .scratch (its working
// documents), and a chat session's attachments, hold what the user and the agents put there,
// never a sealed record.
std::vector<SealedFolder> builtin_sealed_folders() {
  return {
      {"account", "user", true, {"attachments"}},
      {"agents", "agents", true, {"Files", "References", ".scratch", "attachments"}},
      {"workspaces", "workspaces", true, {}},
      {"workspace registry", "", false, {}},
  };
}

struct Registry {
  std::mutex mutex;
  std::vector<RekeyParticipant> participants;
  std::vector<SealedFolder> folders = builtin_sealed_folders();
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_rekey_participant(RekeyParticipant participant) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.participants.begin(), r.participants.end(),
                         [&](const RekeyParticipant& p) { return p.name == participant.name; });
  if (it != r.participants.end()) {
    *it = std::move(participant);
  } else {
    r.participants.push_back(std::move(participant));
  }
}

void register_sealed_folder(SealedFolder folder) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.folders.begin(), r.folders.end(), [&](const SealedFolder& f) { return f.store == folder.store; });
  if (it != r.folders.end()) {
    *it = std::move(folder);
  } else {
    r.folders.push_back(std::move(folder));
  }
}

std::vector<SealedFolder> sealed_folders() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.folders;
}

void unregister_sealed_folder(std::string_view store) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.folders, [&](const SealedFolder& f) { return f.store == store; });
}

std::vector<RekeyParticipant> rekey_participants() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.participants;
}

void unregister_rekey_participant(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.participants, [&](const RekeyParticipant& p) { return p.name == name; });
}

}  // namespace quillmere::crypto

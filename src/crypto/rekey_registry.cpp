#include "crypto/rekey_registry.h"

#include <algorithm>
#include <mutex>

namespace quillmere::crypto {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<RekeyParticipant> participants;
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

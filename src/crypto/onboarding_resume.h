// The boot step that resumes an interrupted onboarding: when the data directory's authentication
// record says an onboarding is under way with a bridge device, the vault is unlocked with the key
// the keyring cached for that device, provided it opens this instance. Failures are logged
// (Warn) and leave the vault locked; nothing is returned.
#pragma once

namespace quillmere::crypto {

void resume_onboarding_unlock();

}  // namespace quillmere::crypto

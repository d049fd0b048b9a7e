// "Stay logged in": while on, the master key is kept in the OS keyring under a random device id
// named by auth.json, so a later start can unlock the vault without the password.
#pragma once

#include "utils/result.h"

namespace quillmere::user {

// Switching on needs the unlocked vault; switching off deletes the entry (outcome ignored).
// The account record is updated under its writer lock.
Status set_stay_logged_in(bool enabled);
Result<bool> is_stay_logged_in_enabled();
// True when the vault was unlocked from the keyring entry the account names.
Result<bool> try_stay_logged_in_unlock();

}  // namespace quillmere::user

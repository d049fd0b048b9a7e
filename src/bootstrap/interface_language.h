// The interface language at boot: the process-wide locale of the message catalogue is set from
// `preferred_language` in the user configuration. A change made after boot takes effect at the
// next start. Nothing here fails: every problem ends in "en".
#pragma once

#include <optional>
#include <string>

namespace quillmere::bootstrap {

// The supported language named by `preferred_language` of <data>/user/settings/user_config.json;
// nothing when there is no data directory, the file is missing, sealed while the vault is
// locked, not JSON, or names no supported language.
std::optional<std::string> resolve_locale();

// Sets the current locale to resolve_locale() or "en" and logs the choice. Called once at boot.
void init_from_user_config();

}  // namespace quillmere::bootstrap

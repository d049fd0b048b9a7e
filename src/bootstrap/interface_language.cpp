/*
 * Picks the locale for the message catalogue from the user configuration and installs it
 * process-wide. init_from_user_config calls resolve_locale and supplies "en" when that yields
 * nothing.
 */
#include "bootstrap/interface_language.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "crypto/encrypted_file.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::bootstrap {

std::optional<std::string> resolve_locale() {
  const auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  // A read error (for instance a sealed file while the vault is still locked) counts as empty.
  const std::string bytes = crypto::read_or_default_encrypted_file(utils::user_config_path(*data), "").value_or("");
  // The bytes are made valid UTF-8 first, since the parser rejects broken sequences. Empty text
  // parses to a discarded value, which is no object, so it leaves through the next check.
  const nlohmann::json config = nlohmann::json::parse(utils::utf8_lossy(bytes), nullptr, /*allow_exceptions=*/false);
  if (!config.is_object()) return std::nullopt;
  const auto it = config.find("preferred_language");
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return i18n::supported_or_default(it->get_ref<const std::string&>());
}

void init_from_user_config() {
  const std::string code = resolve_locale().value_or("en");
  i18n::set_current_locale(code);
  spdlog::info("[SPEC_578-P4] backend locale resolved: {}", code);
}

}  // namespace quillmere::bootstrap

#include "user/user_config.h"

#include <fmt/format.h>

#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "crypto/vault.h"
#include "user/file_lock.h"
#include "user/records.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::user {
namespace fs = std::filesystem;

UserConfig default_user_config() {
  UserConfig config;
  config.username = "local-user";
  config.preferred_language = "en";
  config.timezone = "UTC";
  config.communication_style = "none";
  return config;
}

Result<UserConfig> parse_user_config(std::string_view json_text) {
  return codec::decode_text<UserConfig>(json_text);
}

std::string serialize_user_config(const UserConfig& config) { return codec::write_pretty(config); }

UserConfig load_user_config(const fs::path& data_dir) {
  auto bytes = crypto::read_or_default_encrypted_file(utils::user_config_path(data_dir), "");
  if (!bytes) return default_user_config();
  auto parsed = parse_user_config(utils::utf8_lossy(*bytes));
  return parsed ? std::move(*parsed) : default_user_config();
}

Status save_user_config(const fs::path& data_dir, const UserConfig& config) {
  return crypto::write_encrypted_file(utils::user_config_path(data_dir), serialize_user_config(config));
}

Result<UserConfig> load_user_config_for_update(const fs::path& data_dir) {
  const fs::path path = utils::user_config_path(data_dir);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return default_user_config();
  auto bytes = crypto::read_encrypted_file(path);
  if (!bytes) {
    auto vault = crypto::global_vault();
    if (!vault || vault->is_locked()) return fail(crypto::instance_locked_message());
    return fail(fmt::format("user_config.json could not be read ({}); it was left unchanged.", bytes.error()));
  }
  auto parsed = parse_user_config(utils::utf8_lossy(*bytes));
  if (!parsed)
    return fail(fmt::format("user_config.json is not a valid configuration ({}); it was left unchanged.",
                            parsed.error()));
  return parsed;
}

Result<UserConfig> update_user_config(const fs::path& data_dir, const std::function<Status(UserConfig&)>& change) {
  FileUpdateLock lock(utils::user_config_path(data_dir));
  auto config = load_user_config_for_update(data_dir);
  if (!config) return fail(config.error());
  if (auto changed = change(*config); !changed) return fail(changed.error());
  if (auto saved = save_user_config(data_dir, *config); !saved) return fail(saved.error());
  return config;
}

}  // namespace quillmere::user

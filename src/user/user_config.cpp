/*
 * Reads, writes and updates one JSON record through the layout record helpers, with config_file
 * giving them all the same path, sealing and decoding settings. Plain loading falls back to the
 * defaults, while the update paths turn a failed read into an error worded by refusal. Calling
 * load_user_config_for_update and then save_user_config leaves a gap in which another writer's
 * change can be lost; update_user_config closes it.
 */
#include "user/user_config.h"

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "crypto/vault.h"
#include "layout/record_file.h"
#include "user/records.h"
#include "utils/data_dir.h"

namespace quillmere::user {
namespace fs = std::filesystem;

namespace {

// Sealed while the vault is unlocked; text that is not valid UTF-8 is read with replacements.
layout::RecordFile config_file(const layout::DataDir& data) {
  return {.path = utils::user_config_path(data.path()), .sealed = true, .lossy_utf8 = true};
}

// Why a stored configuration is not replaced by an update.
std::string refusal(const layout::RecordReadError& error) {
  // An invalid record is reported as such whatever the vault's state; only the other failures can
  // be put down to the lock.
  if (error.kind == layout::RecordReadError::Kind::kInvalid) {
    return fmt::format("user_config.json is not a valid configuration ({}); it was left unchanged.", error.text);
  }
  auto vault = crypto::global_vault();
  if (!vault || vault->is_locked()) return crypto::instance_locked_message();
  return fmt::format("user_config.json could not be read ({}); it was left unchanged.", error.text);
}

}  // namespace

// Fields not set here keep their initialisers, so display_name is empty and the optionals are
// absent.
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

UserConfig load_user_config(const layout::DataDir& data) {
  return layout::load_record_or(config_file(data), default_user_config());
}

Status save_user_config(const layout::DataDir& data, const UserConfig& config) {
  return layout::save_record(config_file(data), config);
}

Result<UserConfig> load_user_config_for_update(const layout::DataDir& data) {
  layout::RecordLoad<UserConfig> loaded = layout::load_record<UserConfig>(config_file(data));
  if (!loaded) return fail(refusal(loaded.error()));
  // The outer level holds the outcome; the inner one is empty when there is no stored record.
  return *loaded ? std::move(**loaded) : default_user_config();
}

Result<UserConfig> update_user_config(const layout::DataDir& data, const std::function<Status(UserConfig&)>& change) {
  UserConfig updated;
  auto written = layout::update_record(
      config_file(data), default_user_config(),
      [&](UserConfig& config) -> Result<bool> {
        if (auto changed = change(config); !changed) return fail(changed.error());
        // Copied only after the change succeeds, and handed to the caller only if the whole update
        // does.
        updated = config;
        return true;
      },
      refusal);
  if (!written) return fail(written.error());
  return updated;
}

}  // namespace quillmere::user

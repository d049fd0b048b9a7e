/*
 * Finds, masks, saves and deletes one API key per provider id. Reading a key tries the environment
 * and then the secret store, while the presence check, masking, saving and deleting work on the
 * store alone. Each store call builds its name through provider_secret_key, so a key saved under
 * one spelling of an id is found only under that spelling.
 */
#include "providers/api_keys.h"

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "crypto/secret_commands.h"
#include "utils/utf8.h"

namespace quillmere::providers {

namespace {

// The size must match the rows: a larger number would leave blank pairs at the end, and an empty
// provider id would then match one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kEnvVars{{
    {"openai", "OPENAI_API_KEY"},
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"mistral", "MISTRAL_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY"},
    {"moonshot", "MOONSHOT_API_KEY"},
    {"z-ai", "ZAI_API_KEY"},
    {"google", "GOOGLE_API_KEY"},
    {"qwen", "QWEN_API_KEY"},
    {"xai", "XAI_API_KEY"},
    {"venice", "VENICE_API_KEY"},
    {"elevenlabs", "ELEVENLABS_API_KEY"},
    {"tensorx", "TENSORX_API_KEY"},
}};

}  // namespace

std::string provider_secret_key(std::string_view provider_id) { return fmt::format("provider:{}", provider_id); }

std::optional<std::string_view> provider_env_var(std::string_view provider_id) {
  // "OpenAI" does not match "openai" here, so its key can come only from the secret
  // "provider:OpenAI".
  for (const auto& [id, var] : kEnvVars)
    if (id == provider_id) return var;
  return std::nullopt;
}

Result<std::string> get_provider_api_key_from_store(std::string_view provider_id) {
  if (auto var = provider_env_var(provider_id)) {
    // The view is copied into a string because getenv needs a terminated name.
    const char* value = std::getenv(std::string(*var).c_str());
    if (value != nullptr && *value != '\0' && utils::is_valid_utf8(value)) return std::string(value);
  }
  auto stored = crypto::get_secret_sync(provider_secret_key(provider_id));
  // Two layers are unwrapped: the outer one is a store failure, the inner one a secret that is
  // simply absent.
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(fmt::format("No API key stored for provider: {}", provider_id));
  return std::move(**stored);
}

bool provider_has_api_key(std::string_view provider_id) {
  return crypto::has_secret_sync(provider_secret_key(provider_id));
}

std::optional<std::string> get_masked_provider_key(std::string_view provider_id) {
  auto masked = crypto::get_masked_secret_sync(provider_secret_key(provider_id));
  if (!masked) return std::nullopt;
  return std::move(*masked);
}

Status set_provider_api_key_in_store(std::string_view provider_id, std::string_view key) {
  return crypto::set_secret_sync(provider_secret_key(provider_id), key);
}

Status delete_provider_api_key_from_store(std::string_view provider_id) {
  auto removed = crypto::delete_secret_sync(provider_secret_key(provider_id));
  if (!removed) return fail(removed.error());
  if (!*removed) return fail(fmt::format("No API key to delete for provider: {}", provider_id));
  return {};
}

Status delete_provider_api_key_if_stored(std::string_view provider_id) {
  auto removed = crypto::delete_secret_sync(provider_secret_key(provider_id));
  if (!removed) return fail(removed.error());
  return {};
}

}  // namespace quillmere::providers

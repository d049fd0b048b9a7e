/*
 * Gathers what a chat turn needs to call its provider, by one of two routes. The id "local" goes
 * through two hooks installed at run time and shared by the whole process, while other ids go
 * through the provider record and the stored key.
 */
#include "chat_engine/provider_resolution.h"

#include <fmt/format.h>

#include "chat_engine/dialect_table.h"
#include "i18n/messages.h"
#include "providers/api_keys.h"
#include "providers/lookup.h"
#include "utils/locked_value.h"

namespace quillmere::chat_engine {

namespace {

utils::LockedValue<LocalServer>& local_server() {
  // Allocated once and never deleted, so the hook can still be reached while other static objects
  // are being destroyed at exit.
  static auto* server = new utils::LockedValue<LocalServer>();
  return *server;
}

utils::LockedValue<LocalUse>& local_use() {
  static auto* use = new utils::LockedValue<LocalUse>();
  return *use;
}

}  // namespace

void set_local_server(LocalServer server) { local_server().set(std::move(server)); }
void set_local_use(LocalUse use) { local_use().set(std::move(use)); }

Result<ResolvedProvider> resolve_provider_and_key(const layout::DataDir& data, std::string_view provider_id,
                                                  std::string_view model) {
  if (provider_id == "local") {
    // The call works on its own copy of the hook, so replacing the hook meanwhile does not affect
    // it.
    const LocalServer server = local_server().get();
    if (!server) return fail(std::string(kLocalServerUnavailable));
    // Taken before the server is ensured, so nothing restarts it between the start and the call.
    std::shared_ptr<void> use;
    // Without a hook, or with an empty handle, the turn goes on without a use. If the server then
    // fails, the early return releases the handle.
    if (const LocalUse take = local_use().get()) use = take(model);
    auto port = server(model);
    if (!port) return fail(port.error());
    providers::ProviderConfig config = providers::local_provider_record();
    config.base_url = fmt::format("http://127.0.0.1:{}/v1", *port);
    return ResolvedProvider{std::move(config), std::string(), providers::Dialect::kOpenAi, std::move(use)};
  }
  auto config = providers::get_provider_config(data, provider_id);
  if (!config) return fail(config.error());
  // The key is looked up under the id in the record, not the one passed in.
  auto key = providers::get_provider_api_key_from_store(config->provider_id);
  if (!key) return fail(i18n::translate_message("errors.workspace.no_api_key", {{"provider", config->provider_id}}));
  return ResolvedProvider{std::move(*config), std::move(*key), provider_dialect(data, provider_id), {}};
}

}  // namespace quillmere::chat_engine

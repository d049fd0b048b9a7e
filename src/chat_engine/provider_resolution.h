// The provider record, API key and dialect of a chat turn's provider id.
//
// Any id but "local": the provider look-up (registry, catalogue, custom providers, in that order;
// its error unchanged), then the key (the environment first, then the secret store); a missing
// key or a locked store gives "errors.workspace.no_api_key" in the user's language. The dialect
// follows the id, and for a custom provider the API it was made compatible with.
// "local": the port of the model's local server (started and waited for when none runs, so the
// call blocks and belongs on a worker thread), the built-in local record with the base URL
// "http://127.0.0.1:{port}/v1", an empty key and OpenAI-compatible chat completions. The server
// comes from the local runtime, which sits above this module and installs itself with
// set_local_server; until it does, "local" fails with kLocalServerUnavailable. With set_local_use
// the lane also takes the model's use before it asks for the server and keeps it in the resolved
// provider, so the use lasts as long as the turn keeps its provider (no benchmark of that model
// runs meanwhile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "providers/dialect.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

inline constexpr std::string_view kLocalServerUnavailable = "The local model server is not available in this build.";

struct ResolvedProvider {
  providers::ProviderConfig config;
  std::string api_key;
  providers::Dialect dialect = providers::Dialect::kOpenAi;
  // "local" only: the model's use, released when the last copy of the provider goes.
  std::shared_ptr<void> local_use;
};

// The port of the model's running local server, or the runtime's error text unchanged.
using LocalServer = std::function<Result<std::uint16_t>(std::string_view model)>;
void set_local_server(LocalServer server);
// Takes the use of a local model for as long as the returned handle lives (blocking while the
// model is held elsewhere); none when it could not be taken.
using LocalUse = std::function<std::shared_ptr<void>(std::string_view model)>;
void set_local_use(LocalUse use);

Result<ResolvedProvider> resolve_provider_and_key(const layout::DataDir& data, std::string_view provider_id,
                                                  std::string_view model);

}  // namespace quillmere::chat_engine

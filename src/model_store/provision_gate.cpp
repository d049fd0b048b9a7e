/*
 * Starts the setup of the system models and the local runtimes without waiting for it. The
 * classifier goes first and its result is dropped, so it is started even when the data folder or
 * the hub address is missing. The embedding download needs both, and a failure there returns
 * before either runtime starts.
 */
#include "model_store/provision_gate.h"

#include "app/log.h"
#include "local_runtime/events.h"
#include "local_runtime/sd_server.h"
#include "local_runtime/servers.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/sources/endpoints.h"
#include "model_store_core/status.h"
#include "model_store_core/system_models.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

constexpr std::string_view kTarget = "quillmere_engine::model_store";

Status system_models_provision() {
  (void)ensure_system(defender_model());
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto hub = sources::endpoint_base_in(*data, sources::kHubKind);
  if (!hub) return fail(hub.error());
  if (auto started = download::ensure_fetched(download::embedding_model_entry(*hub)); !started) return started;
  // The worker gets its own copy of the data folder, since it can still be running when this
  // function's locals are gone.
  download::start_download_worker([data = *data](const download::VerifiedDownloadSettings&) {
    (void)local_runtime::llama_server_runtime()(data);
  });
  // The image server's runtime, reported under "sd-server" as the model server's is under its own.
  download::start_download_worker([](const download::VerifiedDownloadSettings&) { (void)local_runtime::ensure_sd_runtime(); });
  app::log_info(kTarget,
                "[SPEC_616-F][SPEC_636-F] system-models gate provisioning fired (Defender + e5 + llama-server + sd-server)");
  return {};
}

}  // namespace quillmere::model_store

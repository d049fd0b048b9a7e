#include "model_store/provision_gate.h"

#include "app/log.h"
#include "jobs/job_registry.h"
#include "local_runtime/events.h"
#include "local_runtime/provision.h"
#include "local_runtime/servers.h"
#include "model_store/download/fetched.h"
#include "model_store/sources/endpoints.h"
#include "model_store/status.h"
#include "model_store/system_models.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store";

// The image server's runtime, reported under "sd-server" as the llama-server runtime is under its
// own kind.
void install_image_runtime(const std::filesystem::path& data_dir) {
  const local_runtime::RuntimePin pin = local_runtime::pin_table().get(local_runtime::PinId::kSdServer);
  jobs::Job job = jobs::job_registry().start("runtime_install", noted_app_handle());
  local_runtime::ProvisionOptions options;
  options.download.job = &job;
  auto program = local_runtime::ensure_runtime_in(data_dir, pin, options);
  local_runtime::process_status_report()(pin.kind, program ? "ready" : "absent", std::nullopt, std::nullopt);
  if (program) job.succeed();
  else job.fail(program.error());
}

}  // namespace

Status system_models_provision() {
  (void)ensure_system(defender_model());
  auto data = utils::require_quillmere_data_dir();
  if (!data) return fail(data.error());
  auto hub = sources::endpoint_base_in(*data, sources::kHubKind);
  if (!hub) return fail(hub.error());
  if (auto started = download::ensure_fetched(download::embedding_model_entry(*hub)); !started) return started;
  download::start_download_worker([data = *data](const download::VerifiedDownloadSettings&) {
    (void)local_runtime::llama_server_runtime()(data);
  });
  download::start_download_worker(
      [data = *data](const download::VerifiedDownloadSettings&) { install_image_runtime(data); });
  app::log_info(kTarget,
                "[SPEC_616-F][SPEC_636-F] system-models gate provisioning fired (Defender + e5 + llama-server + sd-server)");
  return {};
}

}  // namespace quillmere::model_store

/*
 * Starts the download of a suggested model, and takes a user model off the disk together with what
 * refers to it. An install resolves the data folder, the hub address and the pins before it builds
 * the download spec, so a missing piece is reported before a fetch begins. An uninstall works in a
 * fixed order: the download and the servers stop, the folder goes, then the agents' assignments
 * and the library rows are swept. Once the folder is removed, a sweep that fails is logged and the
 * uninstall still succeeds.
 */
#include "model_store/installs.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/log.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "local_runtime/sd_server.h"
#include "local_runtime/servers.h"
#include "model_catalog/inventory.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/in_flight.h"
#include "model_store/pins_file.h"
#include "model_store_core/registry/suggested.h"
#include "model_store_core/sources/endpoints.h"
#include "model_store_core/status.h"
#include "model_store_core/store_layout.h"
#include "providers/assignments.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store";
// The sweeps compare this provider id as well as the model id, so another provider's model of the
// same name keeps its assignments and its library row.
constexpr std::string_view kLocalProvider = "local";

bool is_system_model(std::string_view id) { return id == "injection-defender" || id == "multilingual-e5-small"; }

void sweep_library(const layout::DataDir& data_dir, std::string_view id) {
  auto inventory = model_catalog::load_user_models(data_dir);
  const auto before = inventory.models.size();
  std::erase_if(inventory.models,
                [&](const model_catalog::UserModel& m) { return m.provider_id == kLocalProvider && m.model_id == id; });
  // Without a match the library file is not written again.
  if (inventory.models.size() == before) return;
  if (auto saved = model_catalog::save_user_models(data_dir, inventory); !saved)
    app::log_warn(kTarget, "uninstall cascade: library row sweep for '{}' failed ({}) — continuing", id, saved.error());
}

}  // namespace

Status install_user_model(std::string_view id) {
  if (!registry::suggested_by_id(id)) return fail(fmt::format("model_store: unknown user model '{}'", id));
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto hub = sources::endpoint_base_in(*data, sources::kHubKind);
  if (!hub) return fail(hub.error());
  // The pins go in before the spec is built, because the spec's files carry the digests. A pins
  // file with an error stops the install here, whereas the inventory ignores it.
  if (auto pinned = apply_pins_file_in(*data); !pinned) return pinned;
  auto wanted = registry::user_installable_spec(id, *hub);
  if (wanted->lane != Lane::User) return fail(fmt::format("model_store: '{}' is not a user-installable model", wanted->id));
  return download::ensure_fetched_in(*data, *wanted);
}

void sweep_agent_assignments_for_uninstalled_local(const layout::DataDir& data_dir, std::string_view id) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "agents", ec), end;
  if (ec) {
    app::log_warn(kTarget, "uninstall cascade: no agents dir to sweep ({})", ec.message());
    return;
  }
  std::vector<std::string> swept;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string agent = it->path().filename().string();
    std::error_code file_ec;
    if (!fs::is_regular_file(providers::agent_model_assignment_path(data_dir, agent), file_ec)) continue;
    auto loaded = providers::load_agent_model_assignments(data_dir, agent);
    // A list that does not load counts as empty: nothing matches in it, so the agent is skipped
    // below and its file is not overwritten.
    providers::AssignmentList list = loaded ? std::move(*loaded) : providers::AssignmentList{};
    const auto before = list.size();
    std::erase_if(list, [&](const auto& a) { return a.provider_id == kLocalProvider && a.model == id; });
    if (list.size() == before) continue;
    if (auto saved = providers::save_agent_model_assignments(data_dir, agent, list); !saved) {
      app::log_warn(kTarget, "uninstall cascade: agent '{}' sweep failed ({}) — continuing", agent, saved.error());
      continue;
    }
    auto def = providers::load_agent_default_model(data_dir, agent);
    if (def && *def && (*def)->provider_id == kLocalProvider && (*def)->model == id) {
      if (auto cleared = providers::save_agent_default_model(data_dir, agent, std::nullopt); !cleared) {
        app::log_warn(kTarget, "uninstall cascade: agent '{}' sweep failed ({}) — continuing", agent, cleared.error());
        continue;
      }
    }
    swept.push_back(agent);
  }
  if (!swept.empty())
    app::log_info(kTarget, "uninstall cascade: removed the ({}) assignment from {} agent(s): {}", id, swept.size(),
                  fmt::join(swept, ", "));
}

Status uninstall_user(std::string_view id) {
  // Both checks are repeated in uninstall_user_in. Making them here too reports a bad or system id
  // ahead of a data folder that cannot be found.
  if (!is_valid_model_id(id)) return fail("model_store: invalid user model id");
  if (is_system_model(id)) return fail("model_store: a system model is not uninstallable");
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return uninstall_user_in(*data, id);
}

Status uninstall_user_in(const layout::DataDir& data_dir, std::string_view id, std::chrono::milliseconds download_stop_limit) {
  if (!is_valid_model_id(id)) return fail("model_store: invalid user model id");
  if (is_system_model(id)) return fail("model_store: a system model is not uninstallable");
  // A running download would otherwise go on writing into the folder, or create it again.
  if (in_flight_row(id) && request_download_cancel(id) && !wait_until_not_in_flight(id, download_stop_limit))
    return fail(fmt::format("model_store: the download of '{}' did not stop", id));
  // Its servers would go on mapping the files about to be removed.
  local_runtime::model_servers().stop_model_server(id);
  local_runtime::image_servers().stop_image_server(id);
  const fs::path dir = store_dir_in(data_dir, Lane::User, id);
  // A link in a parent folder is refused, since the removal would act on a folder elsewhere. A
  // link at the model's own folder passes this test and ends below as "no user model".
  if (auto link = fsio::first_link_below(data_dir, dir)) {
    if (*link != dir) return fail(fmt::format("model_store: refusing the symbolic link at {}", link->string()));
  }
  std::error_code ec;
  // is_directory follows links, so a link to a folder would satisfy it; the separate symlink test
  // is what turns such an entry away.
  if (fs::is_symlink(dir, ec) || !fs::is_directory(dir, ec)) return fail(fmt::format("model_store: no user model '{}'", id));
  if (auto removed = fsio::remove_tree(dir); !removed)
    return fail(fmt::format("model_store: failed to remove '{}': {}", id, removed.error()));
  clear_install_failure(id);  // the cancel of its download above is no failure to show
  // References are swept only after the folder is gone, so a failed removal leaves the assignments
  // and the library as they were.
  sweep_agent_assignments_for_uninstalled_local(data_dir, id);
  sweep_library(data_dir, id);
  // Sent last, so a page that reads the lists again on this event finds the sweeps already done.
  emit_status(id, StoreStatus::absent());
  return {};
}

}  // namespace quillmere::model_store

// The model store's UI commands built so far. The program registers them through
// register_commands (src/program/modules.cpp).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/reply.h"
#include "codec/nlohmann_bridge.h"
#include "model_store/browse.h"
#include "model_store/ctx_info.h"
#include "model_store/download/dynamic.h"
#include "model_store_core/host_specs/host_specs.h"
#include "model_store_core/in_flight.h"
#include "model_store/installs.h"
#include "model_store/inventory.h"
#include "model_store/provision_gate.h"
#include "model_store_core/store_layout.h"
#include "model_store/sources/sources.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("model_store_set_params",
            [](std::string model_id, codec::Value params) { return set_params(model_id, codec::to_plain_json(params)); },
            arg<std::string>("modelId"), arg<codec::Value>("params"));
  // The verdicts run the GPU driver's query program (which has no time-out) and the uninstall
  // awaits a running download's end and removes the model's files: they answer from the async
  // runtime, so the thread that delivers the page's calls never waits on them.
  table.add(
      "model_store_host_verdict",
      [](app::Reply reply, std::string model_id) {
        reply.continue_on_runtime([reply, model_id] { reply.finish(host_specs::model_store_host_verdict(model_id)); });
      },
      app::reply(), arg<std::string>("modelId"));
  table.add(
      "model_store_host_verdicts",
      [](app::Reply reply) { reply.continue_on_runtime([reply] { reply.finish(host_specs::model_store_host_verdicts()); }); },
      app::reply());
  table.add("install_user_model", [](std::string id) { return install_user_model(id); }, arg<std::string>("id"));
  table.add(
      "install_user_model_dynamic",
      [](codec::Value entry) -> Status {
        auto wanted = download::DynamicModelSpec::from_json(codec::to_plain_json(entry));
        if (!wanted) return fail(wanted.error());
        return download::install_dynamic(*wanted);
      },
      arg<codec::Value>("entry"));
  table.add(
      "uninstall_user_model",
      [](app::Reply reply, std::string id) { reply.continue_on_runtime([reply, id] { reply.finish(uninstall_user(id)); }); },
      app::reply(), arg<std::string>("id"));
  table.add("model_store_cancel_download", [](std::string id) { return request_download_cancel(id); },
            arg<std::string>("id"));
  table.add("model_store_inventory", [] { return model_store_inventory(); });
  table.add("local_served_context", [](std::string id) { return local_served_context(id); }, arg<std::string>("id"));
  table.add("model_store_local_ctx_info",
            [](std::string id) -> Result<nlohmann::json> {
              auto info = model_store_local_ctx_info(id);
              if (!info) return fail(info.error());
              return info->to_json();
            },
            arg<std::string>("id"));
  // Only starts work: it answers at once.
  table.add("system_models_provision", [] { return system_models_provision(); });
  // Both wait on an outside registry: they answer from the async runtime.
  table.add(
      "browse_models",
      [](app::Reply reply, std::string source, std::string query) {
        reply.continue_on_runtime([reply, source, query] { reply.finish(browse_models(source, query)); });
      },
      app::reply(), arg<std::string>("source"), arg<std::string>("query"));
  table.add(
      "browse_card",
      [](app::Reply reply, std::string source, std::string repo) {
        reply.continue_on_runtime([reply, source, repo] { reply.finish(browse_card(source, repo)); });
      },
      app::reply(), arg<std::string>("source"), arg<std::string>("repo"));
}

}  // namespace quillmere::model_store

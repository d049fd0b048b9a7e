#include "local_runtime/commands.h"

#include "local_runtime/pins.h"
#include "local_runtime/servers.h"
#include "utils/data_dir.h"

namespace quillmere::local_runtime {

namespace {

nlohmann::json runtime_record(const std::optional<std::filesystem::path>& dir, const RuntimePin& pin) {
  bool ready = dir && runtime_is_current_in(*dir, pin).has_value();
  // The variant tells the page which build runs (cpu or cuda12), so a fall back to the CPU shows.
  return {{"state", ready ? "ready" : "absent"},
          {"tag", pin.tag},
          {"variant", pin.variant},
          {"version", pin.version},
          {"size_bytes", pin.size}};
}

}  // namespace

nlohmann::json local_runtime_status(std::string_view model_id) {
  auto data = utils::find_quillmere_data_dir();
  const RuntimePin llama = active_pin();
  const RuntimePin sd = pin_table().get(PinId::kSdServer);
  std::optional<std::filesystem::path> llama_dir, sd_dir;
  if (data) {
    llama_dir = runtime_dir_in(*data, llama);
    sd_dir = runtime_dir_in(*data, sd);
  }
  auto state = model_servers().server_state(model_id);
  nlohmann::json server = {{"state", state.word()}};
  if (state.kind == ServerStateKind::kReady) server["port"] = state.port;
  return {{"runtime", runtime_record(llama_dir, llama)}, {"server", server}, {"sd_runtime", runtime_record(sd_dir, sd)}};
}

Result<std::string> local_runtime_ensure_llama_server() {
  auto data = utils::find_quillmere_data_dir();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto program = llama_server_runtime()(*data);
  if (!program) return std::unexpected(program.error());
  return program->string();
}

bool local_server_alive(std::string_view model_id) { return model_servers().server_alive(model_id); }

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("local_runtime_status", [](std::string id) { return local_runtime_status(id); }, arg<std::string>("modelId"));
  table.add("local_runtime_ensure_llama_server", [] { return local_runtime_ensure_llama_server(); });
  table.add("local_server_alive", [](std::string id) { return local_server_alive(id); }, arg<std::string>("modelId"));
}

}  // namespace quillmere::local_runtime

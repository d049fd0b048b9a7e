#include "local_runtime/commands.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "app/reply.h"
#include "layout/data_folders.h"
#include "local_runtime/bench.h"
#include "local_runtime/pins.h"
#include "local_runtime/servers.h"
#include "utils/data_dir.h"

namespace quillmere::local_runtime {

namespace {

// What identifies a file's content without reading it: device, inode, size and change time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime{}, ctime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp stamp_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether the installation is current, hashed again only when its manifest or its server
// program changed since the last answer for the same pin: the status is asked for often.
bool runtime_current_cached(const std::filesystem::path& dir, const RuntimePin& pin) {
  struct Seen {
    std::string pin_key;
    FileStamp manifest, binary;
    bool current = false;
  };
  static std::mutex mutex;
  static std::map<std::filesystem::path, Seen> seen;
  const std::string pin_key = pin.kind + '\n' + pin.tag + '\n' + pin.sha256 + '\n' + std::to_string(pin.size);
  const FileStamp manifest = stamp_of(dir / kRuntimeManifestName), binary = stamp_of(dir / pin.binary_name);
  {
    std::lock_guard lock(mutex);
    auto it = seen.find(dir);
    if (it != seen.end() && it->second.pin_key == pin_key && it->second.manifest == manifest &&
        it->second.binary == binary)
      return it->second.current;
  }
  const bool current = runtime_is_current_in(dir, pin).has_value();
  std::lock_guard lock(mutex);
  seen[dir] = Seen{pin_key, manifest, binary, current};
  return current;
}

nlohmann::json runtime_record(const std::optional<std::filesystem::path>& dir, const RuntimePin& pin) {
  bool ready = dir && runtime_current_cached(*dir, pin);
  // The variant tells the page which build runs (cpu or cuda12), so a fall back to the CPU shows.
  return {{"state", ready ? "ready" : "absent"},
          {"tag", pin.tag},
          {"variant", pin.variant},
          {"version", pin.version},
          {"size_bytes", pin.size}};
}

}  // namespace

nlohmann::json local_runtime_status(std::string_view model_id) {
  auto data = layout::DataDir::find();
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
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto program = llama_server_runtime()(*data);
  if (!program) return std::unexpected(program.error());
  return program->string();
}

bool local_server_alive(std::string_view model_id) { return model_servers().server_alive(model_id); }

void register_commands(app::CommandTable& table) {
  using app::arg;
  // The first answer may wait for the GPU probe (up to 2 s): it is made off the window's thread.
  table.add(
      "local_runtime_status",
      [](app::Reply reply, std::string id) {
        reply.continue_on_runtime([reply, id] { reply.finish(local_runtime_status(id)); });
      },
      app::reply(), arg<std::string>("modelId"));
  table.add("local_runtime_ensure_llama_server", [] { return local_runtime_ensure_llama_server(); });
  table.add("local_server_alive", [](std::string id) { return local_server_alive(id); }, arg<std::string>("modelId"));
  table.add("local_runtime_bench", [](std::string id) { return bench::local_runtime_bench(id); }, arg<std::string>("modelId"));
}

}  // namespace quillmere::local_runtime

/*
 * Registers the page's three preview commands and runs the work of each on a thread of one shared
 * group, so the caller is not held up while adb runs. A command unpacks its arguments, moves them
 * into a job and returns; the job's result goes out through the reply when it ends. A command that
 * finds no thread is answered with an error instead.
 */
#include "device_preview/commands.h"

#include <fmt/format.h>

#include "android_adb/emulator_children.h"
#include "app/command_args.h"
#include "app/lanes.h"
#include "app/reply.h"
#include "device_preview/chains.h"
#include "device_preview/emulator.h"
#include "device_preview/survey.h"
#include "device_stream/session.h"

namespace quillmere::device_preview {

namespace {

// Allocated once and never deleted, so no static destructor tears the group down while threads may
// still use it.
app::ThreadGroup& preview_threads() {
  static auto* group = new app::ThreadGroup("device-preview");
  return *group;
}

template <class Fn>
void run_on_worker(app::Reply reply, std::string_view what, Fn fn) {
  // The reply is copied into the job, not moved, because this function still needs it for the
  // error when no thread starts.
  const bool started = preview_threads().spawn([reply, fn = std::move(fn)](std::stop_token) { reply.finish(fn()); });
  if (!started)
    reply.finish(Result<nlohmann::json>(
        fail(fmt::format("the device preview {} task failed to join: the program is exiting", what))));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.add(
      "device_preview_start_chain",
      [](app::Reply reply, app::AppHandlePtr app, std::string agent_id, std::string workspace_root,
         std::optional<std::string> source, std::optional<std::string> avd_name, std::optional<std::string> apk_path,
         std::optional<std::string> package, std::optional<std::string> build_outputs_dir,
         std::optional<std::string> nonce) {
        // A source that does not parse is answered here, before any thread is started.
        auto parsed = parse_source(source);
        if (!parsed) {
          reply.finish(Result<nlohmann::json>(fail(parsed.error())));
          return;
        }
        StartRequest request{std::move(agent_id), std::move(workspace_root), *parsed, std::move(avd_name),
                             std::move(apk_path), std::move(package), std::move(build_outputs_dir)};
        ProgressReporter progress(std::move(app), nonce.value_or(""));
        run_on_worker(std::move(reply), "start", [request = std::move(request), progress] {
          return preview_start_chain(request, progress);
        });
      },
      app::reply(), app::app_handle(), app::arg<std::string>("agentId"), app::arg<std::string>("workspaceRoot"),
      app::opt<std::string>("source"), app::opt<std::string>("avdName"), app::opt<std::string>("apkPath"),
      app::opt<std::string>("package"), app::opt<std::string>("buildOutputsDir"), app::opt<std::string>("nonce"));
  table.add(
      "device_preview_stop_chain",
      [](app::Reply reply, std::string agent_id, std::optional<std::string> session, std::optional<bool> stop_device) {
        run_on_worker(std::move(reply), "stop", [agent_id = std::move(agent_id), session = std::move(session),
                                                 stop = stop_device.value_or(false)] {
          return preview_stop_chain(agent_id, session, stop);
        });
      },
      app::reply(), app::arg<std::string>("agentId"), app::opt<std::string>("session"), app::opt<bool>("stopDevice"));
  table.add(
      "device_preview_see",
      [](app::Reply reply) { run_on_worker(std::move(reply), "see", [] { return device_preview_see(); }); },
      app::reply());
}

void stop_device_previews() {
  // Raised first because the jobs ignore the stop token they are given.
  set_previews_exiting();
  device_stream::stop_all_streams();
  preview_threads().stop();
  // Gathered only after the preview threads are stopped, so a start chain cannot add an emulator
  // behind the list. The ids are copied so that the kills run without the mutex and outside the
  // walk over the map.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(android_adb::emulator_children().mutex);
    for (auto& [id, pid] : android_adb::emulator_children().by_session) ids.push_back(id);
  }
  for (auto& id : ids) android_adb::kill_emulator_for_session(id);
  join_boot_log_threads();
}

}  // namespace quillmere::device_preview

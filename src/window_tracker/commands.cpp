#include "window_tracker/commands.h"

#include "app/application.h"
#include "app/reply.h"
#include "window_tracker/backend.h"

namespace quillmere::window_tracker {

namespace {

using app::AppHandlePtr;
using app::Reply;

// The two queries wait on the window system (and on gdbus for the file manager's folder): they run
// on the blocking pool and answer from there.
template <class Query>
void answer_from_blocking_pool(Reply reply, Query query) {
  app::blocking_pool().post([reply = std::move(reply), query = std::move(query)] {
    auto result = query();
    if (!result) {
      reply.reject(result.error());
      return;
    }
    reply.finish(nlohmann::json(to_json(*result)));
  });
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.add(
      "get_active_window", [](Reply reply) { answer_from_blocking_pool(std::move(reply), &get_active_window_blocking); },
      app::reply());
  table.add(
      "get_visible_windows",
      [](Reply reply) { answer_from_blocking_pool(std::move(reply), &get_visible_windows_blocking); }, app::reply());
  table.add(
      "start_active_window_tracking",
      [](AppHandlePtr app) { return active_backend()->start_active_window_tracking(std::move(app)); },
      app::app_handle());
  table.add("stop_active_window_tracking", [] { return active_backend()->stop_active_window_tracking(); });
  table.add(
      "start_visible_windows_tracking", [](AppHandlePtr app) { return active_backend()->start_tracking(std::move(app)); },
      app::app_handle());
  table.add("stop_visible_windows_tracking", [] { return active_backend()->stop_tracking(); });
  table.add(
      "subscribe_window_geometry",
      [](AppHandlePtr app, std::uint64_t id) { return active_backend()->subscribe_geometry(id, std::move(app)); },
      app::app_handle(), app::arg<std::uint64_t>("windowId"));
  table.add(
      "unsubscribe_window_geometry", [](std::uint64_t id) { return active_backend()->unsubscribe_geometry(id); },
      app::arg<std::uint64_t>("windowId"));
}

}  // namespace quillmere::window_tracker

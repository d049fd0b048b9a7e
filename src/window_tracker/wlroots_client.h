// The client side of the foreign-toplevel protocol on one Wayland connection, shared by the
// back end's one-shot queries and the long-lived session that draws the rings: the globals it
// binds and what the events told.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "window_tracker/wlroots.h"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace quillmere::window_tracker::detail {

struct WlState {
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<wl_output*> outputs;
  std::vector<zwlr_foreign_toplevel_handle_v1*> handles;
  WlSnapshot seen;
  bool manager_offered = false;
  std::pair<std::uint32_t, std::uint32_t> manager_global;  // registry name, version to bind
  // Told the handle id of every toplevel the compositor closes.
  std::function<void(std::uint32_t)> toplevel_closed;

  WlState() = default;
  WlState(const WlState&) = delete;
  WlState& operator=(const WlState&) = delete;
  // Only the client's side of the objects is freed: no request is sent, the compositor forgets
  // them with the connection.
  ~WlState();
};

// Takes the registry's global when it is the toplevel manager (noted, bound by bind_manager) or an
// output (bound at once); false for any other global.
bool take_global(WlState& state, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version);
// Binds the manager noted by take_global, once the outputs are bound: the compositor tells a
// toplevel's output only for outputs the client has bound when the toplevel is announced.
void bind_manager(wl_registry* registry, WlState& state);
// The output proxy whose protocol id is `id`; null when none is.
wl_output* output_by_id(const WlState& state, std::uint32_t id);
// wl_display_roundtrip with a time-out of 5 seconds: true once the compositor has answered
// everything sent before; false on a broken connection or when the time-out passed.
bool roundtrip(wl_display* display);

}  // namespace quillmere::window_tracker::detail

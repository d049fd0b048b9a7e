// The binding ring on X11: a window of the program's own, not managed by the window manager
// (override-redirect), shaped to the ring round the target's frame plus the ring's width, stacked
// right above that frame, and with an empty input region so that every click reaches the windows
// below. Each ring keeps its own connection and follows the frame's structure events on a thread
// of the module.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "binding_overlay/ring.h"
#include "window_tracker/records.h"

namespace quillmere::binding_overlay {

// The target's inside in root coordinates. Errors name the request: "get_geometry reply: ...".
Result<window_tracker::WindowGeometry> target_geometry(std::uint64_t target_id);

// The rectangle the ring covers for a frame of this outer rectangle: the ring's width on every side.
window_tracker::WindowGeometry ring_rect(const window_tracker::WindowGeometry& frame);

class X11Ring {
 public:
  // Opens a connection, finds the target's frame (its top-level ancestor below the root), and
  // shows the ring there. Errors in words, before any window is made.
  static Result<std::unique_ptr<X11Ring>> create(std::uint64_t target_id, Rgb color, const std::string& title);
  ~X11Ring();
  X11Ring(const X11Ring&) = delete;
  X11Ring& operator=(const X11Ring&) = delete;

  // Follows the frame until `stop` is set or the target is destroyed (then true). Moves, resizes
  // and restacks the ring as the frame changes; hides it while the target is unmapped.
  bool follow(const std::atomic<bool>& stop, const std::function<bool()>& stopping);

  xcb_window_t window() const { return ring_; }
  xcb_window_t frame() const { return frame_; }

 private:
  X11Ring() = default;
  void place();

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t target_ = XCB_WINDOW_NONE;
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  xcb_window_t ring_ = XCB_WINDOW_NONE;
  window_tracker::WindowGeometry shaped_{};  // the size the shape was cut for
};

}  // namespace quillmere::binding_overlay

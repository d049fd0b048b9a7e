// The long-lived wlroots session: one background thread per process that holds a Wayland
// connection with the foreign-toplevel state and the binding rings, each ring a layer-shell
// surface of its own drawn into a shared-memory buffer. The thread alone touches the Wayland
// objects; the rest of the program reaches the rings through a command queue that the thread
// drains every pass (30 ms), in the order sent. The wlroots back end answers from its snapshot, so
// a window keeps its id while it lives (ids of separate connections follow the order in which the
// compositor announces its windows, and shift when one opens or closes).
//
// Where a ring goes and how it looks are the binding overlays' business: they hand the session
// their hooks when they start it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "window_tracker/wlroots.h"

namespace quillmere::window_tracker::wlroots_session {

struct RingColor {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const RingColor&, const RingColor&) = default;
};

// A ring's target as the compositor describes it, for the geometry lookup.
struct RingTarget {
  std::uint64_t id = 0;
  std::string app_id;  // lower case
  std::string title;
  std::optional<std::string> output_name;  // the output it is on now, when its name is known
};

// The distances of the ring's surface from its output's edges.
struct RingMargins {
  std::int32_t top = 0, right = 0, bottom = 0, left = 0;
  friend bool operator==(const RingMargins&, const RingMargins&) = default;
};

struct RingHooks {
  // Asked once a pass while rings exist: each target's margins, none to leave it where it is.
  // Empty when no geometry is to be had: the rings then cover their whole output.
  std::function<std::vector<std::optional<RingMargins>>(const std::vector<RingTarget>&)> place;
  // Draws the ring into a premultiplied blue-green-red-alpha picture (fresh pictures are clear).
  std::function<void(std::span<std::uint8_t>, int width, int height, RingColor)> paint;
  // The compositor withdrew the ring of this target.
  std::function<void(std::uint64_t target_id)> surface_closed;
};

struct OverlayCmd {
  enum class Kind { Show, Destroy, DestroyAll } kind = Kind::Show;
  std::uint64_t target_id = 0;
  RingColor color;
};

// What the session knows of one ring: the compositor's answers (the configured size) and what it
// sent (the margins), for tests and logs.
struct RingState {
  std::int32_t width = 0, height = 0;        // the buffer's size, 0 before the first configure
  std::optional<RingMargins> margins;        // the margins last sent
  std::optional<std::uint32_t> output_id;    // the output it was put on at creation
  RingColor color;
  friend bool operator==(const RingState&, const RingState&) = default;
};

// The hooks every pass uses from now on (none are set at first: rings then are neither placed
// nor painted).
void set_ring_hooks(RingHooks hooks);
// Starts the session thread unless one runs.
Status ensure_started();
// A copy of the latest snapshot, once the running thread has made one pass.
std::optional<WlSnapshot> snapshot_state();
// The snapshot of the running session, waiting up to `wait` for its first pass. Errors: "wlroots
// session not running", "wlroots session is gone" (its connection failed or broke), "the wlroots
// session did not answer in time".
Result<WlSnapshot> await_snapshot(std::chrono::milliseconds wait);
// Queues one command. Errors: "wlroots session not running", "wlroots session is gone".
Status send_overlay_cmd(OverlayCmd cmd);
// The rings as of the last pass of the running thread (empty without one).
std::map<std::uint64_t, RingState> ring_states();
// Stops the thread and joins it (its rings go with its connection).
void stop();

// The shared memory behind a ring's buffer: an anonymous memory file mapped whole. Errors:
// "the picture is too large" (width × height × 4 past the protocol's signed 32-bit pool size),
// "memfd_create failed", "ftruncate failed", "mmap failed".
class ShmBacking {
 public:
  static Result<ShmBacking> create(std::int32_t width, std::int32_t height);
  ShmBacking(ShmBacking&& other) noexcept;
  ShmBacking& operator=(ShmBacking&& other) noexcept;
  ShmBacking(const ShmBacking&) = delete;
  ShmBacking& operator=(const ShmBacking&) = delete;
  ~ShmBacking();
  std::span<std::uint8_t> bytes() const { return {ptr_, len_}; }
  int fd() const { return fd_; }
  std::int32_t size() const { return static_cast<std::int32_t>(len_); }

 private:
  ShmBacking(std::uint8_t* ptr, std::size_t len, int fd) : ptr_(ptr), len_(len), fd_(fd) {}
  void release();
  std::uint8_t* ptr_ = nullptr;
  std::size_t len_ = 0;
  int fd_ = -1;
};

}  // namespace quillmere::window_tracker::wlroots_session

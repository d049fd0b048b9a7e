#include "binding_overlay/x11_ring.h"

#include <xcb/shape.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "window_tracker/x11_connection.h"

namespace quillmere::binding_overlay {

namespace {

using window_tracker::WindowGeometry;
using window_tracker::X11Connection;
using window_tracker::XcbPtr;

constexpr auto kIdlePoll = std::chrono::milliseconds(15);

template <class Reply>
Result<XcbPtr<Reply>> checked(xcb_connection_t* c, Reply* reply, xcb_generic_error_t** error_slot,
                              std::string_view what) {
  // The slot is read here, after the reply call that fills it has run.
  xcb_generic_error_t* error = *error_slot;
  if (reply) return XcbPtr<Reply>(reply);
  if (error) {
    std::string text = fmt::format("{} reply: {}", what, window_tracker::x11_error_text(error));
    std::free(error);
    return fail(std::move(text));
  }
  return fail(fmt::format("{}: {}", what, window_tracker::connection_error_text(c)));
}

Result<WindowGeometry> inside_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  auto size = checked(c, xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), &error, "get_geometry");
  if (!size) return fail(size.error());
  error = nullptr;
  auto origin = checked(c, xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), &error),
                        &error, "translate_coordinates");
  if (!origin) return fail(origin.error());
  return WindowGeometry{(*origin)->dst_x, (*origin)->dst_y, (*size)->width, (*size)->height};
}

// The frame's outer rectangle (its border included) in root coordinates: a child of the root.
std::optional<WindowGeometry> outer_of(xcb_connection_t* c, xcb_window_t frame) {
  XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
  if (!g) return std::nullopt;
  return WindowGeometry{g->x, g->y, static_cast<std::uint32_t>(g->width + 2 * g->border_width),
                        static_cast<std::uint32_t>(g->height + 2 * g->border_width)};
}

// The target's ancestor whose parent is the root: the window manager's frame, or the target itself.
Result<xcb_window_t> frame_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  for (int depth = 0; depth < 64; ++depth) {
    xcb_generic_error_t* error = nullptr;
    auto tree = checked(c, xcb_query_tree_reply(c, xcb_query_tree(c, window), &error), &error, "query_tree");
    if (!tree) return fail(tree.error());
    if ((*tree)->parent == root || (*tree)->parent == XCB_WINDOW_NONE) return window;
    window = (*tree)->parent;
  }
  return fail("query_tree: the window is nested too deeply");
}

// The ring's area as rows of rectangles, for the window's bounding shape.
std::vector<xcb_rectangle_t> ring_rectangles(int width, int height) {
  std::vector<xcb_rectangle_t> out;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      while (x < width && ring_alpha(x, y, width, height) == 0) ++x;
      const int start = x;
      while (x < width && ring_alpha(x, y, width, height) != 0) ++x;
      if (x > start) {
        out.push_back(xcb_rectangle_t{static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                                      static_cast<std::uint16_t>(x - start), 1});
      }
    }
  }
  return out;
}

}  // namespace

Result<WindowGeometry> target_geometry(std::uint64_t target_id) {
  auto connection = X11Connection::open();
  if (!connection) return fail(connection.error());
  if (connection->root() == XCB_WINDOW_NONE) return fail("the X server's screen has no root window");
  return inside_of(connection->get(), connection->root(), static_cast<xcb_window_t>(target_id));
}

WindowGeometry ring_rect(const WindowGeometry& frame) {
  return WindowGeometry{frame.x - kRingThickness, frame.y - kRingThickness, frame.width + 2 * kRingThickness,
                        frame.height + 2 * kRingThickness};
}

Result<std::unique_ptr<X11Ring>> X11Ring::create(std::uint64_t target_id, Rgb color, const std::string& title) {
  auto connection = X11Connection::open();
  if (!connection) return fail(connection.error());
  xcb_connection_t* c = connection->get();
  const xcb_window_t root = connection->root();
  if (root == XCB_WINDOW_NONE) return fail("the X server's screen has no root window");
  auto shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return fail("the X server has no SHAPE extension: the ring cannot be drawn");
  const auto target = static_cast<xcb_window_t>(target_id);
  auto inside = inside_of(c, root, target);
  if (!inside) return fail(inside.error());
  auto frame = frame_of(c, root, target);
  if (!frame) return fail(frame.error());

  std::unique_ptr<X11Ring> ring(new X11Ring);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
    if (it.data->root == root) screen = it.data;
  ring->root_ = root;
  ring->target_ = target;
  ring->frame_ = *frame;
  ring->ring_ = xcb_generate_id(c);
  // A TrueColor visual of depth 24 takes the colour as 0xRRGGBB; the ring is opaque there.
  const std::uint32_t pixel = (std::uint32_t{color.red} << 16) | (std::uint32_t{color.green} << 8) | color.blue;
  const std::uint32_t values[] = {pixel, 1, XCB_EVENT_MASK_NO_EVENT};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, ring->ring_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, ring->ring_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  const char wm_class[] = "quillmere-binding-overlay\0Quillmere";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, ring->ring_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                      wm_class);
  // No input region: pointer events fall through to whatever lies below.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, ring->ring_, 0, 0, 0,
                       nullptr);
  const std::uint32_t follow = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, ring->frame_, XCB_CW_EVENT_MASK, &follow);
  if (ring->frame_ != target) xcb_change_window_attributes(c, target, XCB_CW_EVENT_MASK, &follow);
  ring->c_ = connection->release();  // the ring owns the connection from here on
  ring->place();
  xcb_map_window(c, ring->ring_);
  ring->place();  // mapping may have restacked it
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return ring;
}

X11Ring::~X11Ring() {
  if (!c_) return;
  if (ring_ != XCB_WINDOW_NONE) xcb_destroy_window(c_, ring_);
  xcb_flush(c_);
  xcb_disconnect(c_);
}

void X11Ring::place() {
  auto frame = outer_of(c_, frame_);
  if (!frame) return;
  const WindowGeometry rect = ring_rect(*frame);
  if (rect.width != shaped_.width || rect.height != shaped_.height) {
    const auto rows = ring_rectangles(static_cast<int>(rect.width), static_cast<int>(rect.height));
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_Y_SORTED, ring_, 0, 0,
                         static_cast<std::uint32_t>(rows.size()), rows.data());
  }
  shaped_ = rect;
  const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y), rect.width,
                                  rect.height, frame_, XCB_STACK_MODE_ABOVE};
  xcb_configure_window(c_, ring_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                           XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
  xcb_flush(c_);
}

bool X11Ring::follow(const std::atomic<bool>& stop, const std::function<bool()>& stopping) {
  while (!stop && !stopping()) {
    if (xcb_connection_has_error(c_)) return true;
    XcbPtr<xcb_generic_event_t> event(xcb_poll_for_event(c_));
    if (!event) {
      std::this_thread::sleep_for(kIdlePoll);
      continue;
    }
    switch (event->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
        // The frame moved, changed size or was restacked (raised above the ring among others):
        // put the ring back on it, right above it. Restacking the ring reports nothing here.
        if (e->window == frame_) place();
        break;
      }
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window == target_) {
          xcb_unmap_window(c_, ring_);
          xcb_flush(c_);
        }
        break;
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window == target_) {
          xcb_map_window(c_, ring_);
          place();
        }
        break;
      case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
        if (e->window == target_) {
          if (auto frame = frame_of(c_, root_, target_)) {
            frame_ = *frame;
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c_, frame_, XCB_CW_EVENT_MASK, &mask);
            place();
          }
        }
        break;
      }
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == target_) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace quillmere::binding_overlay

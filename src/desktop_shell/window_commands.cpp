// The "window" plugin commands of the shell on GTK windows. Sizes and positions are reported in
// physical pixels ({width, height}, {x, y}) and taken in logical pixels.
#include <spdlog/spdlog.h>

#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

// Reads one number from the arguments and names the key in its error. Fractions are cut toward
// zero: 12.9 gives 12, and 0.4 gives 0, which the size commands then refuse.
Result<int> int_field(const json& args, const char* key, std::string_view command) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) {
    return fail("invalid args `" + std::string(key) + "` for command `plugin:window|" + std::string(command) +
                "`: expected a number");
  }
  double v = args[key].get<double>();
  // Checked before the cast, because converting a double that does not fit into int is undefined.
  // The bound also leaves ample room for later arithmetic on the value.
  if (v < -1e6 || v > 1e6) return fail("invalid args `" + std::string(key) + "`: out of range");
  return static_cast<int>(v);
}

// GTK works in logical pixels, so the result is multiplied by the window's whole-number scale: 800
// x 600 at scale 2 is reported as 1600 x 1200.
json physical_size(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", w * scale}, {"height", h * scale}};
}

// At scale 2 a window at logical 100 is reported as 200. To put it back with set_position the
// caller must divide by the scale first.
json physical_position(GtkWindow* window) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"x", x * scale}, {"y", y * scale}};
}

// The monitor the window is on. A window not shown yet opens, centred, on the monitor under the
// pointer (as GTK places it), else on the primary one.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The GdkWindow exists once the widget has been realized; before that the window has no place on
  // screen to ask about.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) return gdk_display_get_monitor_at_window(display, gdk);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y)) return under;
  }
  // May be null when no monitor is marked as primary, so callers check the result.
  return gdk_display_get_primary_monitor(display);
}

// Stays in logical pixels throughout, as gtk_window_move expects. The work area's own origin is
// added, so a second monitor or a top panel is taken into account: an area at (0, 30) of 1920 x
// 1050 puts an 800 x 600 window at (560, 255). A window wider than the area gets a negative offset
// and sticks out equally on both sides.
void center_on_monitor(GtkWindow* window) {
  GdkMonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

// The edge or corner a resize drag moves, by the name the page gives ("East", "NorthWest", ...);
// the bottom-right corner when the name is missing or unknown.
GdkWindowEdge resize_edge(const json& args) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH}, {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST}, {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  if (args.is_object() && args.contains("value") && args["value"].is_string()) {
    const std::string name = args["value"].get<std::string>();
    // The match is exact, including case: "east" finds nothing and falls through to the default
    // corner.
    for (const auto& [edge_name, edge] : kEdges)
      if (name == edge_name) return edge;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The request comes as a command and not from a GTK event handler, so there is no event to take
// the details from. The pointer's present position, button 1 and GDK_CURRENT_TIME stand in for
// them. Without a pointer device nothing is started. The edge matters for a resize alone.
void begin_drag(GtkWindow* window, bool resize, GdkWindowEdge edge = GDK_WINDOW_EDGE_SOUTH_EAST) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (resize) {
    gtk_window_begin_resize_drag(window, edge, 1, x, y, GDK_CURRENT_TIME);
  } else {
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }
}

// Gives JSON null for a missing monitor, so callers can pass on what GDK returned without a check.
// The geometry is the full monitor, panels included, and is scaled with the monitor's own factor.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return json(nullptr);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"scaleFactor", scale}};
}

// Changes which part of the window takes pointer input. It needs the GdkWindow, so calling it
// before the widget is realized has no effect.
void set_click_through(GtkWidget* widget, bool ignore) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return;
  if (ignore) {
    // An empty input shape leaves no pixel that accepts the pointer, so clicks go to whatever lies
    // below. Passing null in the other branch removes the shape and the whole window reacts again.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

}  // namespace

// Sets both limits together from the values stored in ShellWindow, because a call to
// gtk_window_set_geometry_hints replaces the earlier hints: sending a new minimum alone would drop
// the maximum. GTK reads just the fields whose flag is set, so an absent limit can stay zero, and
// with neither limit the window is unrestricted.
void apply_size_limits(const ShellWindow& w) {
  GdkGeometry geometry{};
  int hints = 0;
  if (w.min_size) {
    geometry.min_width = w.min_size->first;
    geometry.min_height = w.min_size->second;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_size) {
    geometry.max_width = w.max_size->first;
    geometry.max_height = w.max_size->second;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// Finds the window by its label, then compares the command with one name after another. Commands
// that act return JSON null, queries return their value, and bad arguments or an unknown window or
// command give an error. It calls GTK directly, so it belongs on the thread that runs GTK.
Result<json> ShellCore::window_command(std::string_view label, std::string_view command, const json& args) {
  ShellWindow* w = find_window(label);
  if (w == nullptr) return fail("window not found: " + std::string(label));
  GtkWindow* win = w->window;
  GtkWidget* widget = GTK_WIDGET(win);

  if (command == "show") {
    gtk_widget_show(widget);
    return json(nullptr);
  }
  if (command == "hide") {
    gtk_widget_hide(widget);
    return json(nullptr);
  }
  // A request that a delete-event handler can turn down, unlike "destroy" below, which asks
  // nobody.
  if (command == "close") {
    gtk_window_close(win);
    return json(nullptr);
  }
  if (command == "destroy") {
    // The widget is torn down here, so the branch returns at once and does not touch w or win
    // again.
    gtk_widget_destroy(widget);
    return json(nullptr);
  }
  if (command == "set_focus") {
    // Does more than move the focus: it shows a hidden window and may restore a minimized one.
    gtk_window_present(win);
    return json(nullptr);
  }
  if (command == "minimize") {
    gtk_window_iconify(win);
    return json(nullptr);
  }
  if (command == "unminimize") {
    gtk_window_deiconify(win);
    return json(nullptr);
  }
  if (command == "maximize") {
    // A window that may not be maximized is left as it is, and the command still succeeds.
    if (w->maximizable) gtk_window_maximize(win);
    return json(nullptr);
  }
  if (command == "unmaximize") {
    gtk_window_unmaximize(win);
    return json(nullptr);
  }
  if (command == "center") {
    center_on_monitor(win);
    return json(nullptr);
  }
  if (command == "start_dragging" || command == "start_resize_dragging") {
    const bool resize = command == "start_resize_dragging";
    begin_drag(win, resize, resize ? resize_edge(args) : GDK_WINDOW_EDGE_SOUTH_EAST);
    return json(nullptr);
  }
  if (command == "set_title") {
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string()) {
      return fail("invalid args `title` for command `plugin:window|set_title`: expected a string");
    }
    gtk_window_set_title(win, args["title"].get<std::string>().c_str());
    return json(nullptr);
  }
  if (command == "title") {
    const char* title = gtk_window_get_title(win);
    // GTK returns null for a window without a title; the page gets an empty string.
    return json(title != nullptr ? title : "");
  }
  if (command == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (command == "is_focused") return json(static_cast<bool>(gtk_window_is_active(win)));
  if (command == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(win)));
  // Taken from the stored flag, which this code reads but does not set.
  if (command == "is_minimized") return json(w->minimized);
  if (command == "is_maximizable") return json(w->maximizable);
  if (command == "is_minimizable" || command == "is_closable") return json(true);
  if (command == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(win)));
  if (command == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(win)));
  if (command == "scale_factor") return json(gtk_widget_get_scale_factor(widget));
  // Inner and outer give the same figures here; the window frame is not measured separately.
  if (command == "inner_size" || command == "outer_size") return physical_size(win);
  if (command == "inner_position" || command == "outer_position") return physical_position(win);
  if (command == "set_size" || command == "set_min_size" || command == "set_max_size") {
    auto width = int_field(args, "width", command);
    auto height = int_field(args, "height", command);
    if (!width) return fail(width.error());
    if (!height) return fail(height.error());
    // Zero is refused as well. This runs after both numbers have been read, so a missing width is
    // reported before a bad height.
    if (*width <= 0 || *height <= 0) return fail("invalid args for command `plugin:window|" + std::string(command) + "`: size must be positive");
    if (command == "set_size") {
      gtk_window_resize(win, *width, *height);
    } else {
      if (command == "set_min_size") w->min_size = {*width, *height};
      else w->max_size = {*width, *height};
      // The new limit must be stored before this call, which reads both limits from w.
      apply_size_limits(*w);
    }
    return json(nullptr);
  }
  // Lists the labels of all windows, but the label given with the command must still name an
  // existing one.
  if (command == "get_all_windows") {
    json labels = json::array();
    for (const auto& other : windows_) labels.push_back(other->label);
    return labels;
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Null for a window that is not realized yet, where current_work_area predicts the monitor
    // through monitor_of().
    return monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  }
  // The shell's own: the work area of the window's monitor (panels and docks left out; for a
  // window not shown yet, the monitor it will open on) with its scale, physical pixels; null
  // without a monitor. No capability entry names it, so pages never reach it.
  if (command == "current_work_area") {
    GdkMonitor* monitor = monitor_of(win);
    if (monitor == nullptr) return json(nullptr);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The monitor's scale is used, because a window that is not shown yet may not have taken it
    // over: a work area of 1920 x 1050 at scale 2 gives 3840 x 2100.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return json{{"x", area.x * scale}, {"y", area.y * scale}, {"width", area.width * scale},
                {"height", area.height * scale}, {"scaleFactor", scale}};
  }
  if (command == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (command == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device the answer is (0, 0). The factor is that of the window asked about,
    // so (100, 50) becomes (200, 100) for a window at scale 2.
    int x = 0, y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gtk_widget_get_scale_factor(widget);
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  if (command == "is_enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (command == "is_always_on_top") return json(w->always_on_top);
  // Both commands take one boolean and share its check; they differ in the key they expect.
  if (command == "set_always_on_top" || command == "set_ignore_cursor_events") {
    const char* key = command == "set_always_on_top" ? "alwaysOnTop" : "ignore";
    if (!args.is_object() || !args.contains(key) || !args[key].is_boolean()) {
      return fail("invalid args `" + std::string(key) + "` for command `plugin:window|" + std::string(command) +
                  "`: expected a boolean");
    }
    bool on = args[key].get<bool>();
    if (command == "set_always_on_top") {
      gtk_window_set_keep_above(win, on);
      // Remembered because is_always_on_top answers from this flag.
      w->always_on_top = on;
    } else {
      set_click_through(widget, on);
    }
    return json(nullptr);
  }
  if (command == "theme") {
    // Must be a gboolean, which is as wide as an int: g_object_get writes through the pointer, and
    // a C++ bool would be too small.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  // Logical pixels again, and unlike a size the values may be zero or negative.
  if (command == "set_position") {
    auto x = int_field(args, "x", command);
    auto y = int_field(args, "y", command);
    if (!x) return fail(x.error());
    if (!y) return fail(y.error());
    gtk_window_move(win, *x, *y);
    return json(nullptr);
  }
  // Reached when no name above matched, so a mistyped command gives an error instead of a silent
  // null.
  return fail("Command plugin:window|" + std::string(command) + " is not available in this build");
}

}  // namespace quillmere::desktop_shell

// Where windows and outputs are on a wlroots compositor, asked of the compositor itself through its
// IPC socket (Sway's i3-style IPC, Hyprland's request socket), and the layer-shell margins that put
// the binding ring round a window. Replies are capped in size before anything is allocated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::binding_overlay {

struct WaylandRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WaylandRect&, const WaylandRect&) = default;
};

// The largest reply read from a compositor socket.
inline constexpr std::size_t kMaxCompositorReply = 16u << 20;

struct GeometryFrame {
  std::map<std::pair<std::string, std::string>, WaylandRect> windows;  // (app id lower-cased, title)
  std::map<std::string, WaylandRect> outputs;
  // The window of this app id and title; else the one window of the app id, if there is one.
  std::optional<WaylandRect> lookup(const std::string& app_id, const std::string& title) const;
  // The output holding the centre of `rect`.
  std::optional<WaylandRect> containing_output(const WaylandRect& rect) const;
};

class WaylandGeometryProvider {
 public:
  virtual ~WaylandGeometryProvider() = default;
  virtual std::string name() const = 0;
  virtual Result<GeometryFrame> query() const = 0;
};

class SwayIpcProvider final : public WaylandGeometryProvider {
 public:
  explicit SwayIpcProvider(std::filesystem::path socket) : socket_(std::move(socket)) {}
  std::string name() const override { return "sway-ipc"; }
  Result<GeometryFrame> query() const override;
  // One request of this type with no payload; the reply's JSON.
  Result<nlohmann::json> request(std::uint32_t type) const;

 private:
  std::filesystem::path socket_;
};

class HyprctlProvider final : public WaylandGeometryProvider {
 public:
  explicit HyprctlProvider(std::filesystem::path socket) : socket_(std::move(socket)) {}
  std::string name() const override { return "hyprland-ipc"; }
  Result<GeometryFrame> query() const override;
  Result<nlohmann::json> request(const std::string& text) const;

 private:
  std::filesystem::path socket_;
};

// SWAYSOCK, else a sway-ipc.* socket in /run/user/<uid>, else Hyprland's socket; none without them.
std::unique_ptr<WaylandGeometryProvider> detect_geometry_provider();

std::optional<WaylandRect> parse_rect(const nlohmann::json& value);
void walk_sway_tree(const nlohmann::json& node, GeometryFrame& frame);
GeometryFrame frame_from_hyprland(const nlohmann::json& clients, const nlohmann::json& monitors);

struct Margins {
  std::int32_t top = 0, right = 0, bottom = 0, left = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};
// The ring 4 pixels beyond the window on every side, clipped to the output, as the distances from
// the output's edges; none when less than 2 pixels of it would show.
std::optional<Margins> compute_margins(const WaylandRect& window, const WaylandRect& output);

}  // namespace quillmere::binding_overlay

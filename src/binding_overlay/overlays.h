// The binding overlays: a coloured ring round an outside window that a chat is bound to, kept on
// the window while it moves. One overlay per target window, named "binding-overlay-<id>"; creating
// one again for the same target replaces it. An overlay ends when it is destroyed, when its target
// window is destroyed, or at program exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::binding_overlay {

struct OverlayInfo {
  std::string label;
  std::uint64_t target_id = 0;
  friend bool operator==(const OverlayInfo&, const OverlayInfo&) = default;
};
nlohmann::ordered_json to_json(const OverlayInfo& info);

std::string overlay_label(std::uint64_t target_id);

// Draws the ring round the target in `color` (six hexadecimal digits, "#" optional). Refused in
// words: target 0, a colour that is not one, a window that does not exist, a session whose window
// system has no ring yet (Wayland compositors other than the wlroots ones).
Result<OverlayInfo> create_binding_overlay(std::uint64_t target_id, const std::string& color);
// The same on a wlroots compositor, whatever back end the process chose: the ring is a layer-shell
// surface of the wlroots session (started here when it is not running), placed from the
// compositor's own window geometry. Refused in words as above, and when the session cannot start.
Result<OverlayInfo> create_wlroots_binding_overlay(std::uint64_t target_id, const std::string& color);
// Removes one overlay; an unknown label is no error.
Status destroy_binding_overlay(const std::string& label);
// Removes every overlay.
Status destroy_all_binding_overlays();

// The live overlays' labels, in label order.
std::vector<std::string> overlay_labels();

// Removes every overlay and joins their threads (at program exit).
void stop_binding_overlays();

}  // namespace quillmere::binding_overlay

/*
 * Exposes the overlay functions to the page as three commands. Creation turns its OverlayInfo into
 * JSON or passes the error on, while the two removal commands return the Status of the call as it
 * is.
 */
#include "binding_overlay/commands.h"

#include "binding_overlay/overlays.h"

namespace quillmere::binding_overlay {

void register_commands(app::CommandTable& table) {
  table.add(
      "create_binding_overlay",
      [](std::uint64_t target, std::string color) -> Result<nlohmann::json> {
        auto info = create_binding_overlay(target, color);
        if (!info) return fail(info.error());
        return nlohmann::json(to_json(*info));
      },
      app::arg<std::uint64_t>("targetWindowId"), app::arg<std::string>("color"));
  table.add("destroy_binding_overlay", [](std::string label) { return destroy_binding_overlay(label); },
            app::arg<std::string>("label"));
  table.add("destroy_all_binding_overlays", [] { return destroy_all_binding_overlays(); });
}

}  // namespace quillmere::binding_overlay

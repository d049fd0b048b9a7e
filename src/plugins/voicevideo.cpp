/*
 * Builds a fresh descriptor from constants on each call; no state is kept and the tool list stays
 * empty.
 */
#include "plugins/voicevideo.h"

namespace quillmere::plugins::voicevideo {

PluginInfo plugin_info() {
  return PluginInfo{.id = "voice-video-calls",
                    .name = "Voice & Video Calls",
                    .version = "2.0.0",
                    .plugin_type = PluginType::BuiltIn,
                    .tools = {}};
}

}  // namespace quillmere::plugins::voicevideo

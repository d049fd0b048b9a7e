// The voice-and-video-calls plugin ("voice-video-calls", alias "voice-video"): a description with
// no tools, so that the plugin list shows the calls and agents can be bound to them. The calls
// run in the page; the registry answers every tool call for the plugin with
// "Voice & Video Calls is UI-only".
#pragma once

#include "plugins/records.h"

namespace quillmere::plugins::voicevideo {

PluginInfo plugin_info();

}  // namespace quillmere::plugins::voicevideo

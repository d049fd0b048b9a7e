// The voice loop's part of the wiring: the local speech recogniser it transcribes with (the
// local runtime's speech-recognition server), and the chat prompt's take of the recall it armed.
#include <string>

#include "local_asr/asr.h"
#include "local_runtime/model_serving.h"
#include "program/wiring.h"
#include "prompt_contributors/outside_sources.h"
#include "voice_loop/capture.h"
#include "voice_loop/prefetch.h"

namespace quillmere::program {

void install_voice_providers() {
  voice_loop::set_local_recognizer({
      [](const layout::DataDir& data, std::string_view model) -> Status {
        auto launch = local_runtime::resolve_asr_server_in(data, model);
        if (!launch) return fail(launch.error());
        return {};
      },
      [](std::string_view model, std::span<const float> pcm, std::uint32_t rate, std::stop_token) {
        return local_asr::transcribe_pcm(model, pcm, rate);
      },
  });
  auto sources = prompt_contributors::memory_sources();
  sources.take_armed_recall = [](std::string_view agent, std::string_view chat) {
    return voice_loop::prefetch::take_armed(agent, chat);
  };
  prompt_contributors::set_memory_sources(std::move(sources));
}

}  // namespace quillmere::program

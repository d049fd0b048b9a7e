// The wiring between modules: the functions a lower module calls in a higher one, installed as
// hooks (onboarding's Home workspace comes from the workspace module, the chat store's readers of
// other modules' files from the chat store). Boot and the command table
// install them before the first command runs; installing again changes nothing.
#pragma once

namespace quillmere::program {

void install_module_providers();
// The local runtime's part of it (local_wiring.cpp).
void install_local_model_providers();
// The voice loop's part (voice_wiring.cpp), after the memory's sources.
void install_voice_providers();

}  // namespace quillmere::program

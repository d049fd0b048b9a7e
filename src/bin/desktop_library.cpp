/*
 * Bridges the C entry point to the C++ desktop program, recording the caller's file-mode mask
 * before run starts and copying the arguments into strings.
 */
#include "bin/desktop_library.h"

#include <string>
#include <vector>

#include "child_process/spawn.h"
#include "program/desktop/run.h"

extern "C" __attribute__((visibility("default"))) int quillmere_desktop_run(int argc, char** argv,
                                                                           unsigned user_file_mode_mask) {
  quillmere::child_process::record_user_file_mode_mask(static_cast<mode_t>(user_file_mode_mask));
  return quillmere::program::desktop::run(std::vector<std::string>(argv, argv + argc));
}
